#include "core/data/adapters/imaging/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "testing/image_fixtures.h"

namespace hollvane::adapters::imaging {
namespace {

Image Checkerboard(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.At(x, y);
      p[0] = p[1] = p[2] = ((x + y) % 2) ? 255 : 0;
      p[3] = 255;
    }
  }
  return img;
}

TEST(ScaleBilinearTest, SameSizeIsACopy) {
  const Image src = testing::GradientImage(37, 21);
  EXPECT_EQ(ScaleBilinear(src, 37, 21).Pix, src.Pix);
}

TEST(ScaleBilinearTest, ReductionAveragesEverySourcePixel) {
  // A one-pixel checkerboard reduced 4 or 5 times: a kernel that does not
  // widen samples only a few pixels and gives black or white; the widened
  // one gives grey everywhere.
  for (int factor : {4, 5}) {
    SCOPED_TRACE("factor " + std::to_string(factor));
    const Image out = ScaleBilinear(Checkerboard(40 * factor, 20 * factor), 40, 20);
    for (int y = 1; y < 19; ++y) {
      for (int x = 1; x < 39; ++x) {
        ASSERT_NEAR(out.At(x, y)[0], 127.5, 12) << x << "," << y;
        ASSERT_EQ(out.At(x, y)[3], 255);
      }
    }
  }
}

TEST(ScaleBilinearTest, ExtremeShapes) {
  const Image src = testing::GradientImage(2600, 1);
  const Image out = ScaleBilinear(src, 1280, 1);
  ASSERT_EQ(out.Width, 1280);
  ASSERT_EQ(out.Height, 1);
  EXPECT_NEAR(out.At(640, 0)[0], src.At(1300, 0)[0], 2);
  const Image up = ScaleBilinear(testing::GradientImage(1, 1), 3, 2);
  EXPECT_EQ(up.Pix.size(), 3u * 2 * 4);
}

// The widened triangle written out plainly, in double: what the fast paths
// (pixels widened and narrowed four at a time, taps padded to one count
// per axis) must agree with to the nearest level.
double PlainTriangle(double t) { return std::max(0.0, 1 - std::fabs(t)); }

std::vector<double> PlainAxisWeights(int src, int dst, int i) {
  const double scale = static_cast<double>(src) / dst, widen = std::max(1.0, scale);
  const double centre = (i + 0.5) * scale;
  std::vector<double> w(src);
  double sum = 0;
  for (int j = 0; j < src; ++j) sum += w[j] = PlainTriangle((j + 0.5 - centre) / widen);
  if (sum == 0) {
    w[std::clamp(static_cast<int>(centre), 0, src - 1)] = sum = 1;
  }
  for (double& v : w) v /= sum;
  return w;
}

Image NoiseImage(int w, int h, unsigned seed) {
  Image img(w, h);
  for (std::uint8_t& b : img.Pix) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
  return img;
}

