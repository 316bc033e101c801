#include "core/data/adapters/image_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/data/adapters/imaging/bitmap_header.h"
#include "core/data/adapters/imaging/byte_window.h"
#include "core/data/adapters/imaging/exif_orientation.h"
#include "core/data/adapters/imaging/image_format.h"
#include "core/data/adapters/imaging/vips_setup.h"

namespace hollvane::adapters {
namespace {

using imaging::ImageFormat;
using imaging::Vips;

// A window on the data: its bytes, or its file read by position.
imaging::ByteWindow WindowOn(const ImageData& data) {
  return data.IsFile() ? imaging::ByteWindow(data.Descriptor()) : imaging::ByteWindow(data.Bytes());
}

// The leading bytes that tell a format apart.
constexpr size_t kSniffBytes = 12;

ImageFormat FormatOf(const ImageData& data) {
  imaging::ByteWindow window = WindowOn(data);
  return imaging::SniffImageFormat(window.At(0, kSniffBytes));
}

// BMP and ICO go to ImageMagick, which reads far more than it needs to
// report a size and allocates for whatever a header declares. Their own
// headers are read here first: ImageMagick sees only data that declares a
// raster within the pixel limit.
bool DeclaredWithinLimit(ImageFormat format, imaging::ByteWindow& window) {
  std::optional<imaging::DeclaredRaster> declared;
  if (format == ImageFormat::kBmp) declared = imaging::BmpDeclared(window);
  else if (format == ImageFormat::kIco) declared = imaging::IcoDeclared(window);
  else return true;
  return declared && declared->Pixels <= ImageAdapter::kMaxPixels;
}

// The format of `data` when libvips can be given it, else kUnknown. A file
// is read only as far as the headers looked at here: data of no known
// format (a file of zeros, whatever its size) is refused from its first
// bytes.
ImageFormat Admit(const ImageData& data) {
  imaging::ByteWindow window = WindowOn(data);
  const ImageFormat format = imaging::SniffImageFormat(window.At(0, kSniffBytes));
  if (format == ImageFormat::kUnknown || !DeclaredWithinLimit(format, window)) return ImageFormat::kUnknown;
  return format;
}

// The EXIF orientation of a JPEG (1 for other formats), from its segments.
int OrientationOf(ImageFormat format, const ImageData& data) {
  if (format != ImageFormat::kJpeg) return 1;
  imaging::ByteWindow window = WindowOn(data);
  return imaging::ExifOrientation(window);
}

// A name that opens the file on `descriptor` afresh: a reader of its own,
// with an offset of its own, of the very file that was opened (the name is
// never looked up in a folder again).
std::string ReopenName(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// One reference to a libvips image; empty when the step that was to make it
// failed (libvips' error log says why).
class Img {
 public:
  Img() = default;
  explicit Img(VipsImage* image) : image_(image) {}
  ~Img() {
    if (image_ != nullptr) g_object_unref(image_);
  }
  Img(Img&& other) noexcept : image_(std::exchange(other.image_, nullptr)) {}
  Img& operator=(Img&& other) noexcept {
    std::swap(image_, other.image_);
    return *this;
  }
  VipsImage* get() const { return image_; }
  explicit operator bool() const { return image_ != nullptr; }

  // The image a libvips call left in `out`, or none when it returned
  // failure (dropping whatever it left there).
  static Img Made(int status, VipsImage* out) {
    Img made(out);
    return status == 0 ? std::move(made) : Img();
  }

 private:
  VipsImage* image_ = nullptr;
};

// A libvips image pipeline: each step names an operation of the table and
// its arguments (the required ones, then option names and values), and takes
// the image made so far. A failed step leaves the pipeline empty, and every
// later step passes the empty image on.
class Pipeline {
 public:
  explicit Pipeline(const Vips& vips) : vips_(vips) {}
  const Vips& vips() const { return vips_; }

  template <class Op, class... Args>
  Img Apply(Op op, const Img& in, Args... args) const {
    if (!in) return {};
    VipsImage* out = nullptr;
    const int status = op(in.get(), &out, args..., nullptr);
    return Img::Made(status, out);
  }

  // Opens the image lazily: only the header is read here; pixels are decoded
  // when a later step asks for them, streaming from top to bottom. Loaders
  // fail on truncated or corrupt data instead of filling in grey. Bytes are
  // read in place, and live for the whole adapter call; a file is read by
  // the loader through a reader of its own, as far as it needs.
  Img Open(ImageFormat format, const ImageData& data, int jpeg_shrink = 1) const {
    if (data.IsFile()) return OpenFile(format, data.Descriptor(), jpeg_shrink);
    void* buf = const_cast<std::uint8_t*>(data.Bytes().data());
    const size_t size = data.Bytes().size();
    VipsImage* out = nullptr;
    auto load = [&](auto loader, auto... more) {
      return loader(buf, size, &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, more...,
                    nullptr);
    };
    int failed = -1;
    switch (format) {
      case ImageFormat::kJpeg: failed = load(vips_.vips_jpegload_buffer, "shrink", jpeg_shrink); break;
      case ImageFormat::kPng: failed = load(vips_.vips_pngload_buffer); break;
      case ImageFormat::kTiff: failed = load(vips_.vips_tiffload_buffer); break;
      case ImageFormat::kGif: failed = load(vips_.vips_gifload_buffer); break;
      // An animated WebP opens at its first frame, as a GIF does.
      case ImageFormat::kWebp: failed = load(vips_.vips_webpload_buffer); break;
      case ImageFormat::kBmp:
      case ImageFormat::kIco: failed = load(vips_.vips_magickload_buffer); break;
      case ImageFormat::kUnknown: break;
    }
    return Img::Made(failed, out);
  }

  // libvips' thumbnail path (shrink-on-load and one resampling step) on a
  // JPEG: w x h at most, never enlarged, not turned.
  Img JpegThumbnail(const ImageData& data, int w, int h) const {
    VipsImage* out = nullptr;
    int status = -1;
    if (!data.IsFile()) {
      status = vips_.vips_thumbnail_buffer(const_cast<std::uint8_t*>(data.Bytes().data()), data.Bytes().size(), &out,
                                           w, "height", h, "size", VIPS_SIZE_DOWN, "no_rotate", TRUE, nullptr);
    } else if (Source source = OpenSource(data.Descriptor())) {
      status = vips_.vips_thumbnail_source(source.get(), &out, w, "height", h, "size", VIPS_SIZE_DOWN, "no_rotate",
                                           TRUE, nullptr);
    }
    return Img::Made(status, out);
  }

  int Width(const Img& image) const { return vips_.vips_image_get_width(image.get()); }
  int Height(const Img& image) const { return vips_.vips_image_get_height(image.get()); }
  int Bands(const Img& image) const { return vips_.vips_image_get_bands(image.get()); }
  VipsBandFormat Format(const Img& image) const { return vips_.vips_image_get_format(image.get()); }

  bool SizeAcceptable(const Img& image) const {
    if (!image) return false;
    const std::int64_t w = Width(image), h = Height(image);
    return w > 0 && h > 0 && w * h <= ImageAdapter::kMaxPixels;
  }

  // 8-bit sRGB, with alpha when the source has one: grey, 16-bit, CMYK and
  // palette images all come out the same way.
  Img ToSrgb8(Img image) const {
    if (!image) return {};
    if (vips_.vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB ||
        Format(image) != VIPS_FORMAT_UCHAR) {
      image = Apply(vips_.vips_colourspace, image, VIPS_INTERPRETATION_sRGB);
    }
    if (image && Format(image) != VIPS_FORMAT_UCHAR) image = Apply(vips_.vips_cast, image, VIPS_FORMAT_UCHAR);
    if (image && Bands(image) > 4) image = Apply(vips_.vips_extract_band, image, 0, "n", 4);
    return image;
  }

  Img ToRgba8(Img image) const {
    image = ToSrgb8(std::move(image));
    if (image && Bands(image) == 3) image = Apply(vips_.vips_bandjoin_const1, image, 255.0);
    return image;
  }

  // Thumbnails have no alpha: transparent parts come out black.
  Img ToRgb8(Img image) const {
    image = ToSrgb8(std::move(image));
    if (image && vips_.vips_image_hasalpha(image.get())) image = Apply(vips_.vips_flatten, image);
    if (image && Format(image) != VIPS_FORMAT_UCHAR) image = Apply(vips_.vips_cast, image, VIPS_FORMAT_UCHAR);
    return image;
  }

  Img Reduce(const Img& image, double hshrink, double vshrink) const {
    return Apply(vips_.vips_reduce, image, hshrink, vshrink, "kernel", VIPS_KERNEL_LANCZOS3);
  }

  Img Flip(const Img& image, VipsDirection direction) const { return Apply(vips_.vips_flip, image, direction); }
  Img Rot(const Img& image, VipsAngle angle) const { return Apply(vips_.vips_rot, image, angle); }

  // The image turned upright. The small result is made in memory first:
  // turning it reads it out of order.
  Img Orient(Img image, int orientation) const {
    if (!image || orientation == 1) return image;
    Img held(vips_.vips_image_copy_memory(image.get()));
    switch (orientation) {
      case 2: return Flip(held, VIPS_DIRECTION_HORIZONTAL);
      case 3: return Rot(held, VIPS_ANGLE_D180);
      case 4: return Flip(held, VIPS_DIRECTION_VERTICAL);
      case 5: return Flip(Rot(held, VIPS_ANGLE_D90), VIPS_DIRECTION_HORIZONTAL);
      case 6: return Rot(held, VIPS_ANGLE_D90);
      case 7: return Flip(Rot(held, VIPS_ANGLE_D270), VIPS_DIRECTION_HORIZONTAL);
      case 8: return Rot(held, VIPS_ANGLE_D270);
      default: return held;
    }
  }

  // The pixels computed into memory, `bytes_per_pixel` each; nothing when
  // the computation failed or came out another size.
  std::optional<std::vector<std::uint8_t>> Pixels(const Img& image, size_t bytes_per_pixel) const {
    if (!image) return std::nullopt;
    size_t length = 0;
    // Writing into an image wrapped around our own buffer would turn decode
    // errors into warnings; the memory sink reports them.
    std::unique_ptr<void, decltype(&g_free)> pixels(vips_.vips_image_write_to_memory(image.get(), &length), &g_free);
    if (pixels == nullptr || length != static_cast<size_t>(Width(image)) * Height(image) * bytes_per_pixel) {
      return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(pixels.get());
    return std::vector<std::uint8_t>(bytes, bytes + length);
  }

  std::optional<std::vector<std::uint8_t>> EncodeJpeg(const Img& image) const {
    if (!image) return std::nullopt;
    void* buf = nullptr;
    size_t length = 0;
    if (vips_.vips_jpegsave_buffer(image.get(), &buf, &length, "Q", 82, "interlace", FALSE, "optimize_coding", FALSE,
                                   "strip", TRUE, nullptr) != 0) {
      g_free(buf);
      return std::nullopt;
    }
    std::unique_ptr<void, decltype(&g_free)> held(buf, &g_free);
    const auto* bytes = static_cast<const std::uint8_t*>(buf);
    return std::vector<std::uint8_t>(bytes, bytes + length);
  }

 private:
  // One reference to a libvips source; empty when it could not be made.
  using Source = std::unique_ptr<VipsSource, decltype(&g_object_unref)>;

  Source OpenSource(int descriptor) const {
    return Source(vips_.vips_source_new_from_file(ReopenName(descriptor).c_str()), &g_object_unref);
  }

  Img OpenFile(ImageFormat format, int descriptor, int jpeg_shrink) const {
    VipsImage* out = nullptr;
    int failed = -1;
    if (format == ImageFormat::kBmp || format == ImageFormat::kIco) {
      // libvips reads these through ImageMagick, which takes a file name.
      failed = vips_.vips_magickload(ReopenName(descriptor).c_str(), &out, "access", VIPS_ACCESS_SEQUENTIAL,
                                     "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      return Img::Made(failed, out);
    }
    // The image keeps its own reference to the source while it reads.
    Source source = OpenSource(descriptor);
    if (!source) return {};
    auto load = [&](auto loader, auto... more) {
      return loader(source.get(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, more...,
                    nullptr);
    };
    switch (format) {
      case ImageFormat::kJpeg: failed = load(vips_.vips_jpegload_source, "shrink", jpeg_shrink); break;
      case ImageFormat::kPng: failed = load(vips_.vips_pngload_source); break;
      case ImageFormat::kTiff: failed = load(vips_.vips_tiffload_source); break;
      case ImageFormat::kGif: failed = load(vips_.vips_gifload_source); break;
      case ImageFormat::kWebp: failed = load(vips_.vips_webpload_source); break;
      case ImageFormat::kBmp:
      case ImageFormat::kIco:
      case ImageFormat::kUnknown: break;
    }
    return Img::Made(failed, out);
  }

  const Vips& vips_;
};

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// A JPEG can be decoded at 1/2, 1/4 or 1/8 of its size at a fraction of the
// cost. Leave at least a factor of two for the Lanczos step so the result
// keeps its quality.
int JpegShrinkFor(double reduction) {
  if (reduction >= 16) return 8;
  if (reduction >= 8) return 4;
  if (reduction >= 4) return 2;
  return 1;
}

std::optional<std::vector<std::uint8_t>> MakeThumbnail(const Pipeline& p, ImageFormat format, const ImageData& data,
                                                       int size) {
  Img header = p.Open(format, data);
  if (!p.SizeAcceptable(header)) return std::nullopt;
  const int orientation = OrientationOf(format, data);
  const bool swap = SwapsSides(orientation);
  const int w = p.Width(header), h = p.Height(header);
  ImageSize target = swap ? ThumbnailSizeFor(h, w, size) : ThumbnailSizeFor(w, h, size);
  if (swap) std::swap(target.Width, target.Height);  // back to the stored raster's sides

  Img image = std::move(header);
  if (format == ImageFormat::kJpeg) {
    const int shrink = JpegShrinkFor(std::min(static_cast<double>(w) / target.Width,
                                              static_cast<double>(h) / target.Height));
    if (shrink > 1) image = p.Open(format, data, shrink);
  }
  // The conversion to 8-bit colour costs per pixel, so it runs on the
  // reduced image: a grey scan converts its thumbnail, not the shrunk photo.
  // Transparent parts are flattened before reducing, or the colours hidden
  // under them would bleed into the edges.
  if (!image) return std::nullopt;
  const bool flatten_first = p.vips().vips_image_hasalpha(image.get()) != 0;
  if (flatten_first) image = p.ToRgb8(std::move(image));
  if (image && (p.Width(image) != target.Width || p.Height(image) != target.Height)) {
    image = p.Reduce(image, static_cast<double>(p.Width(image)) / target.Width,
                     static_cast<double>(p.Height(image)) / target.Height);
  }
  if (!flatten_first) image = p.ToRgb8(std::move(image));
  if (!image || p.Width(image) != target.Width || p.Height(image) != target.Height) return std::nullopt;
  return p.EncodeJpeg(p.Orient(std::move(image), orientation));
}

std::optional<Image> DecodeWhole(const Pipeline& p, ImageFormat format, const ImageData& data) {
  Img header = p.Open(format, data);
  if (!p.SizeAcceptable(header)) return std::nullopt;
  const int w = p.Width(header), h = p.Height(header);
  Img rgba = p.ToRgba8(std::move(header));
  if (!rgba || p.Bands(rgba) != 4 || p.Width(rgba) != w || p.Height(rgba) != h) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> pixels = p.Pixels(rgba, 4);
  if (!pixels) return std::nullopt;
  Image out;
  out.Width = w;
  out.Height = h;
  out.Pix = std::move(*pixels);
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

std::optional<DisplayImage> DecodeForDisplay(const Pipeline& p, ImageFormat format, const ImageData& data,
                                             const DisplayRequest& request) {
  Img header = p.Open(format, data);
  if (!p.SizeAcceptable(header)) return std::nullopt;
  const int orientation = OrientationOf(format, data);
  const int stored_w = p.Width(header), stored_h = p.Height(header);
  const double sw = stored_w, sh = stored_h;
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

  Img image = std::move(header);
  const bool whole = upright.X == 0 && upright.Y == 0 && upright.W == uw && upright.H == uh;
  if (whole && format == ImageFormat::kJpeg && scale < 1) {
    // libvips' own thumbnail path: shrink-on-load and one resampling step,
    // the fastest way to a screen-sized picture. Turning is done below, on
    // the small result.
    image = p.JpegThumbnail(data, out_w, out_h);
  } else if (format == ImageFormat::kJpeg) {
    const double reduction = 1 / scale;
    const int shrink = reduction >= 8 ? 8 : reduction >= 4 ? 4 : reduction >= 2 ? 2 : 1;
    if (shrink > 1) image = p.Open(format, data, shrink);
  }
  if (!image) return std::nullopt;
  // The shrunk raster's pixels per stored pixel (libvips rounds its size up).
  const int iw = p.Width(image), ih = p.Height(image);
  const double kx = iw / sw, ky = ih / sh;
  const int left = std::clamp(static_cast<int>(std::floor(stored.X * kx)), 0, iw - 1);
  const int top = std::clamp(static_cast<int>(std::floor(stored.Y * ky)), 0, ih - 1);
  const int right = std::clamp(static_cast<int>(std::ceil((stored.X + stored.W) * kx)), left + 1, iw);
  const int bottom = std::clamp(static_cast<int>(std::ceil((stored.Y + stored.H) * ky)), top + 1, ih);
  if (left != 0 || top != 0 || right != iw || bottom != ih) {
    image = p.Apply(p.vips().vips_extract_area, image, left, top, right - left, bottom - top);
  }
  image = p.ToRgba8(std::move(image));
  if (!image) return std::nullopt;
  if (p.Width(image) > out_w || p.Height(image) > out_h) {
    image = p.Reduce(image, static_cast<double>(p.Width(image)) / std::min(out_w, p.Width(image)),
                     static_cast<double>(p.Height(image)) / std::min(out_h, p.Height(image)));
  }
  image = p.Orient(std::move(image), orientation);
  if (!image || p.Bands(image) != 4) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> pixels = p.Pixels(image, 4);
  if (!pixels) return std::nullopt;
  DisplayImage out;
  out.Pixels.Width = p.Width(image);
  out.Pixels.Height = p.Height(image);
  out.Pixels.Pix = std::move(*pixels);
  out.Orientation = orientation;
  out.StoredWidth = stored_w;
  out.StoredHeight = stored_h;
  out.RegionX = static_cast<int>(upright.X);
  out.RegionY = static_cast<int>(upright.Y);
  out.RegionW = static_cast<int>(std::lround(upright.W));
  out.RegionH = static_cast<int>(std::lround(upright.H));
  return out;
}

// Runs one adapter call on libvips, turning every failure into the empty
// result; nothing when libvips cannot be started.
//
// libvips 8.14 does not always fail a pipeline whose loader hits an error
// part-way through the pixels: its tile caches black out the failed tile,
// stop the computation and report success, with the error only in the
// process-wide error log. Calls therefore run one at a time, and an entry
// in that log fails the call. libvips still spreads each call over its own
// worker threads.
std::mutex call_mu;

template <class F>
auto Guarded(F&& step) -> decltype(step(std::declval<const Pipeline&>())) {
  const Vips* vips = imaging::StartVips();
  if (vips == nullptr) return std::nullopt;
  const Pipeline pipeline(*vips);
  std::lock_guard<std::mutex> lock(call_mu);
  vips->vips_error_clear();
  try {
    auto result = step(pipeline);
    if (vips->vips_error_buffer()[0] != '\0') result = std::nullopt;
    vips->vips_error_clear();
    return result;
  } catch (const std::exception&) {
    // std::bad_alloc for a raster too big for this machine.
    vips->vips_error_clear();
    return std::nullopt;
  }
}

}  // namespace

std::optional<DisplayImage> ImageAdapter::DecodeDisplay(const ImageData& data, const DisplayRequest& request) const {
  const ImageFormat format = FormatOf(data);
  if (format == ImageFormat::kUnknown) return std::nullopt;
  return Guarded([&](const Pipeline& p) { return DecodeForDisplay(p, format, data, request); });
}

std::optional<Image> ScaleCubic(const Image& src, int w, int h) {
  if (src.Empty() || w < 1 || h < 1 || src.Pix.size() != static_cast<size_t>(src.Width) * src.Height * 4) {
    return std::nullopt;
  }
  return Guarded([&](const Pipeline& p) -> std::optional<Image> {
    Img in(p.vips().vips_image_new_from_memory(src.Pix.data(), src.Pix.size(), src.Width, src.Height, 4,
                                                VIPS_FORMAT_UCHAR));
    Img out = p.Apply(p.vips().vips_resize, in, static_cast<double>(w) / src.Width, "vscale",
                      static_cast<double>(h) / src.Height, "kernel", VIPS_KERNEL_CUBIC);
    if (out && (p.Width(out) != w || p.Height(out) != h)) {
      out = p.Apply(p.vips().vips_embed, out, 0, 0, w, h, "extend", VIPS_EXTEND_COPY);
    }
    out = p.Apply(p.vips().vips_cast, out, VIPS_FORMAT_UCHAR);
    if (!out || p.Width(out) != w || p.Height(out) != h) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> pixels = p.Pixels(out, 4);
    if (!pixels) return std::nullopt;
    Image result;
    result.Width = w;
    result.Height = h;
    result.Pix = std::move(*pixels);
    return result;
  });
}

ImageSize ThumbnailSizeFor(int w, int h, int size) {
  if (w <= 0 || h <= 0 || size <= 0 || (w <= size && h <= size)) return {w, h};
  // In integers: a floating scale factor can land a hair below the asked
  // size (644 * (256 / 644.0) is 255.99999999999997) and lose a pixel.
  const std::int64_t longer = std::max(w, h), shorter = std::min(w, h);
  const int other = static_cast<int>(std::max<std::int64_t>(1, shorter * size / longer));
  return w >= h ? ImageSize{size, other} : ImageSize{other, size};
}

std::optional<ImageSize> ImageAdapter::Dimensions(const ImageData& data) const {
  const ImageFormat format = Admit(data);
  if (format == ImageFormat::kUnknown) return std::nullopt;
  return Guarded([&](const Pipeline& p) -> std::optional<ImageSize> {
    Img header = p.Open(format, data);
    if (!header || p.Width(header) <= 0 || p.Height(header) <= 0) return std::nullopt;
    return ImageSize{p.Width(header), p.Height(header)};
  });
}

std::optional<Image> ImageAdapter::Decode(const ImageData& data) const {
  const ImageFormat format = Admit(data);
  if (format == ImageFormat::kUnknown) return std::nullopt;
  return Guarded([&](const Pipeline& p) { return DecodeWhole(p, format, data); });
}

int ImageAdapter::Orientation(const ImageData& data) const { return OrientationOf(FormatOf(data), data); }

std::optional<std::vector<std::uint8_t>> ImageAdapter::ThumbnailJPEG(const ImageData& data, int size) const {
  const ImageFormat format = Admit(data);
  if (format == ImageFormat::kUnknown) return std::nullopt;
  return Guarded([&](const Pipeline& p) { return MakeThumbnail(p, format, data, size); });
}

}  // namespace hollvane::adapters
