#include "services/desktop/shared/ui/fonts.h"

#include <algorithm>
#include <cmath>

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

// Variation selectors (the emoji selector after the warning sign) have no
// drawing of their own; without a glyph they would show as the fallback box.
constexpr ImWchar kVariationSelectorFirst = 0xFE00;
constexpr ImWchar kVariationSelectorLast = 0xFE0F;

const FontBook* g_current = nullptr;

ImFont* AddFace(ImFontAtlas* atlas, const Resource& face, float pixels) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the bytes are embedded, not heap memory
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<std::byte*>(face.content.data()),
                                             static_cast<int>(face.content.size()), pixels, &cfg, kTextRanges);
  if (font == nullptr) return nullptr;
  ImFontConfig merge;
  merge.FontDataOwnedByAtlas = false;
  merge.MergeMode = true;
  merge.OversampleH = 2;
  merge.OversampleV = 1;
  const Resource& symbols = FontSymbols();
  atlas->AddFontFromMemoryTTF(const_cast<std::byte*>(symbols.content.data()),
                              static_cast<int>(symbols.content.size()), pixels, &merge, kSymbolRanges);
  return font;
}

void AddInvisibleSelectors(ImFont* font) {
  for (ImWchar c = kVariationSelectorFirst; c <= kVariationSelectorLast; ++c) {
    if (font->FindGlyphNoFallback(c) == nullptr) font->AddGlyph(nullptr, c, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  font->BuildLookupTable();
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
  book->pixel_scale_ = pixel_scale;
  InitResources();
  atlas->Clear();
  // The first size is the text size so that it becomes the default font.
  for (float size : BakedSizes()) {
    const float px = size * pixel_scale;
    ImFont* medium = AddFace(atlas, FontMedium(), px);
    ImFont* bold = AddFace(atlas, FontBold(), px);
    if (medium == nullptr || bold == nullptr) return errors::New("build fonts: cannot load Manrope");
    book->baked_.push_back({size, medium, bold});
  }
  ImFontConfig mono;
  mono.SizePixels = 13 * pixel_scale;
  book->mono_ = atlas->AddFontDefault(&mono);

  if (Error err = book->icons_.Rasterize(pixel_scale)) return errors::Wrap(err, "build fonts");
  book->icons_.Reserve(atlas);
  if (!atlas->Build()) return errors::New("build fonts: the font atlas could not be built");
  book->icons_.Paint(atlas);
  for (const Baked& b : book->baked_) {
    AddInvisibleSelectors(b.medium);
    AddInvisibleSelectors(b.bold);
  }
  std::sort(book->baked_.begin(), book->baked_.end(), [](const Baked& a, const Baked& b) { return a.size < b.size; });
  return book;
}

ImFont* FontBook::Get(float size, bool bold) const {
  const Baked* pick = &baked_.back();
  for (const Baked& b : baked_) {
    if (b.size >= size) {
      pick = &b;
      break;
    }
  }
  return bold ? pick->bold : pick->medium;
}

ImFont* FontBook::ForStyle(TextStyle style, float size) const {
  const Resource& face = CurrentTheme().Font(style);
  if (&face == &FontMonospace()) return mono_;
  // The symbol font is merged into every baked face.
  return Get(size, &face == &FontBold());
}

const FontBook* CurrentFontBook() { return g_current; }
void SetCurrentFontBook(const FontBook* book) { g_current = book; }

}  // namespace hollvane::ui
