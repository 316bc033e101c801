/*
 * Finds the orientation number in a JPEG's EXIF data and applies such a number to points,
 * rectangles and whole images. The JPEG walk locates the first EXIF payload and passes the TIFF
 * structure in it to the directory parser; both fall back to 1. The geometry all rests on one
 * point mapping, which images use backwards through the inverse orientation and rectangles use on
 * two opposite corners.
 */
#include "core/data/adapters/imaging/exif_orientation.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <cstring>

namespace hollvane::adapters::imaging {
namespace {

// Reads numbers in the byte order the TIFF header names. It does no bounds checks of its own.
class ByteReader {
 public:
  ByteReader(std::span<const std::uint8_t> data, bool little_endian)
      : data_(data), little_(little_endian) {}

  // Callers check that [at, at + 2) or [at, at + 4) lies inside the data.
  std::uint32_t U16(std::uint64_t at) const {
    std::uint32_t a = data_[at], b = data_[at + 1];
    return little_ ? (b << 8 | a) : (a << 8 | b);
  }
  std::uint32_t U32(std::uint64_t at) const {
    // The names fit big-endian data. In little-endian data the first pair is the low half: 08 00
    // 00 00 reads as hi = 8 and lo = 0, giving 8.
    std::uint32_t hi = U16(at), lo = U16(at + 2);
    return little_ ? (lo << 16 | hi) : (hi << 16 | lo);
  }

 private:
  std::span<const std::uint8_t> data_;
  bool little_;
};

constexpr std::uint32_t kOrientationTag = 0x0112;
constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

int ParseExifOrientation(std::span<const std::uint8_t> tiff) {
  const std::uint64_t n = tiff.size();
  if (n < 8) return 1;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return 1;
  }
  ByteReader r(tiff, little);
  const std::uint64_t dir = r.U32(4);
  if (n < dir + 2) return 1;
  const std::uint64_t count = r.U16(dir);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = dir + 2 + 12 * i;
    // Checked per entry and not for the whole count up front, so an orientation found before the
    // data ends still counts.
    if (entry + 12 > n) return 1;
    if (r.U16(entry) != kOrientationTag) continue;
    const std::uint32_t value = r.U16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

int ExifOrientation(ByteWindow& data) {
  const std::uint64_t n = data.Size();
  const std::span<const std::uint8_t> start = data.At(0, 2);
  if (n < 4 || start.size() < 2 || start[0] != 0xFF || start[1] != 0xD8) return 1;
  std::uint64_t at = 2;
  while (at + 4 <= n) {
    const std::span<const std::uint8_t> head = data.At(at, 4);
    if (head.size() < 4 || head[0] != 0xFF) break;
    const std::uint8_t marker = head[1];
    if (marker == 0xD9 || marker == 0xDA) break;
    const std::uint64_t length = static_cast<std::uint64_t>(head[2]) << 8 | head[3];
    if (length < 2) break;
    const std::uint64_t begin = at + 4;
    // A length reaching past the end is clipped to the data. With length >= 2 and at + 4 <= n, end
    // is at least begin, so the differences below cannot wrap.
    const std::uint64_t end = std::min(at + 2 + length, n);
    if (marker == 0xE1 && end - begin >= sizeof(kExifHeader)) {
      // This call may invalidate head, so the marker and length were copied out of it beforehand.
      const std::span<const std::uint8_t> payload = data.At(begin, static_cast<std::size_t>(end - begin));
      if (payload.size() >= sizeof(kExifHeader) && std::memcmp(payload.data(), kExifHeader, sizeof(kExifHeader)) == 0) {
        // The first EXIF segment settles the answer, even when it yields 1.
        return ParseExifOrientation(payload.subspan(sizeof(kExifHeader)));
      }
    }
    at += 2 + length;
  }
  return 1;
}

int ExifOrientation(std::span<const std::uint8_t> data) {
  ByteWindow window(data);
  return ExifOrientation(window);
}

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Orientations 6 and 8 are opposite quarter turns and undo each other; the rest are their own
// inverse.
int InverseOrientation(int orientation) {
  if (orientation == 6) return 8;
  if (orientation == 8) return 6;
  return orientation;
}

namespace {

// Where a point of a stored w x h raster lands once the raster is turned.
std::array<double, 2> OrientPoint(double x, double y, double w, double h, int orientation) {
  switch (orientation) {
    case 2: return {w - x, y};
    case 3: return {w - x, h - y};
    case 4: return {x, h - y};
    case 5: return {y, x};
    case 6: return {h - y, x};
    case 7: return {h - y, w - x};
    case 8: return {y, w - x};
    default: return {x, y};
  }
}

}  // namespace

PixelPoint OrientPoint(PixelPoint p, double w, double h, int orientation) {
  const auto q = OrientPoint(p.X, p.Y, w, h, orientation);
  return {q[0], q[1]};
}

Image OrientImage(const Image& stored, int orientation) {
  if (orientation < 2 || orientation > 8) return stored;
  const bool swap = SwapsSides(orientation);
  Image out(swap ? stored.Height : stored.Width, swap ? stored.Width : stored.Height);
  const int back = InverseOrientation(orientation);
  // Each upright pixel's centre, taken back into the stored raster, lands
  // on the centre of the one pixel it comes from.
  for (int y = 0; y < out.Height; ++y) {
    std::uint8_t* row = out.At(0, y);
    for (int x = 0; x < out.Width; ++x, row += 4) {
      // The source here is the upright raster, hence its sides and the inverse. With a 5 x 3 image
      // and orientation 6, output pixel (0, 0) has its centre at (0.5, 0.5), which maps to (0.5,
      // 2.5): stored pixel (0, 2), the bottom left.
      const auto from = OrientPoint(x + 0.5, y + 0.5, out.Width, out.Height, back);
      const std::uint8_t* p = stored.At(static_cast<int>(from[0]), static_cast<int>(from[1]));
      std::copy(p, p + 4, row);
    }
  }
  return out;
}

// Turning can exchange which corner is left or top, so the result is rebuilt from minima and
// absolute differences. In a 5 x 3 raster with orientation 6, the rectangle at (1, 0) of size 2 x
// 1 has corners (3, 1) and (2, 3), giving (2, 1) with size 1 x 2.
PixelRect OrientRect(PixelRect r, double w, double h, int orientation) {
  const auto a = OrientPoint(r.X, r.Y, w, h, orientation);
  const auto b = OrientPoint(r.X + r.W, r.Y + r.H, w, h, orientation);
  return PixelRect{std::min(a[0], b[0]), std::min(a[1], b[1]), std::abs(b[0] - a[0]), std::abs(b[1] - a[1])};
}

}  // namespace hollvane::adapters::imaging
