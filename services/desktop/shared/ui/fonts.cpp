#include "services/desktop/shared/ui/fonts.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>

#include "services/desktop/shared/ui/fallback_fonts.h"
#include "services/desktop/shared/ui/stand_ins.h"

namespace hollvane::ui {
namespace {

// Latin with its supplements, Greek, general punctuation (the ellipsis),
// currency, letter-like symbols (the numero sign) and Cyrillic with its
// supplement; the vertical bar comes from Noto Sans.
const ImWchar kTextRanges[] = {
    0x0020, 0x007B, 0x007D, 0x024F, 0x0300, 0x036F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x1E00, 0x1EFF, 0x2000, 0x206F,
    0x20A0, 0x20CF, 0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0,
};
const ImWchar kBarRanges[] = {0x007C, 0x007C, 0};
// Taken from the symbol font only where Manrope has no glyph.
const ImWchar kSymbolRanges[] = {0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x27BF, 0};

bool InRanges(const ImWchar* ranges, ImWchar c) {
  for (const ImWchar* r = ranges; r[0] != 0; r += 2) {
    if (c >= r[0] && c <= r[1]) return true;
  }
  return false;
}

// Whether `c` is one the program's own fonts are asked for.
bool OwnLetter(ImWchar c) {
  return InRanges(kTextRanges, c) || InRanges(kBarRanges, c) || InRanges(kSymbolRanges, c);
}

bool Holds(const std::vector<ImWchar>& sorted, ImWchar c) {
  return std::binary_search(sorted.begin(), sorted.end(), c);
}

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

// Merges `font` into the face last added, for the letters of `ranges`;
// the index of its entry in the atlas's configuration list, or -1.
int MergeEmbedded(ImFontAtlas* atlas, const Resource& font, float pixels, const ImWchar* ranges) {
  ImFontConfig merge = FaceConfig(pixels, true);
  if (atlas->AddFontFromMemoryTTF(const_cast<std::byte*>(font.content.data()), static_cast<int>(font.content.size()),
                                  pixels, &merge, ranges) == nullptr)
    return -1;
  ReadEmbeddedBytes(atlas, font);
  return atlas->ConfigData.Size - 1;
}

// Adds Manrope with the bar and the symbol font merged in; returns the face
// and the indexes of its three entries in the atlas's configuration list.
ImFont* AddFaces(ImFontAtlas* atlas, const Resource& face, float pixels, const ImWchar* text, const ImWchar* bar,
                 const ImWchar* symbol, int* text_config, int* bar_config, int* symbol_config) {
  ImFontConfig cfg = FaceConfig(pixels, false);
  ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<std::byte*>(face.content.data()),
                                             static_cast<int>(face.content.size()), pixels, &cfg, text);
  if (font == nullptr) return nullptr;
  ReadEmbeddedBytes(atlas, face);
  if (text_config != nullptr) *text_config = atlas->ConfigData.Size - 1;
  const int b = MergeEmbedded(atlas, FontBar(), pixels, bar);
  if (bar_config != nullptr) *bar_config = b;
  const int s = MergeEmbedded(atlas, FontSymbols(), pixels, symbol);
  if (symbol_config != nullptr) *symbol_config = s;
  return font;
}

// A sorted list of letters as a zero-terminated list of inclusive pairs.
std::vector<ImWchar> RangesOf(const std::vector<ImWchar>& sorted) {
  std::vector<ImWchar> out;
  for (ImWchar c : sorted) {
    if (!out.empty() && out.back() + 1 == c) {
      out.back() = c;
    } else {
      out.push_back(c);
      out.push_back(c);
    }
  }
  out.push_back(0);
  return out;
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
  book->medium_ = AddFaces(atlas, FontMedium(), px, kTextRanges, kBarRanges, kSymbolRanges, nullptr, nullptr, nullptr);
  book->bold_ = AddFaces(atlas, FontBold(), px, kTextRanges, kBarRanges, kSymbolRanges, nullptr, nullptr, nullptr);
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
  PaintStandIns();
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
  Extra& complete_extra = complete_extra_[bold ? 1 : 0];
  Face* face = FaceFor(size, bold);
  bool whole = face == nullptr || face->font != nullptr;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    p += n > 0 ? n : 1;
    if (c < 0x20 || c >= 0x10000) continue;
    const ImWchar ch = static_cast<ImWchar>(c);
    const bool stand_in = StandInOf(ch) != nullptr;
    if (complete->FindGlyphNoFallback(ch) == nullptr) {
      // A letter no face has shows as the fallback mark, in any face.
      if (Holds(absent_, ch)) continue;
      // The face that measures gets it first, so that text is measured
      // with it from the next frame on.
      stand_in ? WantDrawn(complete_extra, ch) : WantExtra(complete_extra, ch);
    }
    if (face == nullptr) continue;
    if (face->font != nullptr && face->font->FindGlyphNoFallback(ch) != nullptr) continue;
    whole = false;
    const size_t block = c / kBlock;
    if (stand_in) {
      WantDrawn(face->extra, ch);
    } else if (OwnLetter(ch) && !face->baked.test(block)) {
      if (!face->wanted.test(block)) {
        face->wanted.set(block);
        pending_ = true;
      }
    } else {
      // Not in the program's fonts, or missing from them: a fallback face's.
      WantExtra(face->extra, ch);
    }
  }
  return whole && face != nullptr ? face->font : complete;
}

