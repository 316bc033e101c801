// Stand-ins: 16-bit characters that the toolkit, which keys its glyphs and
// edits its text in 16-bit characters, is given in place of what it cannot
// hold itself: a letter beyond 16 bits (most emoji, mathematical letters),
// and one glyph of a shaped run (a joined Arabic letter, a Devanagari
// conjunct) with its place on the line. The font book bakes each stand-in's
// glyph under it.
//
// Stand-ins come from the private-use area (U+E000 to U+F8FF). A real
// private-use letter in a text is given a stand-in of its own like a letter
// beyond 16 bits, so that no private-use character the toolkit meets is ever
// anything but a stand-in, and never drawn as another stand-in's glyph.
//
// A stand-in, once given, stands for the same thing for the life of the
// process. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <imgui.h>

namespace hollvane::ui {

inline constexpr ImWchar kStandInFirst = 0xE000, kStandInLast = 0xF8FF;

constexpr bool InStandInArea(uint32_t c) { return c >= kStandInFirst && c <= kStandInLast; }

// Whether the toolkit can hold `c` only through a stand-in.
constexpr bool NeedsStandIn(uint32_t c) { return c > 0xFFFF || InStandInArea(c); }

// One glyph of a shaped run: the glyph `glyph` of fallback face `face`
// (FallbackFaceById), moved by the offsets and followed by the advance, in
// the face's font units (y up).
struct ShapedGlyph {
  int face = 0;
  uint32_t glyph = 0;
  int32_t x_offset = 0, y_offset = 0, advance = 0;
  bool operator==(const ShapedGlyph&) const = default;
};

// What a stand-in stands for: a letter, or (letter 0) a shaped glyph.
struct StoodFor {
  uint32_t letter = 0;
  ShapedGlyph glyph;
};

// The stand-in of the letter `c` (one beyond 16 bits or of the private-use
// area); 0 once the area is used up.
ImWchar StandInForLetter(uint32_t c);

// The stand-in of a shaped glyph; 0 once glyphs have had their share of the
// area, which keeps the rest for letters, so that text typed into an entry
// always finds one.
ImWchar StandInForGlyph(const ShapedGlyph& glyph);

// What `c` stands for; null when it is no stand-in given so far.
const StoodFor* StandInOf(ImWchar c);

// The text as the toolkit edits it: every letter that needs a stand-in
// replaced by it, written to `out` (which holds `capacity` bytes; a stand-in
// is never longer than its letter, so the text's own length always does).
// Returns the bytes written, a whole number of characters; `whole` is false
// when the area is used up, and the text then must not be edited (its
// letters without a stand-in read U+FFFD). Writes nothing anywhere else, so
// a secret converted this way leaves no copy behind.
size_t ToEditText(std::string_view text, char* out, size_t capacity, bool& whole);
bool ToEditText(std::string_view text, std::string* out);

// The other way: every letter stand-in in `edit` replaced by its letter,
// written to `out` (which holds `capacity` bytes); anything else is kept.
// Returns the bytes written, a whole number of characters; like ToEditText
// it writes nowhere else.
size_t FromEditText(std::string_view edit, char* out, size_t capacity);
std::string FromEditText(std::string_view edit);

// The next code point of `s` from byte `i`, which moves past it; a byte
// that starts no well-formed sequence reads as U+FFFD and moves one byte.
char32_t NextCodePoint(std::string_view s, size_t& i);

// Appends the UTF-8 form of `c` (a scalar value) to `out`; returns the bytes
// written, 0 when they would pass `capacity`.
size_t PutUtf8(char32_t c, char* out, size_t capacity);

}  // namespace hollvane::ui
