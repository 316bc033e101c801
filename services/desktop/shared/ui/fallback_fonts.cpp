#include "services/desktop/shared/ui/fallback_fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <map>
#include <memory>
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

constexpr const char* kNoto = "/usr/share/fonts/truetype/noto/";

// The letters of a script and its Noto face ("NotoSans" + name + "-Regular.ttf"
// and "-Bold.ttf"; a script with no bold face has no bold name). A script
// has one row per block it spans.
struct ScriptRow {
  char32_t first, last;
  const char* name;
  bool bold;    // whether the family has a bold face
  bool shaped;  // whether runs of its letters are shaped
};

const ScriptRow kScripts[] = {
    {0x0530, 0x058F, "Armenian", true, false},   {0xFB13, 0xFB17, "Armenian", true, false},
    {0x0590, 0x05FF, "Hebrew", true, true},      {0xFB1D, 0xFB4F, "Hebrew", true, true},
    {0x0600, 0x06FF, "Arabic", true, true},      {0x0750, 0x077F, "Arabic", true, true},
    {0x0870, 0x08FF, "Arabic", true, true},      {0xFB50, 0xFDFF, "Arabic", true, true},
    {0xFE70, 0xFEFF, "Arabic", true, true},      {0x0700, 0x074F, "Syriac", false, true},
    {0x0860, 0x086F, "Syriac", false, true},     {0x0780, 0x07BF, "Thaana", true, true},
    {0x0900, 0x097F, "Devanagari", true, true},  {0xA8E0, 0xA8FF, "Devanagari", true, true},
    {0x0980, 0x09FF, "Bengali", true, true},     {0x0A00, 0x0A7F, "Gurmukhi", true, true},
    {0x0A80, 0x0AFF, "Gujarati", true, true},    {0x0B00, 0x0B7F, "Oriya", true, true},
    {0x0B80, 0x0BFF, "Tamil", true, true},       {0x0C00, 0x0C7F, "Telugu", true, true},
    {0x0C80, 0x0CFF, "Kannada", true, true},     {0x0D00, 0x0D7F, "Malayalam", true, true},
    {0x0D80, 0x0DFF, "Sinhala", true, true},     {0x0E00, 0x0E7F, "Thai", true, true},
    {0x0E80, 0x0EFF, "Lao", true, true},         {0x1000, 0x109F, "Myanmar", true, true},
    {0xA9E0, 0xA9FF, "Myanmar", true, true},     {0xAA60, 0xAA7F, "Myanmar", true, true},
    {0x10A0, 0x10FF, "Georgian", true, false},   {0x1C90, 0x1CBF, "Georgian", true, false},
    {0x2D00, 0x2D2F, "Georgian", true, false},   {0x1200, 0x139F, "Ethiopic", true, false},
    {0x2D80, 0x2DDF, "Ethiopic", true, false},   {0xAB00, 0xAB2F, "Ethiopic", true, false},
    {0x13A0, 0x13FF, "Cherokee", true, false},   {0xAB70, 0xABBF, "Cherokee", true, false},
    {0x1780, 0x17FF, "Khmer", true, true},       {0x19E0, 0x19FF, "Khmer", true, true},
};

