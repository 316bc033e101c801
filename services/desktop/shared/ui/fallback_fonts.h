// The faces that draw what the program's own fonts lack: the CJK faces of
// Noto (Chinese, Japanese and Korean letters, and their punctuation) and a
// one-colour symbol face with emoji. They are the system's font files
// (Debian's fonts-noto-cjk and fonts-symbola), tens of megabytes, so they
// are mapped read-only when a name first needs them rather than embedded:
// only the pages of the glyphs looked up are ever read.
//
// A file that is missing or cannot be read is left out; its letters then
// show as the fallback mark, as before. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hollvane::ui {

struct FallbackFace {
  std::span<const unsigned char> bytes;  // mapped for the life of the process
  int index = 0;                         // of the face in a font collection
};

// In the order they are tried, for that weight; maps the files on the first call.
const std::vector<FallbackFace>& FallbackFaces(bool bold);

// A letter beyond the 16-bit range the toolkit draws (most emoji) cannot be
// baked by the atlas builder; it is rasterised here into a glyph that the
// atlas packs as a picture: coverage rows of `width` bytes, placed at
// (offset_x, offset_y) from the pen at the top of the line.
struct FallbackGlyph {
  int width = 0, height = 0;
  float offset_x = 0, offset_y = 0, advance = 0;
  std::vector<unsigned char> alpha;
};
// The glyph of `c` from the first fallback face of that weight that has it,
// for a face of `pixels` device pixels whose own font is `face` (its ascent
// puts the glyph on the line); nothing when no fallback face has it.
std::optional<FallbackGlyph> RasterizeFallback(bool bold, uint32_t c, float pixels, std::span<const std::byte> face);

// The files looked at: a path and the face index in it, per weight. Tests
// point them elsewhere before the first FallbackFaces call.
struct FallbackFile {
  std::string path;
  int index = 0;
};
std::vector<FallbackFile>& FallbackFiles(bool bold);

}  // namespace hollvane::ui
