#include "services/desktop/shared/ui/fallback_fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Dear ImGui's own copy of stb_truetype, compiled privately here: a face is
// checked with the very code the atlas builder runs, because a face it
// cannot read fails the whole atlas.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>
#pragma GCC diagnostic pop

namespace hollvane::ui {
namespace {

constexpr const char* kCjkRegular = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kCjkBold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
constexpr const char* kSymbols = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";

// The whole file, mapped read-only and never unmapped (the atlas reads it
// at every rebuild); empty when it cannot be.
std::span<const unsigned char> MapFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  void* at = MAP_FAILED;
  // Font files are not tiny and not gigabytes; anything else is no font.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 64 && st.st_size < (1 << 30))
    at = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (at == MAP_FAILED) return {};
  return {static_cast<const unsigned char*>(at), static_cast<size_t>(st.st_size)};
}

bool Readable(std::span<const unsigned char> bytes, int index) {
  if (bytes.size() < 12) return false;
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), index);
  if (offset < 0 || static_cast<size_t>(offset) + 12 > bytes.size()) return false;
  stbtt_fontinfo info;
  return stbtt_InitFont(&info, bytes.data(), offset) != 0;
}

std::vector<FallbackFace> MapAll(const std::vector<FallbackFile>& files) {
  std::vector<FallbackFace> faces;
  for (const FallbackFile& file : files) {
    std::span<const unsigned char> bytes = MapFile(file.path);
    if (bytes.empty()) continue;
    if (!Readable(bytes, file.index)) {
      munmap(const_cast<unsigned char*>(bytes.data()), bytes.size());
      continue;
    }
    faces.push_back(FallbackFace{bytes, file.index});
  }
  return faces;
}

}  // namespace

std::vector<FallbackFile>& FallbackFiles(bool bold) {
  static std::vector<FallbackFile> medium{{kCjkRegular, 0}, {kSymbols, 0}};
  static std::vector<FallbackFile> heavy{{kCjkBold, 0}, {kSymbols, 0}};
  return bold ? heavy : medium;
}

const std::vector<FallbackFace>& FallbackFaces(bool bold) {
  static const std::vector<FallbackFace> medium = MapAll(FallbackFiles(false));
  static const std::vector<FallbackFace> heavy = MapAll(FallbackFiles(true));
  return bold ? heavy : medium;
}

}  // namespace hollvane::ui
