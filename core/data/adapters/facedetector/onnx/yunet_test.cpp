/*
 * Checks each step around the detection model with hand-computed numbers: input sizing, tensor
 * layout, decoding and suppression. No model runs; FakeOutputs stands in for its result, with
 * all-zero arrays in which a test raises the anchors it cares about. Zero scores fall below the
 * threshold, so whatever DecodeCandidates returns comes from those anchors alone. Sizing and
 * suppression are table tests whose cases are named through SCOPED_TRACE.
 */
#include "core/data/adapters/facedetector/onnx/yunet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace hollvane::adapters::onnx {
namespace {

TEST(FitDetectionInputTest, SizesAndPadding) {
  struct Case {
    int w, h;
    double scale;
    int nw, nh, wp, hp;
  } cases[] = {
      {1280, 960, 1, 1280, 960, 1280, 960},     // not resized
      {4000, 3000, 0.32, 1280, 960, 1280, 960},  // reduced
      {100, 70, 1, 100, 70, 128, 96},           // padded with zeros
      {2600, 1, 1280.0 / 2600, 1280, 1, 1280, 32},  // the short side never drops below 1
      {1, 1, 1, 1, 1, 32, 32},
      {960, 1281, 1280.0 / 1281, 959, 1280, 960, 1280},  // 959.25 rounds down
      {3, 2560, 0.5, 2, 1280, 32, 1280},                  // 1.5 rounds away from zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const DetectionInput in = FitDetectionInput(c.w, c.h);
    EXPECT_DOUBLE_EQ(in.scale, c.scale);
    EXPECT_EQ(in.width, c.nw);
    EXPECT_EQ(in.height, c.nh);
    EXPECT_EQ(in.padded_width, c.wp);
    EXPECT_EQ(in.padded_height, c.hp);
  }
}

TEST(FillDetectionTensorTest, BlueGreenRedPlanesWithZeroPadding) {
  // Two pixels of four bytes each; the last bytes, 7 and 9, are alpha and must not turn up in any
  // plane.
  Image img(2, 1);
  const std::uint8_t px[] = {10, 20, 30, 7, 40, 50, 60, 9};
  std::copy(std::begin(px), std::end(px), img.Pix.begin());
  const DetectionInput in = FitDetectionInput(2, 1);
  std::vector<float> t(3 * 32 * 32, 0.0f);
  FillDetectionTensor(img, in, t);
  const std::size_t plane = 32 * 32;
  EXPECT_EQ(t[0], 30);  // blue of (0, 0)
  EXPECT_EQ(t[1], 60);
  EXPECT_EQ(t[plane + 0], 20);  // green
  EXPECT_EQ(t[2 * plane + 1], 40);  // red of (1, 0)
  float rest = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < plane; ++i) {
      // Indexes 0 and 1 of each plane are the two pixels; everything after them is padding.
      if (i >= 2) rest += std::fabs(t[c * plane + i]);
    }
  }
  EXPECT_EQ(rest, 0);  // alpha ignored, padding zero
}

// Outputs for a 64 x 32 padded input: 8 x 4, 4 x 2 and 2 x 1 anchors.
struct FakeOutputs {
  // Owns the numbers that View hands out as spans, so the object must outlive the view, and a
  // vector must not be resized while a view of it is in use.
  std::map<std::string, std::vector<float>> values;
  FakeOutputs() {
    for (int s : kStrides) {
      // One anchor per stride-sized cell: stride 8 gives 8 * 4 = 32, stride 16 gives 8 and stride
      // 32 gives 2.
      const std::size_t n = (64 / s) * (32 / s);
      values["cls_" + std::to_string(s)].assign(n, 0);
      values["obj_" + std::to_string(s)].assign(n, 0);
      values["bbox_" + std::to_string(s)].assign(4 * n, 0);
      values["kps_" + std::to_string(s)].assign(10 * n, 0);
    }
  }
  void Score(int s, std::size_t k, float cls, float obj) {
    values["cls_" + std::to_string(s)][k] = cls;
    values["obj_" + std::to_string(s)][k] = obj;
  }
  DetectionOutputs View() const {
    DetectionOutputs out;
    for (const auto& [name, v] : values) out[name] = v;
    return out;
  }
};

TEST(DecodeCandidatesTest, GeometryOfAnAnchor) {
  FakeOutputs f;
  // stride 16, anchor k = 6: row 1, col 2 (4 columns).
  f.Score(16, 6, 1, 1);
  auto& bbox = f.values["bbox_16"];
  // Anchor 6 owns bbox values 24 to 27 (4 * 6 onwards): centre offsets in cells, then the
  // logarithms of width and height.
  bbox[24] = 0.25f, bbox[25] = -0.5f, bbox[26] = std::log(2.0f), bbox[27] = 0;
  auto& kps = f.values["kps_16"];
  // The ten landmark values of anchor 6 start at 10 * 6 = 60, as x, y pairs.
  for (int i = 0; i < 10; ++i) kps[60 + i] = 0.1f * static_cast<float>(i);
  auto got = DecodeCandidates(f.View(), 64, kScoreThreshold);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  const Candidate& c = (*got)[0];
  // The centre is (36, 8) and the size 32 x 16, so the box starts at (20, 0).
  const double cx = (0.25 + 2) * 16, cy = (-0.5 + 1) * 16;
  const double w = 2.0 * 16, h = 16;
  EXPECT_NEAR(c.box[0], cx - w / 2, 1e-5);
  EXPECT_NEAR(c.box[1], cy - h / 2, 1e-5);
  EXPECT_NEAR(c.box[2], w, 1e-5);
  EXPECT_NEAR(c.box[3], h, 1e-5);
  EXPECT_FLOAT_EQ(c.score, 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(c.landmarks[i].x, (0.1 * (2 * i) + 2) * 16, 1e-5) << i;
    EXPECT_NEAR(c.landmarks[i].y, (0.1 * (2 * i + 1) + 1) * 16, 1e-5) << i;
  }
}

