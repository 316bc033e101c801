#include "core/data/adapters/imaging/resample.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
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
  std::vector<float> weights;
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
    std::vector<double> raw;
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      raw.push_back(Triangle((j + 0.5 - centre) / widen));
      sum += raw.back();
    }
    if (sum > 0) {
      for (double w : raw) t.weights.push_back(static_cast<float>(w / sum));
    } else {
      // The centre falls between taps at the very edge: take the nearest pixel.
      t.first = std::clamp(static_cast<int>(centre), 0, src - 1);
      t.weights.assign(1, 1.0f);
    }
  }
  return out;
}

// Runs body(begin, end) over [0, n) split among a few threads; large images
// only, where the cost of starting threads is small beside the work.
void ParallelRows(int n, std::size_t work_per_row, const std::function<void(int, int)>& body) {
  const std::size_t total = work_per_row * static_cast<std::size_t>(n);
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const int threads = total < (1u << 22) ? 1 : static_cast<int>(std::min<unsigned>(hw, 8));
  if (threads <= 1 || n < threads) {
    body(0, n);
    return;
  }
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    const int begin = n * t / threads, end = n * (t + 1) / threads;
    pool.emplace_back(body, begin, end);
  }
  for (std::thread& th : pool) th.join();
}

}  // namespace

Image ScaleBilinear(const Image& src, int w, int h) {
  assert(!src.Empty() && w >= 1 && h >= 1);
  const std::vector<Taps> xs = AxisTaps(src.Width, w);
  const std::vector<Taps> ys = AxisTaps(src.Height, h);
  // Horizontal pass into floats, then the vertical pass into bytes.
  // Every element is written before it is read; left uninitialised so
  // that no single thread has to clear the whole buffer first.
  std::unique_ptr<float[]> mid(new float[static_cast<std::size_t>(w) * src.Height * 4]);
  const std::size_t xtaps = xs.empty() ? 0 : xs[0].weights.size() + 1;
  ParallelRows(src.Height, static_cast<std::size_t>(w) * xtaps, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const std::uint8_t* row = src.At(0, y);
      float* out = &mid[static_cast<std::size_t>(y) * w * 4];
      for (int x = 0; x < w; ++x) {
        const Taps& t = xs[x];
        float acc[4] = {0, 0, 0, 0};
        const std::uint8_t* p = row + static_cast<std::size_t>(t.first) * 4;
        for (std::size_t k = 0; k < t.weights.size(); ++k, p += 4) {
          const float wk = t.weights[k];
          for (int c = 0; c < 4; ++c) acc[c] += wk * p[c];
        }
        for (int c = 0; c < 4; ++c) out[x * 4 + c] = acc[c];
      }
    }
  });
  Image dst(w, h);
  // Row by row, so the inner loop runs over contiguous floats.
  const std::size_t ytaps = ys.empty() ? 0 : ys[0].weights.size() + 1;
  ParallelRows(h, static_cast<std::size_t>(w) * ytaps, [&](int begin, int end) {
    std::vector<float> acc(static_cast<std::size_t>(w) * 4);
    for (int y = begin; y < end; ++y) {
      const Taps& t = ys[y];
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float wk = t.weights[k];
        const float* p = &mid[static_cast<std::size_t>(t.first + k) * w * 4];
        for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += wk * p[i];
      }
      std::uint8_t* out = dst.At(0, y);
      for (std::size_t i = 0; i < acc.size(); ++i) out[i] = ToByte(acc[i]);
    }
  });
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
        const std::uint8_t* p =
            src.At(std::min(static_cast<int>(sx), src.Width - 1), std::min(static_cast<int>(sy), src.Height - 1));
        std::copy(p, p + 4, out);
        continue;
      }
      for (int c = 0; c < 4; ++c) out[c] = ToByte(acc[c] / sum);
    }
  }
  return dst;
}

}  // namespace hollvane::adapters::imaging
