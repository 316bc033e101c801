#include "core/data/adapters/imaging/resample.h"


#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/data/adapters/allowed_cpus.h"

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

// Half the CPUs this process may run on (its affinity mask, not the
// machine's count), 1 to 4: a face search decodes the next photo beside
// this, and the rest of the program and of the machine keep their CPUs.
int RowThreads() { return std::clamp(AllowedCpus() / 2, 1, 4); }

// Runs body(begin, end) over [0, n) split among a few threads; large images
// only, where the cost of starting threads is small beside the work.
void ParallelRows(int n, std::size_t work_per_row, const std::function<void(int, int)>& body) {
  const std::size_t total = work_per_row * static_cast<std::size_t>(n);
  const int threads = total < (1u << 22) ? 1 : RowThreads();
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

// Four channels of one pixel, summed with the same operations lane by lane
// as one float at a time would (a multiply, then an add), so that the
// result does not depend on the vector unit; the compiler maps it onto one.
using Pixel4 = float __attribute__((vector_size(16)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));

// Nearest byte, halves up: lround for the sums of non-negative weights,
// which these are, and far cheaper.
std::uint8_t SumToByte(float v) {
  const int i = static_cast<int>(static_cast<double>(v) + 0.5);
  return static_cast<std::uint8_t>(std::clamp(i, 0, 255));
}

Image ScaleBilinear(const Image& src, int w, int h) {
  assert(!src.Empty() && w >= 1 && h >= 1);
  const std::vector<Taps> xs = AxisTaps(src.Width, w);
  const std::vector<Taps> ys = AxisTaps(src.Height, h);
  std::size_t ring = 1;
  for (const Taps& t : ys) ring = std::max(ring, t.weights.size());

  Image dst(w, h);
  // Output rows in bands, one band a thread. Each source row is reduced
  // horizontally once into a ring of the few rows the vertical taps still
  // need, so the work stays in the cache instead of passing through a
  // buffer the size of the photo.
  const std::size_t xtaps = xs.empty() ? 0 : xs[0].weights.size() + 1;
  const std::size_t per_row = static_cast<std::size_t>(src.Width) * src.Height / h + static_cast<std::size_t>(w) * xtaps;
  ParallelRows(h, per_row, [&](int begin, int end) {
    std::vector<Pixel4> row(src.Width);
    std::vector<Pixel4> reduced(ring * w);
    std::vector<int> held(ring, -1);  // the source row each ring slot holds
    std::vector<Pixel4> acc(static_cast<std::size_t>(w));
    auto reduce = [&](int sy) -> const Pixel4* {
      Pixel4* out = &reduced[static_cast<std::size_t>(sy) % ring * w];
      if (held[sy % ring] == sy) return out;
      held[sy % ring] = sy;
      const std::uint8_t* p = src.At(0, sy);
      for (int x = 0; x < src.Width; ++x, p += 4) {
        Bytes4 b;
        std::memcpy(&b, p, 4);
        row[x] = __builtin_convertvector(b, Pixel4);
      }
      for (int x = 0; x < w; ++x) {
        const Taps& t = xs[x];
        Pixel4 sum = {0, 0, 0, 0};
        const Pixel4* from = row.data() + t.first;
        for (std::size_t k = 0; k < t.weights.size(); ++k) sum += t.weights[k] * from[k];
        out[x] = sum;
      }
      return out;
    };
    for (int y = begin; y < end; ++y) {
      const Taps& t = ys[y];
      std::fill(acc.begin(), acc.end(), Pixel4{0, 0, 0, 0});
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float wk = t.weights[k];
        const Pixel4* p = reduce(t.first + static_cast<int>(k));
        for (int i = 0; i < w; ++i) acc[i] += wk * p[i];
      }
      std::uint8_t* out = dst.At(0, y);
      for (int i = 0; i < w; ++i) {
        for (int c = 0; c < 4; ++c) out[4 * i + c] = SumToByte(acc[i][c]);
      }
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
  // The horizontal weights of one destination pixel, worked out once for
  // all the rows its kernel covers.
  std::vector<double> wxs(static_cast<std::size_t>(2 * std::ceil(xscale) + 2));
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
      if (static_cast<std::size_t>(x_hi - x_lo + 1) > wxs.size()) wxs.resize(x_hi - x_lo + 1);
      for (int x = x_lo; x <= x_hi; ++x) wxs[x - x_lo] = Triangle((x + 0.5 - sx) / xscale);
      double acc[4] = {0, 0, 0, 0};
      double sum = 0;
      for (int y = y_lo; y <= y_hi; ++y) {
        const double wy = Triangle((y + 0.5 - sy) / yscale);
        if (wy == 0) continue;
        const std::uint8_t* p = src.At(x_lo, y);
        for (int x = x_lo; x <= x_hi; ++x, p += 4) {
          const double wgt = wy * wxs[x - x_lo];
          if (wgt == 0) continue;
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
