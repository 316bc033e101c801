#include "core/data/adapters/imaging/resample.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/data/adapters/allowed_cpus.h"

namespace hollvane::adapters::imaging {
namespace {

double Triangle(double t) {
  t = std::fabs(t);
  return t < 1 ? 1 - t : 0;
}

std::uint8_t ToByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The source taps of every destination position along one axis, weights
// normalised to sum 1. Every position has the same number of taps, the
// shorter ones padded with zero weights inside the source: adding nothing
// leaves each sum exactly as it was, and a loop whose length never changes
// keeps the processor's branch prediction right, which a count alternating
// between two values does not.
struct AxisTaps {
  int count = 1;             // taps per destination position
  std::vector<int> first;    // the first source position of each
  std::vector<float> weights;  // count weights per destination position

  const float* WeightsOf(int i) const { return weights.data() + static_cast<std::size_t>(i) * count; }

  // Destination positions 0..dst-1 over source positions 0..src-1.
  AxisTaps(int src, int dst) : first(dst) {
    const double scale = static_cast<double>(src) / dst;
    const double widen = std::max(1.0, scale);
    std::vector<std::vector<float>> each(dst);
    for (int i = 0; i < dst; ++i) {
      const double centre = (i + 0.5) * scale;  // in source coordinates
      const int lo = std::max(0, static_cast<int>(std::ceil(centre - widen - 0.5)));
      const int hi = std::min(src - 1, static_cast<int>(std::floor(centre + widen - 0.5)));
      first[i] = lo;
      std::vector<double> raw;
      double sum = 0;
      for (int j = lo; j <= hi; ++j) {
        raw.push_back(Triangle((j + 0.5 - centre) / widen));
        sum += raw.back();
      }
      if (sum > 0) {
        for (double w : raw) each[i].push_back(static_cast<float>(w / sum));
      } else {
        // The centre falls between taps at the very edge: take the nearest pixel.
        first[i] = std::clamp(static_cast<int>(centre), 0, src - 1);
        each[i].assign(1, 1.0f);
      }
      count = std::max(count, static_cast<int>(each[i].size()));
    }
    // No position has more taps than the source has pixels.
    weights.assign(static_cast<std::size_t>(dst) * count, 0.0f);
    for (int i = 0; i < dst; ++i) {
      // Zeros after the taps, or before them where the source ends.
      const int start = std::min(first[i], src - count);
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * count + (first[i] - start);
      std::copy(each[i].begin(), each[i].end(), weights.begin() + at);
      first[i] = start;
      assert(start >= 0);
    }
  }
};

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

// Four channels of one pixel, summed with the same operations lane by lane
// as one float at a time would (a multiply, then an add), so that the
// result does not depend on the vector unit; the compiler maps it onto one.
using Pixel4 = float __attribute__((vector_size(16)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));

// n pixels of four bytes as four floats each, exactly. The compiler turns
// the plain conversion into one scalar conversion a channel, which cost
// more than all of the filtering after it; SSE2 widens four pixels at once.
void WidenPixels(const std::uint8_t* from, int n, Pixel4* to) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 4 <= n; x += 4, from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
    const __m128 p[4] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)),
                         _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))};
    std::memcpy(to + x, p, sizeof p);
  }
#endif
  for (; x < n; ++x, from += 4) {
    Bytes4 b;
    std::memcpy(&b, from, 4);
    to[x] = __builtin_convertvector(b, Pixel4);
  }
}

// Nearest byte, halves up: lround for the sums of non-negative weights,
// which these are, and far cheaper.
std::uint8_t SumToByte(float v) {
  const int i = static_cast<int>(static_cast<double>(v) + 0.5);
  return static_cast<std::uint8_t>(std::clamp(i, 0, 255));
}

// n pixels' sums to bytes, as SumToByte does each channel; SSE2 does four
// channels at once with the same double addition, truncation and clamp.
void NarrowPixels(const Pixel4* from, int n, std::uint8_t* to) {
  int i = 0;
#if defined(__SSE2__)
  const __m128d half = _mm_set1_pd(0.5);
  for (; i < n; ++i, to += 4) {
    __m128 v;
    std::memcpy(&v, from + i, sizeof v);
    const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(v), half));
    const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), half));
    const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(lo, hi), _mm_setzero_si128());
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(to, &bytes, 4);
  }
