/*
 * Checks, normalises, folds, trims and splits UTF-8 text on top of utf8proc. Normalising and
 * folding cut the text into valid runs and map each run, while trimming, splitting and
 * lower-casing step through it one code point at a time with Decode. An invalid byte is a step of
 * length 1, so each loop moves forward on any input. Several functions have a shorter path for
 * ASCII, which needs no library call.
 */
#include "core/data/models/unicode.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace hollvane::models {
namespace {

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or -1.
utf8proc_ssize_t ValidPrefixLength(std::string_view text) {
  utf8proc_int32_t cp = 0;
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                          static_cast<utf8proc_ssize_t>(text.size()), &cp);
}

// Maps one run of valid UTF-8 with utf8proc; the run is valid, so the only
// possible failure is memory, where the run is kept unchanged.
void AppendMapped(std::string_view run, utf8proc_option_t options, std::string& out) {
  // An empty run arises when invalid bytes stand side by side or at either end of the text.
  if (run.empty()) return;
  utf8proc_uint8_t* mapped = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                                    static_cast<utf8proc_ssize_t>(run.size()), &mapped, options);
  if (n < 0) {
    out.append(run);
    return;
  }
  // The returned length is used rather than a terminator, so zero bytes inside the text survive.
  // The buffer was allocated by utf8proc_map and must be freed here.
  out.append(reinterpret_cast<const char*>(mapped), static_cast<size_t>(n));
  std::free(mapped);
}

// Applies `options` to every maximal valid run, copying invalid bytes through.
std::string MapKeepingInvalid(std::string_view text, utf8proc_option_t options) {
  std::string out;
  out.reserve(text.size());
  size_t run_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_ssize_t n = ValidPrefixLength(text.substr(i));
    if (n > 0) {
      i += static_cast<size_t>(n);
      continue;
    }
    // text[i] starts no valid sequence: the run before it is mapped, the byte is copied as it is,
    // and the next run starts behind it. For "a\xFF" "b" the runs are "a" and "b".
    AppendMapped(text.substr(run_start, i - run_start), options, out);
    out.push_back(text[i]);
    ++i;
    run_start = i;
  }
  // The last run has no invalid byte behind it to trigger its mapping.
  AppendMapped(text.substr(run_start), options, out);
  return out;
}

constexpr auto kNfc = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
constexpr auto kFold =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);


// The code point at text[i] and its length; (-1, 1) for an invalid byte.
std::pair<utf8proc_int32_t, size_t> Decode(std::string_view text, size_t i) {
  utf8proc_int32_t c = -1;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                              static_cast<utf8proc_ssize_t>(text.size() - i), &c);
  if (n <= 0) return {-1, 1};
  return {c, static_cast<size_t>(n)};
}

}  // namespace

// Picks the shortest form for the value and puts the top bits in the lead byte and six bits in
// each byte after it. U+00E9 takes two: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The range of cp
// is not checked.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time: most of what a large snapshot checks
    // (paths, names, hashes) is plain ASCII.
    if (i + 8 <= text.size()) {
      uint64_t word;
      // Copied because the text may not be aligned for a 64-bit read.
      std::memcpy(&word, text.data() + i, 8);
      // The mask picks the top bit of each byte, so the byte order of the machine doesn't matter.
      // A word with any such bit set falls through to the checks for a single character.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    utf8proc_ssize_t n = ValidPrefixLength(text.substr(i));
    if (n <= 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string ToNfc(std::string_view text) {
  // ASCII text is in NFC already.
  if (IsAscii(text)) return std::string(text);
  return MapKeepingInvalid(text, kNfc);
}

bool IsNfc(std::string_view text) {
  if (IsAscii(text)) return true;
  // Validity has to be asked separately: the mapping copies invalid bytes through, so "\xFF" would
  // compare equal to itself and pass.
  return IsValidUtf8(text) && MapKeepingInvalid(text, kNfc) == text;
}

// There is no ASCII shortcut here, since ASCII capitals change too. Folding can lengthen a text in
// characters: U+00DF becomes "ss", which makes it match "SS".
std::string FoldCase(std::string_view text) { return MapKeepingInvalid(text, kFold); }

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
      return true;
    default:
      break;
  }
  // No other ASCII character is white space, and the upper bound keeps the value inside the range
  // of code points before the signed cast.
  if (cp < 0x80 || cp > 0x10FFFF) return false;
  utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  // NEL (0x85) is a control character, outside these three categories, which is why the switch
  // names it. The zero-width space is in none of them and counts as text.
  return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [c, n] = Decode(text, begin);
    if (!(c >= 0 && IsSpace(static_cast<char32_t>(c)))) break;
    begin += n;
  }
  // Scans forward to the end and remembers where the last character that is not white space
  // stopped. For "  a b  " begin is 2 and last_kept ends at 5, which leaves "a b"; blank text
  // leaves both equal and the result empty.
  size_t end = begin;
  size_t last_kept = begin;
  while (end < text.size()) {
    auto [c, n] = Decode(text, end);
    end += n;
    if (!(c >= 0 && IsSpace(static_cast<char32_t>(c)))) last_kept = end;
  }
  return text.substr(begin, last_kept - begin);
}

std::vector<std::string_view> SplitSpace(std::string_view text) {
  std::vector<std::string_view> out;
  // npos means that no piece is open. A piece opens at the first character that is not white space
  // and closes at the next white space, so a run of blanks adds no empty pieces.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    auto [c, n] = Decode(text, i);
    const bool space = c >= 0 && IsSpace(static_cast<char32_t>(c));
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  // A piece that reaches the end of the text is still open here.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::string ValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  // U+FFFD takes three bytes in place of one, so the result can outgrow the input; the extra 8
  // leave room for four replacements.
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    auto [c, n] = Decode(text, i);
    if (c < 0) {
      AppendUtf8(out, 0xFFFD);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
      ++i;
      continue;
    }
    auto [c, n] = Decode(text, i);
    i += n;
    // The mapping is one code point to one, but the length in bytes may change, so the result is
    // encoded again.
    const utf8proc_int32_t lower = c < 0 ? 0xFFFD : utf8proc_tolower(c);
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t len = utf8proc_encode_char(lower, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

// Works on bytes: those of multi-byte characters are 0x80 or above and never match 'A' to 'Z'.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace hollvane::models
