// Reading the declared size of BMP and ICO data from its headers, so that
// the pixel limit is applied before ImageMagick (their decoder) sees any of
// it. Pure functions over the bytes; safe from any thread.
//
// BMP: "BM", then
//   offset  size  member
//   14      4     info header size: 12 (core header) or 16 to 124
//   18      2/4   width  (16-bit unsigned for the core header, else 32-bit signed)
//   20/22   2/4   height (likewise; negative for rows stored top to bottom)
//
// ICO (and CUR, type 2): 00 00, type (16-bit, 1 or 2), count (16-bit), then
// `count` 16-byte directory entries:
//   offset  size  member
//   0       1     width (0 means 256)
//   1       1     height (0 means 256)
//   8       4     size of the entry's image data
//   12      4     offset of the entry's image data from the start of the file
// An entry's data is a PNG (signature, then IHDR with 32-bit big-endian
// width and height) or a BMP info header without the file header, whose
// height counts the image and its transparency mask (twice the rows).
// All multi-byte values are little-endian unless noted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/data/adapters/imaging/byte_window.h"

namespace hollvane::adapters::imaging {

struct DeclaredRaster {
  std::int64_t Width = 0;   // of the largest image the data declares
  std::int64_t Height = 0;
  std::int64_t Pixels = 0;  // of every image it declares together
  friend bool operator==(const DeclaredRaster&, const DeclaredRaster&) = default;
};

// What a BMP file declares; nothing when its headers are cut short or
// declare no pixels.
std::optional<DeclaredRaster> BmpDeclared(std::span<const std::uint8_t> data);

// What an ICO or CUR file declares over all of its images, each taken at
// the larger of its directory entry's size and its own header's; nothing
// when the directory is empty or any entry is cut short, lies outside the
// data or declares no pixels.
std::optional<DeclaredRaster> IcoDeclared(std::span<const std::uint8_t> data);

// The same of data read by position: a file is read only where its headers
// and its directory lie.
std::optional<DeclaredRaster> BmpDeclared(ByteWindow& data);
std::optional<DeclaredRaster> IcoDeclared(ByteWindow& data);

}  // namespace hollvane::adapters::imaging