TEST(DecodeCandidatesTest, ThresholdOrderAndClamping) {
  FakeOutputs f;
  // The largest float under 0.8, to catch a threshold comparison that is off by the smallest step.
  const float below = std::nextafter(0.8f, 0.0f);
  f.Score(32, 1, 0.8f, 0.8f);      // exactly the threshold: kept
  f.Score(32, 0, below, below);    // just below: dropped
  // Anchor 30 is set before anchor 3 and scores higher, yet must come out after it: decoding
  // orders by anchor, not by score.
  f.Score(8, 30, 1, 1);
  f.Score(8, 3, 2.5f, 0.9f);       // clamped to 1: sqrt(0.9)
  f.Score(16, 0, -1, 1);           // clamped to 0
  // A NaN compares false with the threshold and must be dropped, not passed on.
  f.Score(16, 1, NAN, 1);
  auto got = DecodeCandidates(f.View(), 64, kScoreThreshold);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  std::vector<float> scores;
  for (const Candidate& c : *got) scores.push_back(c.score);
  // Stride 8 first, by anchor; then 16; then 32.
  EXPECT_THAT(scores, ::testing::ElementsAre(std::sqrt(0.9f), 1.0f, 0.8f));
}

TEST(DecodeCandidatesTest, MissingOrShortOutputsAreErrors) {
  FakeOutputs missing;
  missing.values.erase("kps_32");
  FakeOutputs short_bbox;
  // Stride 8 has 32 anchors and so needs 4 * 32 = 128 box values; removing one leaves 127.
  short_bbox.values["bbox_8"].pop_back();
  struct Case {
    const char* name;
    FakeOutputs outputs;
    const char* want;
  } cases[] = {
      {"missing", missing, "yunet output kps_32 missing"},
      {"short", short_bbox, "yunet output bbox_8 has 127 values, want 128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeCandidates(c.outputs.View(), 64, kScoreThreshold);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// Landmarks stay at zero, since suppression looks at boxes and scores only.
Candidate At(double x, double y, double w, double h, float score) {
  Candidate c;
  c.box = {x, y, w, h};
  c.score = score;
  return c;
}

TEST(SuppressOverlapsTest, IouThresholdIsInclusive) {
  // The overlap is 30 and the union 100 + 30 - 30 = 100. The result must be the same double as
  // kIouThreshold, or the first case below would not test equality.
  EXPECT_DOUBLE_EQ(Iou({0, 0, 10, 10}, {0, 0, 3, 10}), 0.3);
  EXPECT_EQ(Iou({0, 0, 0, 0}, {0, 0, 0, 0}), 0);
  EXPECT_EQ(Iou({0, 0, 10, 10}, {20, 0, 10, 10}), 0);

  struct Case {
    const char* name;
    std::vector<Candidate> in;
    std::vector<float> kept_scores;
    std::vector<double> kept_widths;
  } cases[] = {
      {"IoU exactly 0.3: both stay", {At(0, 0, 10, 10, 0.9f), At(0, 0, 3, 10, 0.95f)}, {0.95f, 0.9f}, {3, 10}},
      {"IoU above 0.3: the higher score stays", {At(0, 0, 10, 10, 0.9f), At(0, 0, 4, 10, 0.95f)}, {0.95f}, {4}},
      {"equal scores: the earlier one stays", {At(0, 0, 10, 10, 0.9f), At(0, 0, 4, 10, 0.9f)}, {0.9f}, {10}},
      {"chains are not transitive",
       {At(0, 0, 10, 10, 0.99f), At(5, 0, 10, 10, 0.98f), At(10, 0, 10, 10, 0.97f)},
       {0.99f, 0.97f},
       {10, 10}},
  };
  // In the chain case neighbours overlap by 50 of 150, about 0.33, while the first and third only
  // touch. The middle box is dropped by the first and so cannot drop the third.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = SuppressOverlaps(c.in, kIouThreshold);
    std::vector<float> scores;
    std::vector<double> widths;
    for (const Candidate& k : kept) scores.push_back(k.score), widths.push_back(k.box[2]);
    EXPECT_EQ(scores, c.kept_scores);
    EXPECT_EQ(widths, c.kept_widths);
  }
}

}  // namespace
}  // namespace hollvane::adapters::onnx
