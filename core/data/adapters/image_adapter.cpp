#include "core/data/adapters/image_adapter.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "core/data/adapters/imaging/exif_orientation.h"
#include "core/data/adapters/imaging/image_format.h"

namespace hollvane::adapters {
namespace {

using imaging::ImageFormat;
using vips::VImage;

// libvips is set up once per process; its operations are thread-safe after
// that. The operation cache is switched off: calls on photos are never
// repeated, and a cached operation would keep the caller's buffer (which
// the blob below does not own) and decoded pixels alive after the call.
bool VipsReady() {
  static const bool ready = [] {
    if (VIPS_INIT("hollvane") != 0) return false;
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    return true;
  }();
  return ready;
}

// The caller's bytes as a libvips blob, without copying; valid while `data`
// lives, which is the whole of one adapter call.
class Blob {
 public:
  explicit Blob(std::span<const std::uint8_t> data) : blob_(vips_blob_new(nullptr, data.data(), data.size())) {}
  ~Blob() { vips_area_unref(VIPS_AREA(blob_)); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  VipsBlob* get() const { return blob_; }

 private:
  VipsBlob* blob_;
};

// Opens the image lazily: only the header is read here; pixels are decoded
// when a later step asks for them, streaming from top to bottom. Loaders
// fail on truncated or corrupt data instead of filling in grey.
VImage Open(ImageFormat format, const Blob& blob, int jpeg_shrink = 1) {
  vips::VOption* options =
      VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
  switch (format) {
    case ImageFormat::kJpeg:
      return VImage::jpegload_buffer(blob.get(), options->set("shrink", jpeg_shrink));
    case ImageFormat::kPng:
      return VImage::pngload_buffer(blob.get(), options);
    case ImageFormat::kTiff:
      return VImage::tiffload_buffer(blob.get(), options);
    case ImageFormat::kGif:
      return VImage::gifload_buffer(blob.get(), options);
    case ImageFormat::kBmp:
    case ImageFormat::kIco:
      return VImage::magickload_buffer(blob.get(), options);
    case ImageFormat::kUnknown:
      break;
  }
  delete options;
  throw vips::VError("unrecognised image format");
}

bool SizeAcceptable(const VImage& image) {
  const std::int64_t w = image.width(), h = image.height();
  return w > 0 && h > 0 && w * h <= ImageAdapter::kMaxPixels;
}

// 8-bit sRGB, with alpha when the source has one: grey, 16-bit, CMYK and
// palette images all come out the same way.
VImage ToSrgb8(VImage image) {
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR) {
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  if (image.bands() > 4) image = image.extract_band(0, VImage::option()->set("n", 4));
  return image;
}

VImage ToRgba8(VImage image) {
  image = ToSrgb8(std::move(image));
  if (image.bands() == 3) image = image.bandjoin_const({255});
  return image;
}

// Thumbnails have no alpha: transparent parts come out black.
VImage ToRgb8(VImage image) {
  image = ToSrgb8(std::move(image));
  if (image.has_alpha()) image = image.flatten();
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  return image;
}

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

VImage ApplyOrientation(const VImage& image, int orientation) {
  switch (orientation) {
    case 2: return image.flip(VIPS_DIRECTION_HORIZONTAL);
    case 3: return image.rot(VIPS_ANGLE_D180);
    case 4: return image.flip(VIPS_DIRECTION_VERTICAL);
    case 5: return image.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL);
    case 6: return image.rot(VIPS_ANGLE_D90);
    case 7: return image.rot(VIPS_ANGLE_D270).flip(VIPS_DIRECTION_HORIZONTAL);
    case 8: return image.rot(VIPS_ANGLE_D270);
    default: return image;
  }
}

// The thumbnail's size for an (oriented) w x h image: the longer side scaled
// to `size`, products truncated toward zero, never enlarged.
ImageSize ThumbnailSize(int w, int h, int size) {
  const double s = static_cast<double>(size) / std::max(w, h);
  if (s >= 1) return {w, h};
  return {std::max(1, static_cast<int>(w * s)), std::max(1, static_cast<int>(h * s))};
}

// A JPEG can be decoded at 1/2, 1/4 or 1/8 of its size at a fraction of the
// cost. Leave at least a factor of two for the Lanczos step so the result
// keeps its quality.
int JpegShrinkFor(double reduction) {
  if (reduction >= 16) return 8;
  if (reduction >= 8) return 4;
  if (reduction >= 4) return 2;
  return 1;
}

std::vector<std::uint8_t> EncodeJpeg(const VImage& image) {
  VipsBlob* blob = image.jpegsave_buffer(VImage::option()
                                             ->set("Q", 82)
                                             ->set("interlace", false)
                                             ->set("optimize_coding", false)
                                             ->set("strip", true));
  size_t length = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(vips_blob_get(blob, &length));
  std::vector<std::uint8_t> out(bytes, bytes + length);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

std::optional<std::vector<std::uint8_t>> MakeThumbnail(ImageFormat format, std::span<const std::uint8_t> data,
                                                       int size) {
  Blob blob(data);
  VImage header = Open(format, blob);
  if (!SizeAcceptable(header)) return std::nullopt;
  const int orientation = format == ImageFormat::kJpeg ? imaging::ExifOrientation(data) : 1;
  const bool swap = SwapsSides(orientation);
  const int w = header.width(), h = header.height();
  ImageSize target = swap ? ThumbnailSize(h, w, size) : ThumbnailSize(w, h, size);
  if (swap) std::swap(target.Width, target.Height);  // back to the stored raster's sides

  VImage image = header;
  if (format == ImageFormat::kJpeg) {
    const int shrink = JpegShrinkFor(std::min(static_cast<double>(w) / target.Width,
                                              static_cast<double>(h) / target.Height));
    if (shrink > 1) image = Open(format, blob, shrink);
  }
  image = ToRgb8(image);
  if (image.width() != target.Width || image.height() != target.Height) {
    image = image.reduce(static_cast<double>(image.width()) / target.Width,
                         static_cast<double>(image.height()) / target.Height,
                         VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
  }
  if (image.width() != target.Width || image.height() != target.Height) return std::nullopt;
  // The small result is made in memory first: turning it reads it out of order.
  if (orientation != 1) image = ApplyOrientation(image.copy_memory(), orientation);
  return EncodeJpeg(image);
}

std::optional<Image> DecodeWhole(ImageFormat format, std::span<const std::uint8_t> data) {
  Blob blob(data);
  VImage header = Open(format, blob);
  if (!SizeAcceptable(header)) return std::nullopt;
  VImage rgba = ToRgba8(header);
  if (rgba.bands() != 4 || rgba.width() != header.width() || rgba.height() != header.height()) {
    return std::nullopt;
  }
  // Writing into an image wrapped around our own buffer would turn decode
  // errors into warnings; the memory sink reports them.
  size_t length = 0;
  std::unique_ptr<void, decltype(&g_free)> pixels(rgba.write_to_memory(&length), &g_free);
  Image out;
  out.Width = rgba.width();
  out.Height = rgba.height();
  if (length != static_cast<size_t>(out.Width) * out.Height * 4) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(pixels.get());
  out.Pix.assign(bytes, bytes + length);
  return out;
}

// The whole of a w x h raster when the rectangle is empty; otherwise the
// rectangle clamped to it (at least one pixel).
imaging::PixelRect ClampRegion(imaging::PixelRect r, double w, double h) {
  if (r.W <= 0 || r.H <= 0) return {0, 0, w, h};
  const double x0 = std::clamp(r.X, 0.0, w - 1), y0 = std::clamp(r.Y, 0.0, h - 1);
  const double x1 = std::clamp(r.X + r.W, x0 + 1, w), y1 = std::clamp(r.Y + r.H, y0 + 1, h);
  return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<DisplayImage> DecodeForDisplay(ImageFormat format, std::span<const std::uint8_t> data,
                                             const DisplayRequest& request) {
  Blob blob(data);
  VImage header = Open(format, blob);
  if (!SizeAcceptable(header)) return std::nullopt;
  const int orientation = format == ImageFormat::kJpeg ? imaging::ExifOrientation(data) : 1;
  const double sw = header.width(), sh = header.height();
  const bool swap = SwapsSides(orientation);
  const double uw = swap ? sh : sw, uh = swap ? sw : sh;
  // The region in upright pixels, then the same pixels of the stored raster.
  const imaging::PixelRect upright =
      ClampRegion({static_cast<double>(request.RegionX), static_cast<double>(request.RegionY),
                   static_cast<double>(request.RegionW), static_cast<double>(request.RegionH)},
                  uw, uh);
  const imaging::PixelRect stored =
      imaging::OrientRect(upright, uw, uh, imaging::InverseOrientation(orientation));
  double scale = 1;
  if (request.MaxWidth > 0) scale = std::min(scale, request.MaxWidth / upright.W);
  if (request.MaxHeight > 0) scale = std::min(scale, request.MaxHeight / upright.H);
  const int out_w = std::max(1, static_cast<int>(std::lround(stored.W * scale)));
  const int out_h = std::max(1, static_cast<int>(std::lround(stored.H * scale)));

  VImage image = header;
  const bool whole = upright.X == 0 && upright.Y == 0 && upright.W == uw && upright.H == uh;
  if (whole && format == ImageFormat::kJpeg && scale < 1) {
    // libvips' own thumbnail path: shrink-on-load and one resampling step,
    // the fastest way to a screen-sized picture. Turning is done below, on
    // the small result.
    image = VImage::thumbnail_buffer(blob.get(), out_w, VImage::option()
                                                            ->set("height", out_h)
                                                            ->set("size", VIPS_SIZE_DOWN)
                                                            ->set("no_rotate", true));
  } else if (format == ImageFormat::kJpeg) {
    const double reduction = 1 / scale;
    const int shrink = reduction >= 8 ? 8 : reduction >= 4 ? 4 : reduction >= 2 ? 2 : 1;
    if (shrink > 1) image = Open(format, blob, shrink);
  }
  // The shrunk raster's pixels per stored pixel (libvips rounds its size up).
  const double kx = image.width() / sw, ky = image.height() / sh;
  const int left = std::clamp(static_cast<int>(std::floor(stored.X * kx)), 0, image.width() - 1);
  const int top = std::clamp(static_cast<int>(std::floor(stored.Y * ky)), 0, image.height() - 1);
  const int right = std::clamp(static_cast<int>(std::ceil((stored.X + stored.W) * kx)), left + 1, image.width());
  const int bottom = std::clamp(static_cast<int>(std::ceil((stored.Y + stored.H) * ky)), top + 1, image.height());
  if (left != 0 || top != 0 || right != image.width() || bottom != image.height()) {
    image = image.extract_area(left, top, right - left, bottom - top);
  }
  image = ToRgba8(image);
  if (image.width() > out_w || image.height() > out_h) {
    image = image.reduce(static_cast<double>(image.width()) / std::min(out_w, image.width()),
                         static_cast<double>(image.height()) / std::min(out_h, image.height()),
                         VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
  }
  if (orientation != 1) image = ApplyOrientation(image.copy_memory(), orientation);
  if (image.bands() != 4) return std::nullopt;
  size_t length = 0;
  std::unique_ptr<void, decltype(&g_free)> pixels(image.write_to_memory(&length), &g_free);
  DisplayImage out;
  out.Pixels.Width = image.width();
  out.Pixels.Height = image.height();
  if (length != static_cast<size_t>(out.Pixels.Width) * out.Pixels.Height * 4) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(pixels.get());
  out.Pixels.Pix.assign(bytes, bytes + length);
  out.Orientation = orientation;
  out.StoredWidth = header.width();
  out.StoredHeight = header.height();
  out.RegionX = static_cast<int>(upright.X);
  out.RegionY = static_cast<int>(upright.Y);
  out.RegionW = static_cast<int>(std::lround(upright.W));
  out.RegionH = static_cast<int>(std::lround(upright.H));
  return out;
}

// Runs one adapter call, turning every failure into the empty result.
//
// libvips 8.14 does not always fail a pipeline whose loader hits an error
// part-way through the pixels: its tile caches black out the failed tile,
// stop the computation and report success, with the error only in the
// process-wide error log. Calls therefore run one at a time, and an entry
// in that log fails the call. libvips still spreads each call over its own
// worker threads.
std::mutex call_mu;

template <class F>
auto Guarded(F&& step) -> decltype(step()) {
  std::lock_guard<std::mutex> lock(call_mu);
  vips_error_clear();
  try {
    auto result = step();
    if (vips_error_buffer()[0] != '\0') result = std::nullopt;
    vips_error_clear();
    return result;
  } catch (const std::exception&) {
    // vips::VError, or std::bad_alloc for a raster too big for this machine.
    vips_error_clear();
    return std::nullopt;
  }
}

}  // namespace

std::optional<DisplayImage> ImageAdapter::DecodeDisplay(std::span<const std::uint8_t> data,
                                                        const DisplayRequest& request) const {
  const ImageFormat format = imaging::SniffImageFormat(data);
  if (format == ImageFormat::kUnknown || !VipsReady()) return std::nullopt;
  return Guarded([&] { return DecodeForDisplay(format, data, request); });
}

std::optional<Image> ScaleCubic(const Image& src, int w, int h) {
  if (src.Empty() || w < 1 || h < 1 || src.Pix.size() != static_cast<size_t>(src.Width) * src.Height * 4) {
    return std::nullopt;
  }
  if (!VipsReady()) return std::nullopt;
  return Guarded([&]() -> std::optional<Image> {
    VImage in = VImage::new_from_memory(const_cast<std::uint8_t*>(src.Pix.data()), src.Pix.size(), src.Width,
                                        src.Height, 4, VIPS_FORMAT_UCHAR);
    VImage out = in.resize(static_cast<double>(w) / src.Width,
                           VImage::option()
                               ->set("vscale", static_cast<double>(h) / src.Height)
                               ->set("kernel", VIPS_KERNEL_CUBIC));
    if (out.width() != w || out.height() != h) {
      out = out.embed(0, 0, w, h, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    out = out.cast(VIPS_FORMAT_UCHAR);
    size_t length = 0;
    std::unique_ptr<void, decltype(&g_free)> pixels(out.write_to_memory(&length), &g_free);
    if (length != static_cast<size_t>(w) * h * 4) return std::nullopt;
    Image result;
    result.Width = w;
    result.Height = h;
    const auto* bytes = static_cast<const std::uint8_t*>(pixels.get());
    result.Pix.assign(bytes, bytes + length);
    return result;
  });
}

std::optional<ImageSize> ImageAdapter::Dimensions(std::span<const std::uint8_t> data) const {
  const ImageFormat format = imaging::SniffImageFormat(data);
  if (format == ImageFormat::kUnknown || !VipsReady()) return std::nullopt;
  return Guarded([&]() -> std::optional<ImageSize> {
    Blob blob(data);
    VImage header = Open(format, blob);
    if (header.width() <= 0 || header.height() <= 0) return std::nullopt;
    return ImageSize{header.width(), header.height()};
  });
}

std::optional<Image> ImageAdapter::Decode(std::span<const std::uint8_t> data) const {
  const ImageFormat format = imaging::SniffImageFormat(data);
  if (format == ImageFormat::kUnknown || !VipsReady()) return std::nullopt;
  return Guarded([&] { return DecodeWhole(format, data); });
}

std::optional<std::vector<std::uint8_t>> ImageAdapter::ThumbnailJPEG(std::span<const std::uint8_t> data,
                                                                     int size) const {
  const ImageFormat format = imaging::SniffImageFormat(data);
  if (format == ImageFormat::kUnknown || !VipsReady()) return std::nullopt;
  return Guarded([&] { return MakeThumbnail(format, data, size); });
}

}  // namespace hollvane::adapters
