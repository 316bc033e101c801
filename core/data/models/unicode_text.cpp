/*
 * Trims white space and lower-cases UTF-8 text, one code point at a time through Decode. White
 * space is decided by a fixed list of code points, not by a category lookup. Invalid bytes count
 * as text when trimming and become U+FFFD when lower-casing.
 */
#include "core/data/models/unicode_text.h"

#include <utf8proc.h>

namespace hollvane::models::unicode_text {
namespace {

// Decode's -1 for an invalid byte matches no case and fails the range test, so callers can pass it
// in unchecked.
bool IsSpace(utf8proc_int32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point at text[i] and its length; (-1, 1) for an invalid byte.
std::pair<utf8proc_int32_t, size_t> Decode(std::string_view text, size_t i) {
  utf8proc_int32_t c = -1;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                              static_cast<utf8proc_ssize_t>(text.size() - i), &c);
  if (n <= 0) return {-1, 1};
  return {c, static_cast<size_t>(n)};
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [c, n] = Decode(text, begin);
    if (!IsSpace(c)) break;
    begin += n;
  }
  size_t end = begin;
  // Moves only past characters that are not white space, so blanks inside the text stay and
  // trailing ones are cut: " a b " keeps offsets 1 to 4.
  size_t last_kept = begin;
  while (end < text.size()) {
    auto [c, n] = Decode(text, end);
    end += n;
    if (!IsSpace(c)) last_kept = end;
  }
  return text.substr(begin, last_kept - begin);
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // ASCII letters are mapped without calling the library.
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
      ++i;
      continue;
    }
    auto [c, n] = Decode(text, i);
    i += n;
    const utf8proc_int32_t lower = c < 0 ? 0xFFFD : utf8proc_tolower(c);
    // Four bytes hold the longest UTF-8 form of a code point.
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t len = utf8proc_encode_char(lower, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

}  // namespace hollvane::models::unicode_text
