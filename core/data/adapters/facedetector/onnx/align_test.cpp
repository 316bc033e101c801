#include "core/data/adapters/facedetector/onnx/align.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace hollvane::adapters::onnx {
namespace {

std::array<Point, 5> Map(const std::array<Point, 5>& pts, const Similarity& m) {
  std::array<Point, 5> out;
  for (int i = 0; i < 5; ++i) {
    out[i] = {m.a * pts[i].x - m.b * pts[i].y + m.tx, m.b * pts[i].x + m.a * pts[i].y + m.ty};
  }
  return out;
}

TEST(FitSimilarityTest, RecoversRotationScaleAndShift) {
  const double angle = 30 * std::numbers::pi / 180;
  // Landmarks of a face in the photo: the references under the inverse of a
  // known photo -> crop map.
  const Similarity want{0.5 * std::cos(angle), 0.5 * std::sin(angle), 12.5, -40};
  const double det = want.a * want.a + want.b * want.b;
  const Similarity inverse{want.a / det, -want.b / det, -(want.a * want.tx + want.b * want.ty) / det,
                           (want.b * want.tx - want.a * want.ty) / det};
  const auto photo = Map(kReferenceLandmarks, inverse);
  const Similarity got = FitSimilarity(photo, kReferenceLandmarks);
  EXPECT_NEAR(got.a, want.a, 1e-9);
  EXPECT_NEAR(got.b, want.b, 1e-9);
  EXPECT_NEAR(got.tx, want.tx, 1e-7);
  EXPECT_NEAR(got.ty, want.ty, 1e-7);

  const Similarity identity = FitSimilarity(kReferenceLandmarks, kReferenceLandmarks);
  EXPECT_NEAR(identity.a, 1, 1e-12);
  EXPECT_NEAR(identity.b, 0, 1e-12);
  EXPECT_NEAR(identity.tx, 0, 1e-9);
}

TEST(AlignFaceTest, CropsThroughTheMapping) {
  // A 200 x 100 photo, left half red, right half green; the map puts photo
  // (100, 50) at the crop's centre with scale 0.5 (the kernel widens).
  Image photo(200, 100);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      std::uint8_t* p = photo.At(x, y);
      p[x < 100 ? 0 : 1] = 255;
      p[3] = 255;
    }
  }
  const Similarity m{0.5, 0, 56 - 50, 56 - 25};
  const Image crop = AlignFace(photo, m);
  ASSERT_EQ(crop.Width, 112);
  ASSERT_EQ(crop.Height, 112);
  EXPECT_EQ(crop.At(20, 56)[0], 255);  // photo (28, 50): red
  EXPECT_EQ(crop.At(90, 56)[1], 255);  // photo (168, 50): green
  // Crop rows above 31 map above the photo's top edge: black, transparent.
  EXPECT_EQ(crop.At(56, 10)[0], 0);
  EXPECT_EQ(crop.At(56, 10)[3], 0);
  EXPECT_EQ(crop.At(56, 40)[3], 255);

  // Landmarks that all coincide leave no mapping: an all-black crop.
  std::array<Point, 5> same;
  same.fill({50, 50});
  const Image black = AlignFace(photo, FitSimilarity(same, kReferenceLandmarks));
  for (std::uint8_t v : black.Pix) ASSERT_EQ(v, 0);
}

TEST(FillRecognitionTensorTest, RedGreenBluePlanes) {
  Image crop(112, 112);
  std::uint8_t* p = crop.At(3, 2);
  p[0] = 11, p[1] = 22, p[2] = 33, p[3] = 44;
  std::vector<float> t(3 * 112 * 112, -1.0f);
  FillRecognitionTensor(crop, t);
  const std::size_t at = 2 * 112 + 3;
  EXPECT_EQ(t[at], 11);
  EXPECT_EQ(t[12544 + at], 22);
  EXPECT_EQ(t[2 * 12544 + at], 33);
  EXPECT_EQ(t[0], 0);
}

}  // namespace
}  // namespace hollvane::adapters::onnx