// Tried for every letter after its script's face, in this order.
struct GeneralFile {
  const char* regular;
  const char* bold;
};
const GeneralFile kGeneral[] = {
    {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"},
    {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"},
    {"/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
     "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"},
};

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

// A font file, mapped and read when first asked for.
struct FaceFile {
  std::string path;
  bool tried = false;
  std::optional<FallbackFace> face;  // once mapped and readable
  stbtt_fontinfo info{};
};

std::vector<std::unique_ptr<FaceFile>>& Files() {
  static auto* files = new std::vector<std::unique_ptr<FaceFile>>();
  return *files;
}

// The face of the file at `path`, mapped on the first call; null when the
// file is missing or no font stb_truetype can read.
FaceFile* Open(const std::string& path) {
  std::vector<std::unique_ptr<FaceFile>>& files = Files();
  auto at = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f->path == path; });
  const auto id = static_cast<int>(at - files.begin());
  if (at == files.end()) {
    files.push_back(std::make_unique<FaceFile>());
    files.back()->path = path;
  }
  FaceFile* file = files[static_cast<size_t>(id)].get();
  if (!file->tried) {
    file->tried = true;
    std::span<const unsigned char> bytes = MapFile(path);
    const int offset = bytes.size() >= 12 ? stbtt_GetFontOffsetForIndex(bytes.data(), 0) : -1;
    if (offset >= 0 && static_cast<size_t>(offset) + 12 <= bytes.size() &&
        stbtt_InitFont(&file->info, bytes.data(), offset) != 0) {
      file->face = FallbackFace{id, path, bytes, 0};
    } else if (!bytes.empty()) {
      munmap(const_cast<unsigned char*>(bytes.data()), bytes.size());
    }
  }
  return file->face ? file : nullptr;
}

const FaceFile& FileOf(const FallbackFace& face) { return *Files()[static_cast<size_t>(face.id)]; }

// The face of a script's row in that weight (its regular face where the
// family has no bold one or the bold file is missing), opened on the first
// call; null when neither file can be read.
const FallbackFace* RowFace(size_t row, bool bold) {
  constexpr size_t kRows = std::size(kScripts);
  static std::optional<const FallbackFace*> resolved[2][kRows];
  std::optional<const FallbackFace*>& face = resolved[bold ? 1 : 0][row];
  if (!face) {
    const ScriptRow& r = kScripts[row];
    std::string stem = kNoto;
    stem.append("NotoSans").append(r.name);
    FaceFile* file = bold && r.bold ? Open(stem + "-Bold.ttf") : nullptr;
    if (file == nullptr) file = Open(stem + "-Regular.ttf");
    face = file != nullptr ? &*file->face : nullptr;
  }
  return *face;
}

bool HasGlyph(const FallbackFace* face, uint32_t c) {
  return face != nullptr && stbtt_FindGlyphIndex(&Files()[static_cast<size_t>(face->id)]->info, static_cast<int>(c)) != 0;
}

// The atlas builder's ascent of a face (Dear ImGui rounds it this way), so
// that a glyph placed here stands on the same line as the baked ones.
float BuilderAscent(const stbtt_fontinfo& face, float pixels) {
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&face, &ascent, &descent, &gap);
  const float scale = stbtt_ScaleForPixelHeight(&face, pixels);
  return std::floor(static_cast<float>(ascent) * scale + (ascent > 0 ? 1.0f : -1.0f));
}

// Read once per font and kept: the font bytes live as long as the process.
// Null when the bytes are no font stb_truetype can read.
const stbtt_fontinfo* OwnInfo(std::span<const std::byte> own) {
  static std::map<const std::byte*, std::optional<stbtt_fontinfo>> infos;
  auto [at, added] = infos.try_emplace(own.data());
  if (added) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(own.data());
    stbtt_fontinfo info;
    const int offset = own.size() >= 12 ? stbtt_GetFontOffsetForIndex(bytes, 0) : -1;
    if (offset >= 0 && stbtt_InitFont(&info, bytes, offset) != 0) at->second = info;
  }
  return at->second ? &*at->second : nullptr;
}

}  // namespace

const FallbackFace* FallbackFaceFor(uint32_t c, bool bold) {
  for (size_t row = 0; row < std::size(kScripts); ++row) {
    if (c < kScripts[row].first || c > kScripts[row].last) continue;
    if (const FallbackFace* face = RowFace(row, bold); HasGlyph(face, c)) return face;
  }
  static std::optional<const FallbackFace*> general[2][std::size(kGeneral)];
  for (size_t i = 0; i < std::size(kGeneral); ++i) {
    std::optional<const FallbackFace*>& face = general[bold ? 1 : 0][i];
    if (!face) {
      FaceFile* file = Open(bold ? kGeneral[i].bold : kGeneral[i].regular);
      face = file != nullptr ? &*file->face : nullptr;
    }
    if (HasGlyph(*face, c)) return *face;
  }
  return nullptr;
}

