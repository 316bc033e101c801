// Bilinear resampling of RGBA images: scaling and affine warps.
//
// The kernel is the triangle 1 - |t| of support 1, widened by the reduction
// factor when the result is smaller than the source, so that every source
// pixel contributes (plain bilinear interpolation would skip pixels and
// alias). Pixel centres sit at half-integer coordinates. Pixels are copied,
// alpha included, without blending. Stateless; safe from any thread.
#pragma once

#include "core/data/adapters/image.h"

namespace hollvane::adapters::imaging {

// `src` resampled to w x h (both at least 1; `src` not empty).
Image ScaleBilinear(const Image& src, int w, int h);

// `src` halved in both directions, each pixel the average of a 2 x 2 block
// (halves rounded up); an odd last row or column is paired with itself.
// A cheap first step of a large reduction.
Image HalveBox(const Image& src);

// ScaleBilinear(HalveBox(src), w, h), without the halved image in memory.
Image HalveThenScaleBilinear(const Image& src, int w, int h);

// An affine map from destination to source coordinates:
//   sx = xx * dx + xy * dy + x0,   sy = yx * dx + yy * dy + y0
struct Affine {
  double xx, xy, x0;
  double yx, yy, y0;
};

// A new w x h image, all zero at first. Each destination pixel whose centre
// maps (through `dst_to_src`) inside `src` is resampled from `src`; every
// other pixel stays zero.
Image WarpBilinear(const Image& src, const Affine& dst_to_src, int w, int h);

}  // namespace hollvane::adapters::imaging
