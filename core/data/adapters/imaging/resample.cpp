#include "core/data/adapters/imaging/resample.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <vector>

namespace hollvane::adapters::imaging {
namespace {

double Triangle(double t) {
  t = std::fabs(t);
  return t < 1 ? 1 - t : 0;
}

std::uint8_t ToByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The source taps of one destination position along one axis, weights
// normalised to sum 1.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

// Destination positions 0..dst-1 over source positions 0..src-1.
std::vector<Taps> AxisTaps(int src, int dst) {
  const double scale = static_cast<double>(src) / dst;
  const double widen = std::max(1.0, scale);
  std::vector<Taps> out(dst);
  for (int i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * scale;  // in source coordinates
    const int lo = std::max(0, static_cast<int>(std::ceil(centre - widen - 0.5)));
    const int hi = std::min(src - 1, static_cast<int>(std::floor(centre + widen - 0.5)));
    Taps& t = out[i];
    t.first = lo;
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      const double w = Triangle((j + 0.5 - centre) / widen);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum > 0) {
      for (double& w : t.weights) w /= sum;
    } else {
      // The centre falls between taps at the very edge: take the nearest pixel.
      t.first = std::clamp(static_cast<int>(centre), 0, src - 1);
      t.weights.assign(1, 1.0);
    }
  }
  return out;
}

}  // namespace

Image ScaleBilinear(const Image& src, int w, int h) {
  assert(!src.Empty() && w >= 1 && h >= 1);
  const std::vector<Taps> xs = AxisTaps(src.Width, w);
  const std::vector<Taps> ys = AxisTaps(src.Height, h);
  // Horizontal pass into floats, then the vertical pass into bytes.
  std::vector<float> mid(static_cast<std::size_t>(w) * src.Height * 4);
  for (int y = 0; y < src.Height; ++y) {
    const std::uint8_t* row = src.At(0, y);
    float* out = &mid[static_cast<std::size_t>(y) * w * 4];
    for (int x = 0; x < w; ++x) {
      const Taps& t = xs[x];
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = row + (t.first + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = static_cast<float>(acc[c]);
    }
  }
  Image dst(w, h);
  for (int y = 0; y < h; ++y) {
    const Taps& t = ys[y];
    std::uint8_t* out = dst.At(0, y);
    for (int x = 0; x < w; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = &mid[(static_cast<std::size_t>(t.first + k) * w + x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = ToByte(acc[c]);
    }
  }
  return dst;
}

Image WarpBilinear(const Image& src, const Affine& m, int w, int h) {
  Image dst(w, h);
  if (src.Empty()) return dst;
  // How many source pixels one destination step spans along each source
  // axis; the kernel widens by that much when the warp shrinks.
  const double xscale = std::max({1.0, std::fabs(m.xx), std::fabs(m.xy)});
  const double yscale = std::max({1.0, std::fabs(m.yx), std::fabs(m.yy)});
  for (int dy = 0; dy < h; ++dy) {
    for (int dx = 0; dx < w; ++dx) {
      const double cx = dx + 0.5, cy = dy + 0.5;
      const double sx = m.xx * cx + m.xy * cy + m.x0;
      const double sy = m.yx * cx + m.yy * cy + m.y0;
      if (!(sx >= 0 && sx < src.Width && sy >= 0 && sy < src.Height)) continue;  // also NaN
      const int x_lo = std::max(0, static_cast<int>(std::ceil(sx - xscale - 0.5)));
      const int x_hi = std::min(src.Width - 1, static_cast<int>(std::floor(sx + xscale - 0.5)));
      const int y_lo = std::max(0, static_cast<int>(std::ceil(sy - yscale - 0.5)));
      const int y_hi = std::min(src.Height - 1, static_cast<int>(std::floor(sy + yscale - 0.5)));
      double acc[4] = {0, 0, 0, 0};
      double sum = 0;
      for (int y = y_lo; y <= y_hi; ++y) {
        const double wy = Triangle((y + 0.5 - sy) / yscale);
        if (wy == 0) continue;
        for (int x = x_lo; x <= x_hi; ++x) {
          const double wgt = wy * Triangle((x + 0.5 - sx) / xscale);
          if (wgt == 0) continue;
          const std::uint8_t* p = src.At(x, y);
          for (int c = 0; c < 4; ++c) acc[c] += wgt * p[c];
          sum += wgt;
        }
      }
      std::uint8_t* out = dst.At(dx, dy);
      if (sum == 0) {
        const std::uint8_t* p = src.At(std::min(static_cast<int>(sx), src.Width - 1),
                                       std::min(static_cast<int>(sy), src.Height - 1));
        std::copy(p, p + 4, out);
        continue;
      }
      for (int c = 0; c < 4; ++c) out[c] = ToByte(acc[c] / sum);
    }
  }
  return dst;
}

}  // namespace hollvane::adapters::imaging
