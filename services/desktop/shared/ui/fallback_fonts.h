// The faces that draw what the program's own fonts lack: a face of Noto for
// each script it has one for (Arabic, Hebrew, Armenian, Syriac, Devanagari
// and the other scripts of India, Thai, Georgian, Cherokee...), then Noto
// Sans (Greek and Latin letters Manrope lacks, in the family's own style),
// the CJK faces of Noto (Chinese, Japanese and Korean letters, and their
// punctuation) and a one-colour symbol face with emoji. They are the
// system's font files (Debian's fonts-noto-core, fonts-noto-cjk and
// fonts-symbola), some of them tens of megabytes, so each is mapped
// read-only when a letter first needs it rather than embedded: only the
// pages of the glyphs looked up are ever read, and a library without, say,
// Thai names never opens the Thai face.
//
// Every face is drawn at the em size of the program's own font, so a word
// of any script stands as tall beside Latin as its script is meant to.
//
// A file that is missing or cannot be read is left out; its letters then
// show as the fallback mark. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/desktop/shared/ui/stand_ins.h"

namespace hollvane::ui {

struct FallbackFace {
  int id = 0;                            // FallbackFaceById(id) is this face
  std::string path;                      // of its file
  std::span<const unsigned char> bytes;  // mapped for the life of the process
  int index = 0;                         // of the face in a font collection
};

// The face that draws `c` in that weight: the first of its script's faces
// and then of the general ones that has a glyph for it; null when none has.
const FallbackFace* FallbackFaceFor(uint32_t c, bool bold);

// The face that shapes a run of `c`'s script in that weight, for a script
// whose letters join or change with their neighbours or whose marks are
// placed by the face (Arabic, Syriac, Hebrew, the scripts of India and of
// South-East Asia); null for other letters, or when the face is missing.
const FallbackFace* ShapingFaceFor(uint32_t c, bool bold);

// Whether `c` is of a script that ShapingFaceFor shapes (opens no file).
bool ShapedScript(uint32_t c);

// A face returned above, by its id.
const FallbackFace& FallbackFaceById(int id);

// The glyph index of `c` in the face; 0 when it has none.
int FallbackGlyphIndex(const FallbackFace& face, uint32_t c);

// The size in pixels to bake `face` at (as the atlas measures sizes, by
// the height from its ascent to its descent) beside the program's own font
// `own` baked at `pixels`, so that both have the same em size; and the
// scale from the face's font units to pixels at that size.
float FallbackPixels(const FallbackFace& face, float pixels, std::span<const std::byte> own);
float FallbackScale(const FallbackFace& face, float pixels, std::span<const std::byte> own);

// What the atlas builder cannot bake (a letter beyond the 16-bit range the
// toolkit draws, a glyph of a shaped run) is rasterised here into a glyph
// that the atlas packs as a picture: coverage rows of `width` bytes, placed
// at (offset_x, offset_y) from the pen at the top of the line.
struct FallbackGlyph {
  int width = 0, height = 0;
  float offset_x = 0, offset_y = 0, advance = 0;
  std::vector<unsigned char> alpha;
};
// The glyph of what the stand-in stands for, in that weight for a letter
// (from the face FallbackFaceFor picks), for a face of `pixels` device
// pixels whose own font is `own` (its ascent puts the glyph on the line);
// nothing when no face has the letter.
std::optional<FallbackGlyph> RasterizeStandIn(const StoodFor& what, bool bold, float pixels,
                                              std::span<const std::byte> own);

}  // namespace hollvane::ui