#endif
  for (; i < n; ++i, to += 4) {
    for (int c = 0; c < 4; ++c) to[c] = SumToByte(from[i][c]);
  }
}

// Two source rows of `width` pixels to one of (width + 1) / 2, each pixel
// the average of a 2 x 2 block, halves up; an odd last column pairs with
// itself.
void HalveRows(const std::uint8_t* a, const std::uint8_t* b, int width, std::uint8_t* out) {
  const int w = (width + 1) / 2;
  int x = 0;
#if defined(__SSE2__)
  // Four source pixels of each row make two destination pixels.
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (; 2 * x + 4 <= width; x += 2) {
    const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * x));
    const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * x));
    // Columns 0 and 1 (lo), 2 and 3 (hi) of both rows, summed by column.
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rb, zero));
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rb, zero));
    // Then each column with its neighbour: the low four words of each.
    const __m128i sums =
        _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)), _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
    const __m128i mean = _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packus_epi16(mean, mean));
  }
#endif
  for (; x < w; ++x) {
    const int x0 = 2 * x, x1 = std::min(2 * x + 1, width - 1);
    for (int c = 0; c < 4; ++c) {
      const int sum = a[4 * x0 + c] + a[4 * x1 + c] + b[4 * x0 + c] + b[4 * x1 + c];
      out[4 * x + c] = static_cast<std::uint8_t>((sum + 2) >> 2);
    }
  }
}

// ScaleBilinear, of `src` itself or, when `halve`, of HalveBox(src): the
// halved rows are made as the kernel reaches them, never a whole image.
Image Scale(const Image& src, int w, int h, bool halve) {
  assert(!src.Empty() && w >= 1 && h >= 1);
  const int from_w = halve ? (src.Width + 1) / 2 : src.Width;
  const int from_h = halve ? (src.Height + 1) / 2 : src.Height;
  const AxisTaps xs(from_w, w);
  const AxisTaps ys(from_h, h);
  const std::size_t ring = ys.count;

  Image dst(w, h);
  // Output rows in bands, one band a thread. Each source row is reduced
  // horizontally once into a ring of the few rows the vertical taps still
  // need, so the work stays in the cache instead of passing through a
  // buffer the size of the photo.
  const std::size_t per_row =
      static_cast<std::size_t>(src.Width) * src.Height / h + static_cast<std::size_t>(w) * (xs.count + 1);
  ParallelRows(h, per_row, [&](int begin, int end) {
    std::vector<Pixel4> row(from_w);
    std::vector<std::uint8_t> halved(halve ? static_cast<std::size_t>(from_w) * 4 : 0);
    std::vector<Pixel4> reduced(ring * w);
    std::vector<int> held(ring, -1);  // the source row each ring slot holds
    std::vector<Pixel4> acc(static_cast<std::size_t>(w));
    auto reduce = [&](int sy) -> const Pixel4* {
      Pixel4* out = &reduced[static_cast<std::size_t>(sy) % ring * w];
      if (held[sy % ring] == sy) return out;
      held[sy % ring] = sy;
      if (halve) {
        HalveRows(src.At(0, 2 * sy), src.At(0, std::min(2 * sy + 1, src.Height - 1)), src.Width, halved.data());
        WidenPixels(halved.data(), from_w, row.data());
      } else {
        WidenPixels(src.At(0, sy), src.Width, row.data());
      }
      // Two destination pixels at a time: each sum is a chain of dependent
      // additions, and two chains side by side keep the adder busy.
      int x = 0;
      for (; x + 2 <= w; x += 2) {
        const float* wa = xs.WeightsOf(x);
        const float* wb = wa + xs.count;
        const Pixel4* fa = row.data() + xs.first[x];
        const Pixel4* fb = row.data() + xs.first[x + 1];
        Pixel4 a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
        for (int k = 0; k < xs.count; ++k) {
          a += wa[k] * fa[k];
          b += wb[k] * fb[k];
        }
        out[x] = a;
        out[x + 1] = b;
      }
      for (; x < w; ++x) {
        const float* weight = xs.WeightsOf(x);
        const Pixel4* from = row.data() + xs.first[x];
        Pixel4 sum = {0, 0, 0, 0};
        for (int k = 0; k < xs.count; ++k) sum += weight[k] * from[k];
        out[x] = sum;
      }
      return out;
    };
    for (int y = begin; y < end; ++y) {
      const float* weight = ys.WeightsOf(y);
      std::fill(acc.begin(), acc.end(), Pixel4{0, 0, 0, 0});
      for (int k = 0; k < ys.count; ++k) {
        const float wk = weight[k];
        const Pixel4* p = reduce(ys.first[y] + k);
        for (int i = 0; i < w; ++i) acc[i] += wk * p[i];
      }
      NarrowPixels(acc.data(), w, dst.At(0, y));
    }
  });
  return dst;
}

}  // namespace

