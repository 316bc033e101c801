/*
 * Loads the drawing twice through libvips, once for its natural size and once at the scale that
 * fits the requested square, then copies the alpha band of the second rendering into the mask. A
 * failure at any step returns an Error before the mask is touched.
 */
#include "core/data/adapters/imaging/svg_raster.h"

#include <algorithm>
#include <cstring>

#include "core/data/adapters/imaging/vips_setup.h"

namespace hollvane::adapters::imaging {
namespace {

std::string SvgVipsMessage(const Vips& vips) {
  // The text is copied out before the clear, which empties the buffer it came from.
  std::string msg = vips.vips_error_buffer();
  vips.vips_error_clear();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  return msg.empty() ? "unknown libvips error" : msg;
}

// Holds one reference and drops it on every return path; a load that failed leaves the pointer
// null.
struct SvgImageRef {
  VipsImage* image = nullptr;
  ~SvgImageRef() {
    if (image) g_object_unref(image);
  }
};

}  // namespace

Error RasterizeSvg(std::span<const std::byte> svg, int pixels, std::vector<std::uint8_t>* alpha) {
  if (pixels <= 0) return errors::New("rasterize icon: size must be positive");
  if (svg.empty()) return errors::New("rasterize icon: no SVG data");
  const Vips* started = StartVips();
  if (started == nullptr) return errors::New("rasterize icon: libvips could not be started");
  const Vips& vips = *started;

  // Read the drawing's own size first, so the scale lands on exact pixels.
  SvgImageRef probe;
  if (vips.vips_svgload_buffer(const_cast<std::byte*>(svg.data()), svg.size(), &probe.image, nullptr) != 0) {
    return errors::New("rasterize icon: " + SvgVipsMessage(vips));
  }
  const int natural = std::max(vips.vips_image_get_width(probe.image), vips.vips_image_get_height(probe.image));
  if (natural <= 0) return errors::New("rasterize icon: empty drawing");

  SvgImageRef img;
  // A 24 x 12 drawing at 48 pixels gives a scale of 2 and a 48 x 24 rendering, placed 12 rows
  // down.
  const double scale = static_cast<double>(pixels) / natural;
  if (vips.vips_svgload_buffer(const_cast<std::byte*>(svg.data()), svg.size(), &img.image, "scale", scale, nullptr) != 0) {
    return errors::New("rasterize icon: " + SvgVipsMessage(vips));
  }
  // Taking band 3 as alpha and copying one byte a pixel both depend on this layout.
  if (vips.vips_image_get_bands(img.image) != 4 || vips.vips_image_get_format(img.image) != VIPS_FORMAT_UCHAR) {
    return errors::New("rasterize icon: unexpected pixel layout");
  }
  SvgImageRef band;
  if (vips.vips_extract_band(img.image, &band.image, 3, nullptr) != 0) {
    return errors::New("rasterize icon: " + SvgVipsMessage(vips));
  }
  size_t size = 0;
  // libvips computes pixels on demand, so the SVG bytes must still be alive here. The returned
  // block belongs to the caller and is released with g_free.
  void* mem = vips.vips_image_write_to_memory(band.image, &size);
  if (mem == nullptr) return errors::New("rasterize icon: " + SvgVipsMessage(vips));
  const int w = vips.vips_image_get_width(band.image);
  const int h = vips.vips_image_get_height(band.image);
  // Paint the rendering centred on a square of the asked size; the set's
  // drawings are square, so this only absorbs rounding.
  alpha->assign(static_cast<size_t>(pixels) * pixels, 0);
  // A rendering 49 wide for 48 pixels gives offset 0, and the bounds tests below drop its last
  // column.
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

}  // namespace hollvane::adapters::imaging
