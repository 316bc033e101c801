// Test images: synthetic rasters and their encodings in every format the
// image adapter reads, plus byte-level surgery on JPEG files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/image.h"

namespace hollvane::testing {

using Bytes = std::vector<std::uint8_t>;

// A small gradient JPEG as the text of a file; `seed` makes its bytes (and so
// its hash) differ from another seed's.
std::string SeededJpeg(int seed, int w = 24, int h = 16);

// A w x h image with a smooth colour gradient, opaque.
adapters::Image GradientImage(int w, int h);

// A w x h opaque image split into four quadrants: top-left red, top-right
// green, bottom-left blue, bottom-right white. Shows every flip and turn.
adapters::Image QuadrantImage(int w, int h);

// A 120 x 80 opaque image, dark grey, with a white 24 x 24 square at
// (20, 10): a stored raster with one face, for face crops and avatars.
adapters::Image FaceSquareRaster();
// Whether the centre pixel of `image` is near white: a crop of the face of
// FaceSquareRaster is.
bool WhiteAtCentre(const adapters::Image& image);

// `image` encoded as "jpeg", "png", "tiff", "gif", "webp" (lossless), "bmp"
// (24-bit) or "ico" (one 32-bit bitmap). JPEG is quality 95 without
// metadata. With `tiff_orientation` the TIFF carries that orientation tag.
Bytes Encode(const adapters::Image& image, std::string_view format, int tiff_orientation = 0);

// The first channel of `image` as a one-band grey "jpeg" or "png", the way
// scanners save black-and-white prints.
Bytes EncodeGrey(const adapters::Image& image, std::string_view format);

// One image of an ICO file: the sides its directory entry states (0 means
// 256) and its data, a PNG or a bitmap.
struct IcoImage {
  int entry_width = 0;
  int entry_height = 0;
  Bytes data;
};
// An ICO file of these images, in this order.
Bytes IcoOf(const std::vector<IcoImage>& images);
// `image` as a 32-bit bitmap entry with an opaque mask.
IcoImage IcoBitmap(const adapters::Image& image);

// A 16-bit RGBA PNG whose pixel (x, y) holds 257 * (x, y, x + y, 255) scaled
// into range; used to check the conversion to 8 bits.
Bytes Png16(int w, int h);

// A TIFF structure holding one directory whose only entry is the
// orientation tag with `value`.
Bytes ExifTiff(std::uint16_t value, bool little_endian);

// The head of an uncompressed 16-bit RGB TIFF of w x h pixels in strips of
// `rows_per_strip` rows, as film scanners write them: its directory, then
// the pixels, which are left out. Made as long as the file's directory says
// (with ftruncate), the file is a black photo taking almost no disk:
// w * h * 6 bytes more than the head.
Bytes ScanTiffHead(int w, int h, int rows_per_strip = 16);

// A JPEG segment: FF, marker, big-endian length (payload + 2), payload.
Bytes Segment(std::uint8_t marker, const Bytes& payload);

// `jpeg` with `segments` inserted right after its start-of-image marker.
Bytes InsertAfterSoi(const Bytes& jpeg, const std::vector<Bytes>& segments);

// `jpeg` with an APP1 Exif segment carrying `orientation`.
Bytes WithOrientation(const Bytes& jpeg, std::uint16_t orientation);

// `jpeg` with the size fields of its frame header overwritten: a tiny file
// that declares a huge raster.
Bytes WithDeclaredSize(const Bytes& jpeg, int w, int h);

}  // namespace hollvane::testing