Image ScaleBilinear(const Image& src, int w, int h) { return Scale(src, w, h, false); }

Image HalveThenScaleBilinear(const Image& src, int w, int h) { return Scale(src, w, h, true); }

Image HalveBox(const Image& src) {
  assert(!src.Empty());
  Image dst((src.Width + 1) / 2, (src.Height + 1) / 2);
  for (int y = 0; y < dst.Height; ++y) {
    HalveRows(src.At(0, 2 * y), src.At(0, std::min(2 * y + 1, src.Height - 1)), src.Width, dst.At(0, y));
  }
  return dst;
}

namespace {

// row[c] = the sum over i < n of weight[i] * from[4 * i + c], added in that
// order; SSE2 does two channels an instruction with the same operations.
void WeighRow(const std::uint8_t* from, const double* weight, int n, double row[4]) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128d rg = _mm_setzero_pd(), ba = _mm_setzero_pd();
  for (int i = 0; i < n; ++i, from += 4) {
    int bytes;
    std::memcpy(&bytes, from, 4);
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
    const __m128i ints = _mm_unpacklo_epi16(words, zero);
    const __m128d w = _mm_set1_pd(weight[i]);
    rg = _mm_add_pd(rg, _mm_mul_pd(w, _mm_cvtepi32_pd(ints)));
    ba = _mm_add_pd(ba, _mm_mul_pd(w, _mm_cvtepi32_pd(_mm_unpackhi_epi64(ints, ints))));
  }
  _mm_storeu_pd(row, rg);
  _mm_storeu_pd(row + 2, ba);
#else
  row[0] = row[1] = row[2] = row[3] = 0;
  for (int i = 0; i < n; ++i, from += 4) {
    for (int c = 0; c < 4; ++c) row[c] += weight[i] * from[c];
  }
#endif
}

}  // namespace

Image WarpBilinear(const Image& src, const Affine& m, int w, int h) {
  Image dst(w, h);
  if (src.Empty()) return dst;
  // How many source pixels one destination step spans along each source
  // axis; the kernel widens by that much when the warp shrinks.
  const double xscale = std::max({1.0, std::fabs(m.xx), std::fabs(m.xy)});
  const double yscale = std::max({1.0, std::fabs(m.yx), std::fabs(m.yy)});
  // The kernel is a product of a horizontal and a vertical weight, so each
  // covered row is summed with the horizontal weights first, then weighed
  // once: a face crop from a large photo covers hundreds of source pixels
  // a destination pixel.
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
      const int span = x_hi - x_lo + 1;
      if (static_cast<std::size_t>(span) > wxs.size()) wxs.resize(span);
      double xsum = 0;
      for (int x = x_lo; x <= x_hi; ++x) xsum += wxs[x - x_lo] = Triangle((x + 0.5 - sx) / xscale);
      double acc[4] = {0, 0, 0, 0};
      double sum = 0;
      for (int y = y_lo; y <= y_hi; ++y) {
        const double wy = Triangle((y + 0.5 - sy) / yscale);
        if (wy == 0) continue;
        double row[4];
        WeighRow(src.At(x_lo, y), wxs.data(), span, row);
        for (int c = 0; c < 4; ++c) acc[c] += wy * row[c];
        sum += wy * xsum;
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
