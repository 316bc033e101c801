#include "services/desktop/shared/ui/icon_atlas.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <cstring>

#include <vips/vips.h>

#include "core/data/adapters/imaging/vips_setup.h"

namespace hollvane::ui {
namespace {

std::string VipsMessage() {
  std::string msg = vips_error_buffer();
  vips_error_clear();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return msg.empty() ? "unknown libvips error" : msg;
}

struct VipsRef {
  VipsImage* image = nullptr;
  ~VipsRef() {
    if (image) g_object_unref(image);
  }
};

}  // namespace

Error RasterizeSvg(std::span<const std::byte> svg, int pixels, std::vector<std::uint8_t>* alpha) {
  if (pixels <= 0) return errors::New("rasterize icon: size must be positive");
  if (svg.empty()) return errors::New("rasterize icon: no SVG data");
  if (!adapters::imaging::StartVips()) return errors::New("rasterize icon: start libvips: " + VipsMessage());

  // Read the drawing's own size first, so the scale lands on exact pixels.
  VipsRef probe;
  if (vips_svgload_buffer(const_cast<std::byte*>(svg.data()), svg.size(), &probe.image, nullptr) != 0) {
    return errors::New("rasterize icon: " + VipsMessage());
  }
  const int natural = std::max(vips_image_get_width(probe.image), vips_image_get_height(probe.image));
  if (natural <= 0) return errors::New("rasterize icon: empty drawing");

  VipsRef img;
  const double scale = static_cast<double>(pixels) / natural;
  if (vips_svgload_buffer(const_cast<std::byte*>(svg.data()), svg.size(), &img.image, "scale", scale, nullptr) != 0) {
    return errors::New("rasterize icon: " + VipsMessage());
  }
  if (vips_image_get_bands(img.image) != 4 || vips_image_get_format(img.image) != VIPS_FORMAT_UCHAR) {
    return errors::New("rasterize icon: unexpected pixel layout");
  }
  VipsRef band;
  if (vips_extract_band(img.image, &band.image, 3, nullptr) != 0) {
    return errors::New("rasterize icon: " + VipsMessage());
  }
  size_t size = 0;
  void* mem = vips_image_write_to_memory(band.image, &size);
  if (mem == nullptr) return errors::New("rasterize icon: " + VipsMessage());
  const int w = vips_image_get_width(band.image);
  const int h = vips_image_get_height(band.image);
  // Paint the rendering centred on a square of the asked size; the set's
  // drawings are square, so this only absorbs rounding.
  alpha->assign(static_cast<size_t>(pixels) * pixels, 0);
  const int ox = (pixels - w) / 2, oy = (pixels - h) / 2;
  const auto* src = static_cast<const std::uint8_t*>(mem);
  for (int y = 0; y < h; ++y) {
    const int dy = y + oy;
    if (dy < 0 || dy >= pixels) continue;
    for (int x = 0; x < w; ++x) {
      const int dx = x + ox;
      if (dx < 0 || dx >= pixels) continue;
      (*alpha)[static_cast<size_t>(dy) * pixels + dx] = src[static_cast<size_t>(y) * w + x];
    }
  }
  g_free(mem);
  return {};
}

const std::vector<float>& IconAtlas::Edges() {
  static const std::vector<float> edges = {24, 48};
  return edges;
}

const IconImage* IconAtlas::Find(std::string_view name, float canvas_edge) const {
  static const std::set<std::string_view> known(EmbeddedIconNames().begin(), EmbeddedIconNames().end());
  if (known.count(name) == 0) return nullptr;
  float edge = Edges().back();
  for (float e : Edges()) {
    if (e >= canvas_edge) {
      edge = e;
      break;
    }
  }
  Key key{std::string(name), edge};
  auto it = images_.find(key);
  if (it != images_.end() && it->second.painted) return &it->second.image;
  if (it == images_.end() && failed_.count(key) == 0) wanted_.insert(std::move(key));
  return nullptr;
}

Error IconAtlas::RasterizeWanted(float pixel_scale, ImFontAtlas* atlas) {
  if (!(pixel_scale > 0) || !std::isfinite(pixel_scale)) return errors::New("rasterize icons: bad pixel scale");
  Error first;
  for (const Key& key : std::exchange(wanted_, {})) {
    Raster r;
    r.image.pixels = std::max(1, static_cast<int>(std::lround(key.second * pixel_scale)));
    if (Error err = RasterizeSvg(MaterialIcon(key.first).content, r.image.pixels, &r.alpha)) {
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
      std::memcpy(pixels + static_cast<size_t>(rect->Y + y) * tex_w + rect->X,
                  r.alpha.data() + static_cast<size_t>(y) * r.image.pixels, r.image.pixels);
    }
    atlas->CalcCustomRectUV(rect, &r.image.uv0, &r.image.uv1);
    r.painted = true;
  }
}

}  // namespace hollvane::ui
