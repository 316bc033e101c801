// The embedded icons rasterised into the font atlas as white shapes whose
// alpha is the icon's coverage, so a draw call tints them with any colour
// (the vertex colour multiplies the white).
//
// An icon is rasterised when a frame first asks for it, at the edge it is
// drawn at (one of a few), and kept: the atlas is rebuilt as new glyphs and
// icons come, and its icons are painted in again from the kept images.
// UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>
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
  // The edges (canvas units) icons are rasterised at, ascending.
  static const std::vector<float>& Edges();

  // The sharpest image for drawing `name` at `canvas_edge` units: of the
  // smallest edge at least that large, else the largest. Null for an
  // unknown name, and while the image is not in the atlas yet: then it is
  // asked for (Pending).
  const IconImage* Find(std::string_view name, float canvas_edge) const;
  // Whether images were asked for that the atlas does not hold yet.
  bool Pending() const { return !wanted_.empty(); }
  // Rasterises the images asked for at their edges times `pixel_scale` and
  // reserves their rectangles; call before the atlas is built. An image that
  // cannot be rendered is not asked for again, and fails the call.
  [[nodiscard]] Error RasterizeWanted(float pixel_scale, ImFontAtlas* atlas);
  // Copies every rasterised image into the built atlas and records its
  // coordinates.
  void Paint(ImFontAtlas* atlas);
  // Images rasterised so far.
  int Count() const { return static_cast<int>(images_.size()); }

 private:
  struct Raster {
    IconImage image;
    std::vector<std::uint8_t> alpha;  // pixels * pixels, kept for the next build
    int rect_id = -1;
    bool painted = false;
  };
  using Key = std::pair<std::string, float>;  // name, canvas edge
  std::map<Key, Raster, std::less<>> images_;
  mutable std::set<Key, std::less<>> wanted_;
  std::set<Key, std::less<>> failed_;
};

// Renders one SVG into an alpha mask of `pixels` x `pixels`.
[[nodiscard]] Error RasterizeSvg(std::span<const std::byte> svg, int pixels, std::vector<std::uint8_t>* alpha);

}  // namespace hollvane::ui
