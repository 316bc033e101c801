// The program's one door to image formats: measuring, decoding and making
// display thumbnails of the encoded bytes of a photo file.
//
// Guarantees of every IImageAdapter:
// - Stateless and safe for concurrent use from any thread (ImageAdapter runs
//   its calls one at a time; each call uses several cores).
// - No operation throws or returns an error value: any failure (unrecognised
//   or corrupt data, a zero-sized or oversized image, an encoder error) is only
//   the empty result. Malformed EXIF data never fails an operation.
// - The format comes from the data's leading bytes: JPEG, PNG, BMP, TIFF, GIF,
//   ICO and WebP; anything else fails.
// - Only ThumbnailJPEG applies the EXIF orientation; Dimensions and Decode
//   describe the raster as stored, so recorded sizes and face boxes refer to
//   the unrotated image.
// - Calls block while they decode; they keep no reference to `data`.
// - A photo given as an open file (ImageData::File) is read from the file as
//   far as each operation needs, never into memory whole: Dimensions and
//   Orientation read its headers, the others stream its pixels. What a
//   call costs in memory follows the image's pixels, not the file's size.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/data/adapters/image.h"

namespace hollvane::adapters {

// The encoded photo an operation reads: bytes in memory, or a regular file
// open for reading. Borrowed for the length of one call.
class ImageData {
 public:
  ImageData(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  template <class Bytes>
    requires(std::convertible_to<const Bytes&, std::span<const std::uint8_t>> &&
             !std::same_as<std::remove_cvref_t<Bytes>, ImageData>)
  ImageData(const Bytes& bytes) : bytes_(std::span<const std::uint8_t>(bytes)) {}
  // The file open on `descriptor`, read by position only (pread, or its
  // reopening as /proc/self/fd/<descriptor>): the descriptor's offset is
  // neither used nor moved.
  static ImageData File(int descriptor) {
    ImageData data{std::span<const std::uint8_t>()};
    data.fd_ = descriptor;
    return data;
  }

  bool IsFile() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
  int fd_ = -1;
};

struct ImageSize {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// What DecodeDisplay is to decode: the part of the upright photo (in its
// full-resolution pixels; an empty region means all of it) and the largest
// size the result may have (0 on an axis: no bound on it). A photo is never
// enlarged.
struct DisplayRequest {
  int MaxWidth = 0;
  int MaxHeight = 0;
  int RegionX = 0, RegionY = 0, RegionW = 0, RegionH = 0;
};

// A photo decoded for the screen: turned upright by its EXIF orientation.
struct DisplayImage {
  Image Pixels;
  int Orientation = 1;  // EXIF orientation applied (1 to 8)
  int StoredWidth = 0;  // the raster as stored
  int StoredHeight = 0;
  // The part of the upright full-resolution photo that Pixels shows.
  int RegionX = 0, RegionY = 0, RegionW = 0, RegionH = 0;
};
// The size of the thumbnail of a w x h image (sides as shown) whose longer
// side is at most `size`: that side becomes exactly `size` and the other
// keeps the proportion, rounded down but never below 1. An image that fits
// keeps its size.
ImageSize ThumbnailSizeFor(int w, int h, int size);

class IImageAdapter {
 public:
  virtual ~IImageAdapter() = default;

  // The stored raster's size, read from the format header without decoding
  // pixel data.
  [[nodiscard]] virtual std::optional<ImageSize> Dimensions(const ImageData& data) const = 0;

  // The whole raster as stored.
  [[nodiscard]] virtual std::optional<Image> Decode(const ImageData& data) const = 0;

  // The EXIF orientation (1 to 8) that ThumbnailJPEG and DecodeDisplay
  // apply to this photo: 1 when it has none. Reads only the header.
  [[nodiscard]] virtual int Orientation(const ImageData& data) const = 0;

  // A baseline JPEG (quality 82) of the image turned by its EXIF orientation
  // and scaled with a Lanczos filter to ThumbnailSizeFor of its shown sides;
  // an image that fits already keeps its size (a thumbnail never enlarges).
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> ThumbnailJPEG(const ImageData& data,
                                                                              int size) const = 0;

  // The photo (or a region of it) turned upright and reduced to fit the
  // request. JPEGs are decoded shrunk on load, so a screen-sized picture of
  // a large photo costs a fraction of a whole decode. Bounded by the same
  // pixel limit as Decode.
  [[nodiscard]] virtual std::optional<DisplayImage> DecodeDisplay(const ImageData& data,
                                                                  const DisplayRequest& request) const = 0;
};

// `src` scaled to w x h (both at least 1) with the Catmull-Rom cubic
// kernel; nothing when `src` is empty or the scaling fails. Any thread.
[[nodiscard]] std::optional<Image> ScaleCubic(const Image& src, int w, int h);

class ImageAdapter final : public IImageAdapter {
 public:
  // Images with more pixels than this are refused by Decode and
  // ThumbnailJPEG before any pixel is decoded, so a small crafted file that
  // declares a huge raster cannot exhaust memory. The limit leaves room for
  // the largest camera sensors (about 102 megapixels) and for panoramas.
  static constexpr std::int64_t kMaxPixels = 150'000'000;

  std::optional<ImageSize> Dimensions(const ImageData& data) const override;
  std::optional<Image> Decode(const ImageData& data) const override;
  int Orientation(const ImageData& data) const override;
  std::optional<std::vector<std::uint8_t>> ThumbnailJPEG(const ImageData& data,
                                                         int size) const override;
  std::optional<DisplayImage> DecodeDisplay(const ImageData& data,
                                            const DisplayRequest& request) const override;
};

}  // namespace hollvane::adapters
