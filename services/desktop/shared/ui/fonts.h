// FontBook: the program's fonts baked into a Dear ImGui atlas per size and
// weight (Manrope Medium and Bold with Latin and Cyrillic, the symbol font
// merged in for glyphs Manrope lacks), plus the icon images.
//
// Built once on the UI thread before the atlas texture is made; the book
// and its fonts are read-only afterwards and live as long as the atlas.
// Sizes are canvas units; fonts are baked at size times the pixel scale.
#pragma once

#include <memory>
#include <vector>

#include <imgui.h>

#include "core/lib/result.h"
#include "services/desktop/shared/ui/icon_atlas.h"
#include "services/desktop/shared/ui/theme.h"

namespace hollvane::ui {

class FontBook {
 public:
  // Adds every font and icon to `atlas` (which must be empty), builds it and
  // paints the icons in. The first font added (medium, text size) becomes the
  // atlas's default font.
  static Result<std::unique_ptr<FontBook>> Build(ImFontAtlas* atlas, float pixel_scale = 1);

  // The baked font for drawing at `size` in that weight: the smallest baked
  // size at least `size`, else the largest. Drawing at `size` then scales it.
  ImFont* Get(float size, bool bold) const;
  // By the theme's font resource for a style, as widgets ask for it.
  ImFont* ForStyle(TextStyle style, float size) const;
  ImFont* Monospace() const { return mono_; }
  float PixelScale() const { return pixel_scale_; }
  const IconAtlas& Icons() const { return icons_; }
  static const std::vector<float>& BakedSizes();

 private:
  FontBook() = default;
  struct Baked {
    float size;
    ImFont* medium;
    ImFont* bold;
  };
  float pixel_scale_ = 1;
  std::vector<Baked> baked_;  // ascending by size
  ImFont* mono_ = nullptr;
  IconAtlas icons_;
};

// The font book text helpers measure and draw with. The window host sets it
// (tests set their own); null until then. UI thread.
const FontBook* CurrentFontBook();
void SetCurrentFontBook(const FontBook* book);

}  // namespace hollvane::ui