const FallbackFace* ShapingFaceFor(uint32_t c, bool bold) {
  for (size_t row = 0; row < std::size(kScripts); ++row) {
    if (c >= kScripts[row].first && c <= kScripts[row].last) return kScripts[row].shaped ? RowFace(row, bold) : nullptr;
  }
  return nullptr;
}

bool ShapedScript(uint32_t c) {
  for (const ScriptRow& row : kScripts) {
    if (c >= row.first && c <= row.last) return row.shaped;
  }
  return false;
}

const FallbackFace& FallbackFaceById(int id) { return *Files()[static_cast<size_t>(id)]->face; }

int FallbackGlyphIndex(const FallbackFace& face, uint32_t c) {
  return stbtt_FindGlyphIndex(&FileOf(face).info, static_cast<int>(c));
}

float FallbackScale(const FallbackFace& face, float pixels, std::span<const std::byte> own) {
  const stbtt_fontinfo* mine = OwnInfo(own);
  const stbtt_fontinfo& theirs = FileOf(face).info;
  if (mine == nullptr) return stbtt_ScaleForPixelHeight(&theirs, pixels);
  // Pixels per em of our font at `pixels`, over font units per em of theirs.
  const float em = stbtt_ScaleForPixelHeight(mine, pixels) / stbtt_ScaleForMappingEmToPixels(mine, 1);
  return em * stbtt_ScaleForMappingEmToPixels(&theirs, 1);
}

float FallbackPixels(const FallbackFace& face, float pixels, std::span<const std::byte> own) {
  return FallbackScale(face, pixels, own) / stbtt_ScaleForPixelHeight(&FileOf(face).info, 1);
}

std::optional<FallbackGlyph> RasterizeStandIn(const StoodFor& what, bool bold, float pixels,
                                              std::span<const std::byte> own) {
  const stbtt_fontinfo* mine = OwnInfo(own);
  if (mine == nullptr || !(pixels > 0)) return std::nullopt;
  const FallbackFace* face = nullptr;
  int glyph = 0;
  float dx = 0, dy = 0;
  std::optional<int> advance;
  if (what.letter != 0) {
    face = FallbackFaceFor(what.letter, bold);
    if (face != nullptr) glyph = FallbackGlyphIndex(*face, what.letter);
  } else {
    face = &FallbackFaceById(what.glyph.face);
    glyph = static_cast<int>(what.glyph.glyph);
    dx = static_cast<float>(what.glyph.x_offset);
    dy = static_cast<float>(what.glyph.y_offset);
    advance = what.glyph.advance;
  }
  if (face == nullptr || glyph == 0) return std::nullopt;
  const stbtt_fontinfo& info = FileOf(*face).info;
  const float scale = FallbackScale(*face, pixels, own);
  int own_advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphHMetrics(&info, glyph, &own_advance, &bearing);
  stbtt_GetGlyphBitmapBox(&info, glyph, scale, scale, &x0, &y0, &x1, &y1);
  FallbackGlyph out;
  out.width = std::max(x1 - x0, 0);
  out.height = std::max(y1 - y0, 0);
  out.offset_x = static_cast<float>(x0) + std::round(dx * scale);
  // Font units grow upwards, the atlas's rows downwards.
  out.offset_y = std::round(BuilderAscent(*mine, pixels)) + static_cast<float>(y0) - std::round(dy * scale);
  out.advance = static_cast<float>(advance.value_or(own_advance)) * scale;
  out.alpha.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), 0);
  if (!out.alpha.empty())
    stbtt_MakeGlyphBitmap(&info, out.alpha.data(), out.width, out.height, out.width, scale, scale, glyph);
  return out;
}

}  // namespace hollvane::ui
