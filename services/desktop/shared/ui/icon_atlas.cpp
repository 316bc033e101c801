/*
 * Turns icon names into texture coordinates inside ImGui's font atlas, in steps spread over
 * frames. Find answers a draw call from images_, or notes the missing key in wanted_ and returns
 * null. RasterizeWanted later turns the noted keys into alpha masks and reserves a rectangle for
 * each. Paint copies the masks into the texture and fills in their coordinates, and from then on
 * Find returns the image.
 */
#include "services/desktop/shared/ui/icon_atlas.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <cstring>

#include "core/data/adapters/imaging/alpha_masks.h"
#include "core/data/adapters/imaging/svg_raster.h"
#include "hollvane/assets/ui_icon_rasters_assets.h"

namespace hollvane::ui {

Error RasterizeSvg(std::span<const std::byte> svg, int pixels, std::vector<std::uint8_t>* alpha) {
  return adapters::imaging::RasterizeSvg(svg, pixels, alpha);
}

const std::vector<float>& IconAtlas::Edges() {
  static const std::vector<float> edges = {24, 48};
  return edges;
}

const IconImage* IconAtlas::Find(std::string_view name, float canvas_edge) const {
  static const std::set<std::string_view> known(EmbeddedIconNames().begin(), EmbeddedIconNames().end());
  if (known.count(name) == 0) return nullptr;
  float edge = Edges().back();
  // With edges 24 and 48, a canvas edge of 20 picks 24, 30 picks 48, and 60 matches none and keeps
  // the preset 48.
  for (float e : Edges()) {
    if (e >= canvas_edge) {
      edge = e;
      break;
    }
  }
  Key key{std::string(name), edge};
  auto it = images_.find(key);
  if (it != images_.end() && it->second.painted) return &it->second.image;
  // A key that is rasterised but not painted yet, or that failed before, is not queued, so Pending
  // does not stay true because of it.
  if (it == images_.end() && failed_.count(key) == 0) wanted_.insert(std::move(key));
  return nullptr;
}

Error IconAtlas::RasterizeWanted(float pixel_scale, ImFontAtlas* atlas) {
  if (!(pixel_scale > 0) || !std::isfinite(pixel_scale)) return errors::New("rasterize icons: bad pixel scale");
  Error first;
  // The exchange empties wanted_ up front, so a failed icon does not stay pending; the loop goes
  // on past it and only the first error is returned.
  for (const Key& key : std::exchange(wanted_, {})) {
    Raster r;
    // Edge 24 at scale 1.5 gives 36 pixels; a tiny scale still gives 1.
    r.image.pixels = std::max(1, static_cast<int>(std::lround(key.second * pixel_scale)));
    // The build rendered the usual sizes; others (an unusual pixel scale)
    // are rendered here.
    const bool built = adapters::imaging::UnpackAlphaMask(assets::ui_icon_rasters::Find("icon_rasters.bin"),
                                                          key.first, r.image.pixels, &r.alpha);
    Error err = built ? Error() : RasterizeSvg(MaterialIcon(key.first).content, r.image.pixels, &r.alpha);
    if (err) {
      failed_.insert(key);
      if (!first) first = errors::Wrap(err, "icon " + key.first);
      continue;
    }
    r.rect_id = atlas->AddCustomRectRegular(r.image.pixels, r.image.pixels);
    images_.emplace(key, std::move(r));
  }
  return first;
}

void IconAtlas::Paint(ImFontAtlas* atlas) {
  if (images_.empty()) return;
  unsigned char* pixels = nullptr;
  int tex_w = 0, tex_h = 0;
  // The 8-bit coverage texture, which the window uploads as it is.
  atlas->GetTexDataAsAlpha8(&pixels, &tex_w, &tex_h);
  for (auto& [key, r] : images_) {
    const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(r.rect_id);
    for (int y = 0; y < r.image.pixels; ++y) {
      // Copied row by row, because a texture row is tex_w bytes long and a mask row only
      // r.image.pixels.
      std::memcpy(pixels + static_cast<size_t>(rect->Y + y) * tex_w + rect->X,
                  r.alpha.data() + static_cast<size_t>(y) * r.image.pixels, r.image.pixels);
    }
    atlas->CalcCustomRectUV(rect, &r.image.uv0, &r.image.uv1);
    r.painted = true;
  }
}

}  // namespace hollvane::ui
