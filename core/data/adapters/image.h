// A decoded raster as the image adapter returns it and the face detector
// reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hollvane::adapters {

// 8-bit RGBA pixels with straight (not premultiplied) alpha, origin at the
// top-left corner, rows top to bottom without padding: the pixel (x, y)
// starts at Pix[4 * (y * Width + x)]. A plain value; copy it freely.
struct Image {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pix;  // 4 * Width * Height bytes

  Image() = default;
  // A black, fully transparent image of the given size (both at least 0).
  Image(int width, int height)
      : Width(width), Height(height), Pix(static_cast<std::size_t>(width) * height * 4, 0) {}

  bool Empty() const { return Width <= 0 || Height <= 0; }
  std::uint8_t* At(int x, int y) { return Pix.data() + (static_cast<std::size_t>(y) * Width + x) * 4; }
  const std::uint8_t* At(int x, int y) const {
    return Pix.data() + (static_cast<std::size_t>(y) * Width + x) * 4;
  }
};

}  // namespace hollvane::adapters
