#include "services/desktop/shared/ui/fallback_fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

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

namespace {

// Read once per font and kept: the font bytes live as long as the process.
// Null when the bytes are no font stb_truetype can read.
const stbtt_fontinfo* InfoFor(const unsigned char* bytes, int index) {
  static std::map<std::pair<const unsigned char*, int>, std::optional<stbtt_fontinfo>> infos;
  auto [at, added] = infos.try_emplace({bytes, index});
  if (added) {
    stbtt_fontinfo info;
    const int offset = stbtt_GetFontOffsetForIndex(bytes, index);
    if (offset >= 0 && stbtt_InitFont(&info, bytes, offset) != 0) at->second = info;
  }
  return at->second ? &*at->second : nullptr;
}

// The atlas builder's ascent of a face (Dear ImGui rounds it this way), so
// that a glyph placed here stands on the same line as the baked ones.
float BuilderAscent(const stbtt_fontinfo& face, float pixels) {
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&face, &ascent, &descent, &gap);
  const float scale = stbtt_ScaleForPixelHeight(&face, pixels);
  return std::floor(static_cast<float>(ascent) * scale + (ascent > 0 ? 1.0f : -1.0f));
}

}  // namespace

std::optional<FallbackGlyph> RasterizeFallback(bool bold, uint32_t c, float pixels, std::span<const std::byte> face) {
  const stbtt_fontinfo* own = InfoFor(reinterpret_cast<const unsigned char*>(face.data()), 0);
  if (own == nullptr || !(pixels > 0)) return std::nullopt;
  for (const FallbackFace& fallback : FallbackFaces(bold)) {
    const stbtt_fontinfo* info = InfoFor(fallback.bytes.data(), fallback.index);
    if (info == nullptr) continue;
    const int glyph = stbtt_FindGlyphIndex(info, static_cast<int>(c));
    if (glyph == 0) continue;
    const float scale = stbtt_ScaleForPixelHeight(info, pixels);
    int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphHMetrics(info, glyph, &advance, &bearing);
    stbtt_GetGlyphBitmapBox(info, glyph, scale, scale, &x0, &y0, &x1, &y1);
    FallbackGlyph out;
    out.width = std::max(x1 - x0, 0);
    out.height = std::max(y1 - y0, 0);
    out.offset_x = static_cast<float>(x0);
    out.offset_y = std::round(BuilderAscent(*own, pixels)) + static_cast<float>(y0);
    out.advance = static_cast<float>(advance) * scale;
    out.alpha.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
    if (!out.alpha.empty())
      stbtt_MakeGlyphBitmap(info, out.alpha.data(), out.width, out.height, out.width, scale, scale, glyph);
    return out;
  }
  return std::nullopt;
}

}  // namespace hollvane::ui
