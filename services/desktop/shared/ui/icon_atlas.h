// The embedded icons rasterised into the font atlas as white shapes whose
// alpha is the icon's coverage, so a draw call tints them with any colour
// (the vertex colour multiplies the white).
//
// Built once on the UI thread before the atlas texture is made; read-only
// afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "core/lib/error.h"
#include "services/desktop/shared/ui/resources.h"

namespace hollvane::ui {

struct IconImage {
  int pixels = 0;  // edge length in device pixels
  ImVec2 uv0, uv1;
};

class IconAtlas {
 public:
  // Rasterises every embedded icon at each edge length (canvas units) times
  // `pixel_scale`. Fails when an SVG cannot be rendered.
  [[nodiscard]] Error Rasterize(float pixel_scale, std::vector<float> edges = {24, 48});
  // Reserves one atlas rectangle per rasterised image; call before Build.
  void Reserve(ImFontAtlas* atlas);
  // Copies the images into the built atlas and records their coordinates.
  void Paint(ImFontAtlas* atlas);

  // The sharpest image for drawing `name` at `canvas_edge` units: the
  // smallest rasterised one at least that large, else the largest; null for
  // an unknown name.
  const IconImage* Find(std::string_view name, float canvas_edge) const;
  int Count() const { return static_cast<int>(images_.size()); }

 private:
  struct Raster {
    std::string name;
    float canvas_edge = 0;
    IconImage image;
    std::vector<std::uint8_t> alpha;  // pixels * pixels, dropped after Paint
    int rect_id = -1;
  };
  float pixel_scale_ = 1;
  std::vector<Raster> images_;                          // grouped by name, edges ascending
  std::map<std::string, std::vector<size_t>, std::less<>> by_name_;
};

// Renders one SVG into an alpha mask of `pixels` x `pixels`.
[[nodiscard]] Error RasterizeSvg(std::span<const std::byte> svg, int pixels, std::vector<std::uint8_t>* alpha);

}  // namespace hollvane::ui