TEST(ScaleBilinearTest, AgreesWithThePlainFormula) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // Widths that are not multiples of four, reductions whose taps differ in
  // number from one position to the next and meet both edges, enlargement,
  // and single rows and columns.
  for (const Case c : {Case{103, 67, 22, 15}, Case{61, 9, 13, 9}, Case{7, 5, 3, 2}, Case{5, 3, 11, 7}, Case{1, 9, 3, 2},
                       Case{19, 1, 5, 1}, Case{250, 160, 53, 34}}) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                 std::to_string(c.dh));
    const Image src = NoiseImage(c.sw, c.sh, static_cast<unsigned>(c.sw * 31 + c.dw));
    const Image out = ScaleBilinear(src, c.dw, c.dh);
    for (int y = 0; y < c.dh; ++y) {
      const std::vector<double> wy = PlainAxisWeights(c.sh, c.dh, y);
      for (int x = 0; x < c.dw; ++x) {
        const std::vector<double> wx = PlainAxisWeights(c.sw, c.dw, x);
        for (int ch = 0; ch < 4; ++ch) {
          double v = 0;
          for (int sy = 0; sy < c.sh; ++sy) {
            for (int sx = 0; sx < c.sw; ++sx) v += wy[sy] * wx[sx] * src.At(sx, sy)[ch];
          }
          ASSERT_NEAR(out.At(x, y)[ch], v, 0.5 + 1e-3) << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

TEST(HalveBoxTest, AveragesEachBlockAndPairsAnOddEdgeWithItself) {
  // Widths on both sides of the four pixels done at once, odd and even.
  for (const auto& [w, h] : {std::pair{9, 5}, std::pair{8, 4}, std::pair{1, 1}, std::pair{3, 2}, std::pair{17, 3}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Image src = NoiseImage(w, h, static_cast<unsigned>(w * 7 + h));
    const Image half = HalveBox(src);
    ASSERT_EQ(half.Width, (w + 1) / 2);
    ASSERT_EQ(half.Height, (h + 1) / 2);
    for (int y = 0; y < half.Height; ++y) {
      for (int x = 0; x < half.Width; ++x) {
        const int x1 = std::min(2 * x + 1, w - 1), y1 = std::min(2 * y + 1, h - 1);
        for (int c = 0; c < 4; ++c) {
          const int sum = src.At(2 * x, 2 * y)[c] + src.At(x1, 2 * y)[c] + src.At(2 * x, y1)[c] + src.At(x1, y1)[c];
          ASSERT_EQ(half.At(x, y)[c], (sum + 2) / 4) << x << "," << y << " channel " << c;
        }
      }
    }
  }
  // Made row by row inside the scaling, the halved image is the same.
  const Image src = NoiseImage(203, 117, 3);
  EXPECT_EQ(HalveThenScaleBilinear(src, 31, 17).Pix, ScaleBilinear(HalveBox(src), 31, 17).Pix);
}

TEST(WarpBilinearTest, AgreesWithThePlainFormula) {
  // A turned and shrunk crop as a face's alignment makes, and a turned
  // enlargement, over a source whose width is not a multiple of four.
  const Image src = NoiseImage(157, 121, 7);
  const double turn = 0.3;
  for (const double scale : {4.6, 0.7}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const double c = scale * std::cos(turn), s = scale * std::sin(turn);
    const Affine m{c, -s, 40, s, c, 8};
    const Image out = WarpBilinear(src, m, 24, 20);
    const double xscale = std::max({1.0, std::fabs(m.xx), std::fabs(m.xy)});
    const double yscale = std::max({1.0, std::fabs(m.yx), std::fabs(m.yy)});
    for (int dy = 0; dy < 20; ++dy) {
      for (int dx = 0; dx < 24; ++dx) {
        const double sx = m.xx * (dx + 0.5) + m.xy * (dy + 0.5) + m.x0;
        const double sy = m.yx * (dx + 0.5) + m.yy * (dy + 0.5) + m.y0;
        if (!(sx >= 0 && sx < src.Width && sy >= 0 && sy < src.Height)) {
          ASSERT_EQ(out.At(dx, dy)[3], 0);
          continue;
        }
        double v[4] = {0, 0, 0, 0}, sum = 0;
        for (int y = 0; y < src.Height; ++y) {
          for (int x = 0; x < src.Width; ++x) {
            const double w = PlainTriangle((x + 0.5 - sx) / xscale) * PlainTriangle((y + 0.5 - sy) / yscale);
            for (int ch = 0; ch < 4; ++ch) v[ch] += w * src.At(x, y)[ch];
            sum += w;
          }
        }
        ASSERT_GT(sum, 0);
        for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR(out.At(dx, dy)[ch], v[ch] / sum, 0.5 + 1e-6) << dx << "," << dy;
      }
    }
  }
}

TEST(WarpBilinearTest, IdentityAndOutside) {
  const Image src = testing::GradientImage(16, 12);
  const Image same = WarpBilinear(src, Affine{1, 0, 0, 0, 1, 0}, 16, 12);
  EXPECT_EQ(same.Pix, src.Pix);
  // Shifted by 10 pixels left: destination pixels from x = 6 on map past
  // the right edge and stay zero.
  const Image shifted = WarpBilinear(src, Affine{1, 0, 10, 0, 1, 0}, 16, 12);
  EXPECT_EQ(shifted.At(0, 5)[0], src.At(10, 5)[0]);
  EXPECT_EQ(shifted.At(6, 5)[3], 0);
  EXPECT_EQ(shifted.At(15, 11)[3], 0);
}

}  // namespace
}  // namespace hollvane::adapters::imaging
