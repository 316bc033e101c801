#include "services/desktop/shared/ui/stand_ins.h"

#include <unordered_map>
#include <vector>

namespace hollvane::ui {
namespace {

// Shaped glyphs may take this many stand-ins; the rest of the area is kept
// for letters.
constexpr size_t kGlyphShare = 4096;
// Both ends belong to the area, hence the one added.
constexpr size_t kAreaSize = kStandInLast - kStandInFirst + 1;

struct GlyphKey {
  // Placement and advance count as well as face and glyph. Glyphs that ShapedGlyph's equality
  // calls the same must also hash the same.
  size_t operator()(const ShapedGlyph& g) const {
    size_t h = static_cast<size_t>(g.face) * 0x9E3779B97F4A7C15ull ^ g.glyph;
    h = h * 31 + static_cast<uint32_t>(g.x_offset);
    h = h * 31 + static_cast<uint32_t>(g.y_offset);
    return h * 31 + static_cast<uint32_t>(g.advance);
  }
};

struct Table {
  std::vector<StoodFor> stood_for;  // of stand-in kStandInFirst + i
  std::unordered_map<uint32_t, ImWchar> of_letter;
  std::unordered_map<ShapedGlyph, ImWchar, GlyphKey> of_glyph;
};

Table& Stands() {
  // Never deleted, so the table can still be used while other statics are being destroyed at exit.
  static auto* table = new Table();
  return *table;
}

// Codes are given out in order: the first call yields kStandInFirst, the next one more. A result
// of 0 means the area is full.
ImWchar Give(Table& t, StoodFor what) {
  if (t.stood_for.size() >= kAreaSize) return 0;
  t.stood_for.push_back(what);
  return static_cast<ImWchar>(kStandInFirst + t.stood_for.size() - 1);
}

}  // namespace

ImWchar StandInForLetter(uint32_t c) {
  Table& t = Stands();
  if (auto at = t.of_letter.find(c); at != t.of_letter.end()) return at->second;
  const ImWchar s = Give(t, StoodFor{c, {}});
  if (s != 0) t.of_letter.emplace(c, s);
  return s;
}

ImWchar StandInForGlyph(const ShapedGlyph& glyph) {
  Table& t = Stands();
  if (auto at = t.of_glyph.find(glyph); at != t.of_glyph.end()) return at->second;
  if (t.of_glyph.size() >= kGlyphShare) return 0;
  const ImWchar s = Give(t, StoodFor{0, glyph});
  if (s != 0) t.of_glyph.emplace(glyph, s);
  return s;
}

const StoodFor* StandInOf(ImWchar c) {
  const Table& t = Stands();
  if (!InStandInArea(c) || static_cast<size_t>(c - kStandInFirst) >= t.stood_for.size()) return nullptr;
  return &t.stood_for[c - kStandInFirst];
}

// Needs i below s.size(). Malformed input gives 0xFFFD and moves on by one byte, so a caller's
// loop always advances. The bytes E2 82 AC give 2, then 0x82, then 0x20AC.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = b(0);
  size_t n = 0;
  char32_t c = 0, min = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead >> 5) == 0x6) {
    n = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead >> 4) == 0xE) {
    n = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead >> 3) == 0x1E) {
    n = 4, c = lead & 0x07, min = 0x10000;
  }
  // A stray continuation byte leaves n at 0, and the length is tested before any further byte is
  // read.
  bool ok = n > 0 && i + n <= s.size();
  for (size_t k = 1; ok && k < n; ++k) {
    ok = (b(k) & 0xC0) == 0x80;
    c = (c << 6) | (b(k) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
  if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n;
  return c;
}

size_t PutUtf8(char32_t c, char* out, size_t capacity) {
  unsigned char b[4];
  size_t n = 0;
  if (c < 0x80) {
    b[n++] = static_cast<unsigned char>(c);
  } else if (c < 0x800) {
    b[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
    b[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    b[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
    b[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    b[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else {
    b[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
    b[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    b[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    b[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
  // A character is written whole or not at all, so a full buffer never ends in part of one.
  if (n > capacity) return 0;
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<char>(b[k]);
  return n;
}

size_t ToEditText(std::string_view text, char* out, size_t capacity, bool& whole) {
  whole = true;
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = NextCodePoint(text, i);
    if (!NeedsStandIn(c)) {
      // Bytes that are no letter stay as they are; the toolkit shows them
      // as the fallback mark.
      if (i - start > capacity - n) break;
      for (size_t k = start; k < i; ++k) out[n++] = text[k];
      continue;
    }
    const ImWchar s = StandInForLetter(c);
    whole = whole && s != 0;
    const size_t put = PutUtf8(s != 0 ? s : 0xFFFD, out + n, capacity - n);
    if (put == 0) break;
    n += put;
  }
  return n;
}

bool ToEditText(std::string_view text, std::string* out) {
  bool whole = true;
  out->assign(text.size(), '\0');
  out->resize(ToEditText(text, out->data(), out->size(), whole));
  return whole;
}

size_t FromEditText(std::string_view edit, char* out, size_t capacity) {
  size_t n = 0;
  for (size_t i = 0; i < edit.size();) {
    const size_t start = i;
    const char32_t c = NextCodePoint(edit, i);
    // The area is checked before narrowing, because ImWchar can be 16 bits and a larger code point
    // could be cut down to a code inside it.
    const StoodFor* of = InStandInArea(c) ? StandInOf(static_cast<ImWchar>(c)) : nullptr;
    if (of != nullptr && of->letter != 0) {
      const size_t put = PutUtf8(of->letter, out + n, capacity - n);
      if (put == 0) break;
      n += put;
      continue;
    }
    if (i - start > capacity - n) break;
    for (size_t k = start; k < i; ++k) out[n++] = edit[k];
  }
  return n;
}

std::string FromEditText(std::string_view edit) {
  // A letter's stand-in is three bytes and the letter at most four.
  std::string out(edit.size() * 4 / 3 + 4, '\0');
  out.resize(FromEditText(edit, out.data(), out.size()));
  return out;
}

}  // namespace hollvane::ui
