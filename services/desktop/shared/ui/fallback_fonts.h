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

// The files looked at: a path and the face index in it, per weight. Tests
// point them elsewhere before the first FallbackFaces call.
struct FallbackFile {
  std::string path;
  int index = 0;
};
std::vector<FallbackFile>& FallbackFiles(bool bold);

}  // namespace hollvane::ui
