// FontBook: the program's fonts in a Dear ImGui atlas per size and weight
// (Manrope Medium and Bold with Latin, Greek and Cyrillic, the symbol font merged in
// for glyphs Manrope lacks, Noto Sans's vertical bar, which Manrope draws
// like an "l"), plus the icon images. Letters none of them has (a name in
// Arabic, Hindi or Chinese, a symbol) come from the fallback faces
// (fallback_fonts.h), baked like the rest when first drawn; so do the
// glyphs of stand-ins (stand_ins.h: letters beyond 16 bits, glyphs of
// shaped runs), which the book paints into the atlas itself.
//
// Only what is drawn is baked. The two faces at the text size hold every
// glyph of the program's ranges from the start (ImGui's own widgets draw
// with the medium one). A face of another size gets its glyphs, in blocks of
// 32 characters, and the atlas its icons, when a frame first draws them:
// that frame draws with stand-ins and asks for them (Pending), the owner
// bakes them between frames (Bake, then uploads the atlas) and draws the
// frame again before showing it. Text is always measured with the complete
// faces: glyph advances scale exactly with the size, so a measurement never
// depends on what has been baked yet.
//
// UI thread only. The faces (ImFont pointers) live as long as the book and
// keep their addresses across bakes.
// Sizes are canvas units; fonts are baked at size times the pixel scale.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/lib/result.h"
#include "services/desktop/shared/ui/icon_atlas.h"
#include "services/desktop/shared/ui/theme.h"

namespace hollvane::ui {

class FontBook {
 public:
  // Adds the complete faces and the monospace face to `atlas` (cleared
  // first) and builds it. The medium complete face is the atlas's first.
  static Result<std::unique_ptr<FontBook>> Build(ImFontAtlas* atlas, float pixel_scale = 1);

  // The face for drawing `text` at `size` in that weight: the face of the
  // smallest baked size at least `size` (else the largest) when it holds
  // every glyph of the text; otherwise the complete face of that weight,
  // and the missing glyphs are asked for.
  ImFont* ForText(float size, bool bold, std::string_view text) const;
  // The face that measures text of that weight at any size.
  ImFont* Measure(bool bold) const { return bold ? bold_ : medium_; }
  // The face of that size with what it holds so far; the complete face of
  // that weight while it holds nothing yet.
  ImFont* Get(float size, bool bold) const;
  // By the theme's font resource for a style, as widgets ask for it.
  ImFont* ForStyle(TextStyle style, float size) const;
  ImFont* Monospace() const { return mono_; }
  float PixelScale() const { return pixel_scale_; }
  const IconAtlas& Icons() const { return icons_; }
  static const std::vector<float>& BakedSizes();

  // Letters from the fallback faces baked into the face of the text size in
  // that weight so far (the most a weight takes is kMaxExtra).
  size_t FallbackLetters(bool bold) const { return complete_extra_[bold ? 1 : 0].baked.size(); }
  static constexpr size_t kMaxExtra = 2048;

  // Whether glyphs or icons were asked for that the atlas does not hold.
  bool Pending() const { return pending_ || icons_.Pending(); }
  // Rebuilds the atlas with everything asked for so far and paints the
  // icons in; the caller then uploads it (its pixels are in the atlas until
  // ClearTexData). Call between frames. On failure the atlas holds at least
  // the complete faces and nothing is asked for again.
  [[nodiscard]] Error Bake();

 private:
  FontBook() = default;
  static constexpr int kBlock = 32;  // characters per block of glyphs
  // The letters one fallback face gives a face of ours.
  struct Source {
    int face = 0;    // FallbackFaceById
    int config = -1;  // its entry in the atlas's ConfigData
    std::vector<ImWchar> letters;  // sorted, no repeats
    std::vector<ImWchar> ranges;   // the letters, as the atlas reads them
  };
  // Letters of a face from the fallback faces, one by one (a name's letters
  // lie anywhere in tens of thousands).
  struct Extra {
    std::vector<ImWchar> baked, wanted;  // sorted, no repeats
    std::vector<std::unique_ptr<Source>> sources;  // in the order first needed
    std::vector<ImWchar> drawn, drawn_wanted;  // stand-ins, sorted
  };
  // A stand-in's glyph, packed into the atlas and painted in after each build.
  struct Painted {
    int rect = -1;  // its custom rectangle in the atlas
    std::vector<unsigned char> alpha;
    int width = 0, height = 0;
  };
  struct Face {
    float size = 0;
    bool bold = false;
    ImFont* font = nullptr;  // null until its first bake
    int text_config = -1, bar_config = -1, symbol_config = -1;  // its entries in the atlas's ConfigData
    std::bitset<0x10000 / kBlock> baked, wanted;
    std::vector<ImWchar> text_ranges, bar_ranges, symbol_ranges;  // what the atlas bakes for it
    Extra extra;
  };
  Face* FaceFor(float size, bool bold) const;
  void AddFace(Face& face);
  void SetRanges(Face& face);
  void WantExtra(Extra& extra, ImWchar c) const;
  void WantDrawn(Extra& extra, ImWchar c) const;
  void AddStandIns(Extra& extra, ImFont* font, float pixels, bool bold);
  void PaintStandIns();
  void AddExtras(Extra& extra, ImFont* font, float pixels, bool bold);
  void NoteAbsent(Extra& extra, const ImFont* font);
  Error BuildAtlas();

  ImFontAtlas* atlas_ = nullptr;
  float pixel_scale_ = 1;
  ImFont* medium_ = nullptr;  // complete faces at the text size
  ImFont* bold_ = nullptr;
  ImFont* mono_ = nullptr;
  mutable std::vector<std::unique_ptr<Face>> faces_;  // other sizes, as first asked for
  mutable Extra complete_extra_[2];  // of medium_ and bold_
  mutable std::vector<ImWchar> absent_;  // sorted: letters no face has, not asked for again
  std::vector<Painted> painted_;
  mutable bool pending_ = false;
  IconAtlas icons_;
};

// The font book text helpers measure and draw with. The window host sets it
// (tests set their own); null until then. UI thread.
const FontBook* CurrentFontBook();
void SetCurrentFontBook(const FontBook* book);

}  // namespace hollvane::ui
