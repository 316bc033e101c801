/*
 * Prepares a detected face for the recognition model: FitSimilarity finds the transform between
 * two sets of landmarks, AlignFace uses its inverse to sample the crop from the photo, and
 * FillRecognitionTensor spreads the crop's pixels into colour planes.
 */
#include "core/data/adapters/facedetector/onnx/align.h"

#include <cassert>
#include <cmath>

#include "core/data/adapters/imaging/resample.h"

namespace hollvane::adapters::onnx {

Similarity FitSimilarity(const std::array<Point, 5>& from, const std::array<Point, 5>& to) {
  Point ms, md;
  for (int i = 0; i < 5; ++i) {
    ms.x += from[i].x / 5, ms.y += from[i].y / 5;
    md.x += to[i].x / 5, md.y += to[i].y / 5;
  }
  double n = 0, a = 0, b = 0;
  for (int i = 0; i < 5; ++i) {
    const double sx = from[i].x - ms.x, sy = from[i].y - ms.y;
    const double dx = to[i].x - md.x, dy = to[i].y - md.y;
    // With both sets centred on their means, the least-squares answer is a sum of dot products (a)
    // and one of cross products (b), each divided by the spread n. If `to` is `from` doubled in
    // size, a is 2 and b is 0.
    n += sx * sx + sy * sy;
    a += sx * dx + sy * dy;
    b += sx * dy - sy * dx;
  }
  Similarity m;
  m.a = n > 0 ? a / n : 0;
  m.b = n > 0 ? b / n : 0;
  // Chosen so that the mean of `from` lands exactly on the mean of `to`.
  m.tx = md.x - (m.a * ms.x - m.b * ms.y);
  m.ty = md.y - (m.b * ms.x + m.a * ms.y);
  return m;
}

Image AlignFace(const Image& photo, const Similarity& m, const imaging::Affine& seen_to_photo) {
  const double det = m.a * m.a + m.b * m.b;
  // Written as !(det > 0) so that a NaN is caught as well as zero.
  if (!(det > 0) || !std::isfinite(det) || !std::isfinite(m.tx) || !std::isfinite(m.ty)) {
    return Image(kCropSide, kCropSide);
  }
  // Inverse of [a -b; b a] is [a b; -b a] / det.
  imaging::Affine inv;
  inv.xx = m.a / det, inv.xy = m.b / det, inv.x0 = -(m.a * m.tx + m.b * m.ty) / det;
  inv.yx = -m.b / det, inv.yy = m.a / det, inv.y0 = (m.b * m.tx - m.a * m.ty) / det;
  // crop -> seen -> photo.
  const imaging::Affine& v = seen_to_photo;
  imaging::Affine map;
  map.xx = v.xx * inv.xx + v.xy * inv.yx, map.xy = v.xx * inv.xy + v.xy * inv.yy;
  map.x0 = v.xx * inv.x0 + v.xy * inv.y0 + v.x0;
  map.yx = v.yx * inv.xx + v.yy * inv.yx, map.yy = v.yx * inv.xy + v.yy * inv.yy;
  map.y0 = v.yx * inv.x0 + v.yy * inv.y0 + v.y0;
  return imaging::WarpBilinear(photo, map, kCropSide, kCropSide);
}

void FillRecognitionTensor(const Image& crop, std::span<float> out) {
  assert(crop.Width == kCropSide && crop.Height == kCropSide);
  assert(out.size() == 3u * kCropSide * kCropSide);
  constexpr std::size_t kPlane = kCropSide * kCropSide;
  for (std::size_t i = 0; i < kPlane; ++i) {
    // Pixels take four bytes and the fourth is skipped. Pixel x = 3, y = 2 has i = 227, is read
    // from byte 908 and goes to elements 227, 12771 and 25315.
    const std::uint8_t* p = crop.Pix.data() + 4 * i;
    out[i] = p[0];
    out[kPlane + i] = p[1];
    out[2 * kPlane + i] = p[2];
  }
}

}  // namespace hollvane::adapters::onnx
