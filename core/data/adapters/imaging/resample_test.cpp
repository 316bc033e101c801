#include "core/data/adapters/imaging/resample.h"

#include <gtest/gtest.h>

#include <string>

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