void FontBook::WantDrawn(Extra& extra, ImWchar c) const {
  if (Holds(extra.drawn, c) || Holds(extra.drawn_wanted, c)) return;
  if (extra.drawn.size() + extra.drawn_wanted.size() >= kMaxExtra) return;
  extra.drawn_wanted.insert(std::upper_bound(extra.drawn_wanted.begin(), extra.drawn_wanted.end(), c), c);
  pending_ = true;
}

void FontBook::AddStandIns(Extra& extra, ImFont* font, float pixels, bool bold) {
  const Resource& own = bold ? FontBold() : FontMedium();
  for (ImWchar c : extra.drawn_wanted) {
    std::optional<FallbackGlyph> glyph = RasterizeStandIn(*StandInOf(c), bold, pixels, own.content);
    if (!glyph) {
      if (!Holds(absent_, c)) absent_.insert(std::upper_bound(absent_.begin(), absent_.end(), c), c);
      continue;
    }
    // An empty glyph still needs a place to carry its advance.
    const int w = std::max(glyph->width, 1), h = std::max(glyph->height, 1);
    Painted painted;
    painted.rect = atlas_->AddCustomRectFontGlyph(font, c, w, h, glyph->advance,
                                                  ImVec2(glyph->offset_x, glyph->offset_y));
    painted.alpha = std::move(glyph->alpha);
    painted.width = glyph->width;
    painted.height = glyph->height;
    painted_.push_back(std::move(painted));
    extra.drawn.insert(std::upper_bound(extra.drawn.begin(), extra.drawn.end(), c), c);
  }
  extra.drawn_wanted.clear();
}

void FontBook::PaintStandIns() {
  if (painted_.empty()) return;
  unsigned char* pixels = nullptr;
  int tex_w = 0, tex_h = 0;
  atlas_->GetTexDataAsAlpha8(&pixels, &tex_w, &tex_h);
  for (const Painted& p : painted_) {
    const ImFontAtlasCustomRect* rect = atlas_->GetCustomRectByIndex(p.rect);
    for (int y = 0; y < p.height; ++y) {
      std::memcpy(pixels + static_cast<size_t>(rect->Y + y) * tex_w + rect->X,
                  p.alpha.data() + static_cast<size_t>(y) * p.width, static_cast<size_t>(p.width));
    }
  }
}

void FontBook::WantExtra(Extra& extra, ImWchar c) const {
  if (Holds(extra.baked, c) || Holds(extra.wanted, c)) return;
  // Bounded: past this many, more letters show as the fallback mark rather
  // than grow the atlas without end.
  if (extra.baked.size() + extra.wanted.size() >= kMaxExtra) return;
  extra.wanted.insert(std::upper_bound(extra.wanted.begin(), extra.wanted.end(), c), c);
  pending_ = true;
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
  face.bar_ranges = Within(kBarRanges, face.baked, kBlock);
  face.symbol_ranges = Within(kSymbolRanges, face.baked, kBlock);
}

void FontBook::AddFace(Face& face) {
  face.baked.set(kFirstBlock / kBlock);
  SetRanges(face);
  face.font = AddFaces(atlas_, face.bold ? FontBold() : FontMedium(), face.size * pixel_scale_,
                       face.text_ranges.data(), face.bar_ranges.data(), face.symbol_ranges.data(), &face.text_config,
                       &face.bar_config, &face.symbol_config);
}

