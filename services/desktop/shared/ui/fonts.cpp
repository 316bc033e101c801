#include "services/desktop/shared/ui/fonts.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace hollvane::ui {
namespace {

// Latin with its supplements, general punctuation (the ellipsis), currency,
// letter-like symbols (the numero sign) and Cyrillic with its supplement.
const ImWchar kTextRanges[] = {
    0x0020, 0x024F, 0x0300, 0x036F, 0x0400, 0x052F, 0x1E00, 0x1EFF, 0x2000, 0x206F,
    0x20A0, 0x20CF, 0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0,
};
// Taken from the symbol font only where Manrope has no glyph.
const ImWchar kSymbolRanges[] = {0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x27BF, 0};

// The size of the complete faces: the theme's text size.
constexpr float kTextSize = 13;
// Space, digits and punctuation, with the fallback '?': every face of
// another size holds them, so it is never empty.
constexpr int kFirstBlock = 0x20;

const FontBook* g_current = nullptr;

// Horizontal oversampling sharpens small text; at larger sizes it does not
// show and only doubles the glyphs' area.
ImFontConfig FaceConfig(float pixels, bool merge) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the bytes are embedded, not heap memory
  cfg.MergeMode = merge;
  cfg.OversampleH = pixels <= 16 ? 2 : 1;
  cfg.OversampleV = 1;
  return cfg;
}

// The atlas copies font bytes it does not own, once for every face it is
// given: a copy of the whole font file per size and weight. Ours are
// embedded and live as long as the process, so the entry just added reads
// them in place and its copy goes.
void ReadEmbeddedBytes(ImFontAtlas* atlas, const Resource& font) {
  ImFontConfig& added = atlas->ConfigData.back();
  void* embedded = const_cast<std::byte*>(font.content.data());
  if (added.FontData == embedded) return;
  if (added.FontDataOwnedByAtlas) IM_FREE(added.FontData);
  added.FontData = embedded;
  added.FontDataOwnedByAtlas = false;
}

// Adds Manrope with the symbol font merged in; returns the face and the
// indexes of its two entries in the atlas's configuration list.
ImFont* AddFaces(ImFontAtlas* atlas, const Resource& face, float pixels, const ImWchar* text, const ImWchar* symbol,
                 int* text_config, int* symbol_config) {
  ImFontConfig cfg = FaceConfig(pixels, false);
  ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<std::byte*>(face.content.data()),
                                             static_cast<int>(face.content.size()), pixels, &cfg, text);
  if (font == nullptr) return nullptr;
  ReadEmbeddedBytes(atlas, face);
  if (text_config != nullptr) *text_config = atlas->ConfigData.Size - 1;
  ImFontConfig merge = FaceConfig(pixels, true);
  const Resource& symbols = FontSymbols();
  if (atlas->AddFontFromMemoryTTF(const_cast<std::byte*>(symbols.content.data()),
                                  static_cast<int>(symbols.content.size()), pixels, &merge, symbol) != nullptr) {
    ReadEmbeddedBytes(atlas, symbols);
  }
  if (symbol_config != nullptr) *symbol_config = atlas->ConfigData.Size - 1;
  return font;
}

// The parts of `ranges` inside the blocks set in `blocks`, as a
// zero-terminated list of inclusive pairs.
template <size_t N>
std::vector<ImWchar> Within(const ImWchar* ranges, const std::bitset<N>& blocks, int block) {
  std::vector<ImWchar> out;
  for (const ImWchar* r = ranges; r[0] != 0; r += 2) {
    for (int b = r[0] / block; b <= r[1] / block; ++b) {
      if (!blocks.test(static_cast<size_t>(b))) continue;
      const int lo = std::max<int>(r[0], b * block), hi = std::min<int>(r[1], b * block + block - 1);
      if (!out.empty() && out.back() + 1 == lo) {
        out.back() = static_cast<ImWchar>(hi);
      } else {
        out.push_back(static_cast<ImWchar>(lo));
        out.push_back(static_cast<ImWchar>(hi));
      }
    }
  }
  out.push_back(0);
  return out;
}

// The smallest baked size at least `size`, else the largest.
float SnappedSize(float size) {
  static const std::vector<float> sorted = [] {
    std::vector<float> sizes = FontBook::BakedSizes();
    std::sort(sizes.begin(), sizes.end());
    return sizes;
  }();
  for (float s : sorted) {
    if (s >= size) return s;
  }
  return sorted.back();
}

}  // namespace

// Every size the screens draw text at, so none is scaled up from a smaller
// face and blurred (36 is the welcome screen's title).
const std::vector<float>& FontBook::BakedSizes() {
  static const std::vector<float> sizes = {13, 11, 12, 14, 15, 16, 18, 20, 24, 36};
  return sizes;
}

