// The EXIF orientation of a JPEG file, read straight from its bytes.
//
// Every offset is computed in 64 bits and checked against the data before it
// is read, so any input (truncated, hostile, huge offsets) is safe; every
// inconsistency gives orientation 1. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/adapters/image.h"
#include "core/data/adapters/imaging/byte_window.h"

namespace hollvane::adapters::imaging {

// 1 to 8; 1 means the raster is shown as stored. Walks the JPEG segments up
// to the start of scan and reads the first APP1 "Exif\0\0" segment:
//
//   offset  size  content
//   0       2     FF D8 (start of image)
//   n       1     FF
//   n+1     1     marker (D9 end of image and DA start of scan stop the walk)
//   n+2     2     big-endian length L >= 2, counting these two bytes
//   n+4     L-2   payload; the next segment starts at n + 2 + L
int ExifOrientation(std::span<const std::uint8_t> data);
// The same of data read by position: a file is read only as far as its
// segments before the start of scan.
int ExifOrientation(ByteWindow& data);

// The orientation tag (0x0112) of the first image directory of a TIFF
// structure (the APP1 payload after "Exif\0\0"):
//
//   offset         size  content
//   0              2     "II" little-endian or "MM" big-endian
//   4              4     offset d of the first directory
//   d              2     entry count n
//   d + 2 + 12i    12    entry i: tag (2), type (2), count (4), value (4);
//                        the orientation is the 16-bit number at 8
//
// Values outside 1 to 8 give 1.
int ParseExifOrientation(std::span<const std::uint8_t> tiff);

// A rectangle in continuous pixel coordinates: left, top, width, height.
struct PixelRect {
  double X = 0, Y = 0, W = 0, H = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Whether the orientation swaps the raster's sides (5 to 8).
bool SwapsSides(int orientation);
// The orientation that turns the upright image back into the stored one.
int InverseOrientation(int orientation);
// A rectangle of a stored w x h raster as it lies once the raster is turned
// by `orientation` (2 to 8; anything else leaves it as it is).
PixelRect OrientRect(PixelRect rect, double w, double h, int orientation);

// Where a point (continuous coordinates) of a stored w x h raster lands
// once the raster is turned by `orientation`, as for OrientRect.
struct PixelPoint {
  double X = 0, Y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};
PixelPoint OrientPoint(PixelPoint p, double w, double h, int orientation);

// `stored` turned upright by `orientation`: every pixel moved, none
// resampled. 1 (or anything outside 2 to 8) gives a copy.
Image OrientImage(const Image& stored, int orientation);

}  // namespace hollvane::adapters::imaging