void FontBook::AddExtras(Extra& extra, ImFont* font, float pixels, bool bold) {
  if (extra.wanted.empty()) return;
  std::vector<Source*> grown;
  for (ImWchar c : extra.wanted) {
    const FallbackFace* face = FallbackFaceFor(c, bold);
    if (face == nullptr) {
      // No face has it: it shows as the fallback mark and is not asked for again.
      if (!Holds(absent_, c)) absent_.insert(std::upper_bound(absent_.begin(), absent_.end(), c), c);
      continue;
    }
    auto at = std::find_if(extra.sources.begin(), extra.sources.end(),
                           [&](const std::unique_ptr<Source>& s) { return s->face == face->id; });
    if (at == extra.sources.end()) {
      extra.sources.push_back(std::make_unique<Source>());
      extra.sources.back()->face = face->id;
      at = extra.sources.end() - 1;
    }
    Source& source = **at;
    source.letters.insert(std::upper_bound(source.letters.begin(), source.letters.end(), c), c);
    extra.baked.insert(std::upper_bound(extra.baked.begin(), extra.baked.end(), c), c);
    if (std::find(grown.begin(), grown.end(), &source) == grown.end()) grown.push_back(&source);
  }
  extra.wanted.clear();
  const Resource& own = bold ? FontBold() : FontMedium();
  for (Source* source : grown) {
    source->ranges = RangesOf(source->letters);
    if (source->config >= 0) continue;
    const FallbackFace& face = FallbackFaceById(source->face);
    ImFontConfig cfg = FaceConfig(pixels, true);
    cfg.FontData = const_cast<unsigned char*>(face.bytes.data());
    cfg.FontDataSize = static_cast<int>(face.bytes.size());
    // Marked as the atlas's so that AddFont takes the mapping as it is
    // rather than copy megabytes; unmarked right after, since the mapping
    // is not the atlas's to free.
    cfg.FontDataOwnedByAtlas = true;
    cfg.FontNo = face.index;
    // At the em size of our own font, whatever the face's line height.
    cfg.SizePixels = FallbackPixels(face, pixels, own.content);
    cfg.GlyphRanges = source->ranges.data();
    cfg.DstFont = font;
    (void)atlas_->AddFont(&cfg);
    atlas_->ConfigData.back().FontDataOwnedByAtlas = false;
    source->config = atlas_->ConfigData.Size - 1;
  }
  for (const std::unique_ptr<Source>& source : extra.sources)
    atlas_->ConfigData[source->config].GlyphRanges = source->ranges.data();
}

void FontBook::NoteAbsent(Extra& extra, const ImFont* font) {
  auto gone = std::remove_if(extra.baked.begin(), extra.baked.end(), [&](ImWchar c) {
    if (font->FindGlyphNoFallback(c) != nullptr) return false;
    absent_.insert(std::upper_bound(absent_.begin(), absent_.end(), c), c);
    return true;
  });
  extra.baked.erase(gone, extra.baked.end());
}

Error FontBook::Bake() {
  if (!Pending()) return Error();
  pending_ = false;
  for (const std::unique_ptr<Face>& face : faces_) {
    const bool grow = face->wanted.any();
    if (!grow && face->extra.wanted.empty() && face->extra.drawn_wanted.empty()) continue;
    face->baked |= face->wanted;
    face->wanted.reset();
    if (face->font == nullptr) {
      AddFace(*face);
      if (face->font == nullptr) return errors::New("build fonts: cannot load Manrope");
    } else if (grow) {
      // The atlas keeps the face and its configuration; only the glyphs it
      // bakes grow.
      SetRanges(*face);
      atlas_->ConfigData[face->text_config].GlyphRanges = face->text_ranges.data();
      if (face->bar_config >= 0) atlas_->ConfigData[face->bar_config].GlyphRanges = face->bar_ranges.data();
      if (face->symbol_config >= 0) atlas_->ConfigData[face->symbol_config].GlyphRanges = face->symbol_ranges.data();
    }
    AddExtras(face->extra, face->font, face->size * pixel_scale_, face->bold);
    AddStandIns(face->extra, face->font, face->size * pixel_scale_, face->bold);
  }
  AddExtras(complete_extra_[0], medium_, kTextSize * pixel_scale_, false);
  AddExtras(complete_extra_[1], bold_, kTextSize * pixel_scale_, true);
  AddStandIns(complete_extra_[0], medium_, kTextSize * pixel_scale_, false);
  AddStandIns(complete_extra_[1], bold_, kTextSize * pixel_scale_, true);
  Error err = icons_.RasterizeWanted(pixel_scale_, atlas_);
  if (Error built = BuildAtlas()) return built;
  // What no fallback face holds is not asked for again.
  NoteAbsent(complete_extra_[0], medium_);
  NoteAbsent(complete_extra_[1], bold_);
  return err ? errors::Wrap(err, "build fonts") : Error();
}

const FontBook* CurrentFontBook() { return g_current; }
void SetCurrentFontBook(const FontBook* book) { g_current = book; }

}  // namespace hollvane::ui