Result<std::unique_ptr<FontBook>> FontBook::Build(ImFontAtlas* atlas, float pixel_scale) {
  if (atlas == nullptr) return errors::New("build fonts: no atlas");
  if (!(pixel_scale > 0) || !std::isfinite(pixel_scale)) return errors::New("build fonts: bad pixel scale");
  std::unique_ptr<FontBook> book(new FontBook());
  book->atlas_ = atlas;
  book->pixel_scale_ = pixel_scale;
  InitResources();
  atlas->Clear();
  const float px = kTextSize * pixel_scale;
  // The medium face comes first so that it becomes the atlas's default.
  book->medium_ = AddFaces(atlas, FontMedium(), px, kTextRanges, kSymbolRanges, nullptr, nullptr);
  book->bold_ = AddFaces(atlas, FontBold(), px, kTextRanges, kSymbolRanges, nullptr, nullptr);
  if (book->medium_ == nullptr || book->bold_ == nullptr) return errors::New("build fonts: cannot load Manrope");
  ImFontConfig mono;
  mono.SizePixels = kTextSize * pixel_scale;
  book->mono_ = atlas->AddFontDefault(&mono);
  if (Error err = book->BuildAtlas()) return err;
  return book;
}

Error FontBook::BuildAtlas() {
  if (!atlas_->Build()) return errors::New("build fonts: the font atlas could not be built");
  icons_.Paint(atlas_);
  return Error();
}

FontBook::Face* FontBook::FaceFor(float size, bool bold) const {
  const float snapped = SnappedSize(size);
  if (snapped == kTextSize) return nullptr;  // the complete faces
  for (const std::unique_ptr<Face>& face : faces_) {
    if (face->size == snapped && face->bold == bold) return face.get();
  }
  auto face = std::make_unique<Face>();
  face->size = snapped;
  face->bold = bold;
  faces_.push_back(std::move(face));
  return faces_.back().get();
}

ImFont* FontBook::ForText(float size, bool bold, std::string_view text) const {
  ImFont* complete = Measure(bold);
  Face* face = FaceFor(size, bold);
  if (face == nullptr) return complete;
  bool whole = face->font != nullptr;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    p += n > 0 ? n : 1;
    if (c == 0 || c >= 0x10000) continue;
    const ImWchar ch = static_cast<ImWchar>(c);
    if (face->font != nullptr && face->font->FindGlyphNoFallback(ch) != nullptr) continue;
    // A character no face has is drawn as the fallback by any of them.
    if (complete->FindGlyphNoFallback(ch) == nullptr) continue;
    whole = false;
    const size_t block = c / kBlock;
    if (!face->baked.test(block) && !face->wanted.test(block)) {
      face->wanted.set(block);
      pending_ = true;
    }
  }
  return whole ? face->font : complete;
}

ImFont* FontBook::Get(float size, bool bold) const {
  Face* face = FaceFor(size, bold);
  if (face == nullptr || face->font == nullptr) return Measure(bold);
  return face->font;
}

ImFont* FontBook::ForStyle(TextStyle style, float size) const {
  const Resource& face = CurrentTheme().Font(style);
  if (&face == &FontMonospace()) return mono_;
  // The symbol font is merged into every baked face.
  return Get(size, &face == &FontBold());
}

void FontBook::SetRanges(Face& face) {
  face.text_ranges = Within(kTextRanges, face.baked, kBlock);
  face.symbol_ranges = Within(kSymbolRanges, face.baked, kBlock);
}

void FontBook::AddFace(Face& face) {
  face.baked.set(kFirstBlock / kBlock);
  SetRanges(face);
  face.font = AddFaces(atlas_, face.bold ? FontBold() : FontMedium(), face.size * pixel_scale_,
                       face.text_ranges.data(), face.symbol_ranges.data(), &face.text_config, &face.symbol_config);
}

Error FontBook::Bake() {
  if (!Pending()) return Error();
  pending_ = false;
  for (const std::unique_ptr<Face>& face : faces_) {
    if (face->wanted.none()) continue;
    face->baked |= face->wanted;
    face->wanted.reset();
    if (face->font == nullptr) {
      AddFace(*face);
      if (face->font == nullptr) return errors::New("build fonts: cannot load Manrope");
    } else {
      // The atlas keeps the face and its configuration; only the glyphs it
      // bakes grow.
      SetRanges(*face);
      atlas_->ConfigData[face->text_config].GlyphRanges = face->text_ranges.data();
      atlas_->ConfigData[face->symbol_config].GlyphRanges = face->symbol_ranges.data();
    }
  }
  if (Error err = icons_.RasterizeWanted(pixel_scale_, atlas_)) {
    (void)BuildAtlas();
    return errors::Wrap(err, "build fonts");
  }
  return BuildAtlas();
}

const FontBook* CurrentFontBook() { return g_current; }
void SetCurrentFontBook(const FontBook* book) { g_current = book; }

}  // namespace hollvane::ui
