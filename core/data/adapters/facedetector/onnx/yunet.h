// Pre- and post-processing of the face detection model: input sizing and
// tensor layout, decoding of the three-stride outputs, and suppression of
// overlapping candidates. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/data/adapters/image.h"
#include "core/lib/result.h"

namespace hollvane::adapters::onnx {

inline constexpr int kMaxDetectionSide = 1280;
// The model finds faces of about 10 to 300 pixels. A face that fills a
// close-up is far larger at 1280, so each photo is also searched at this
// size, where such a face is as small as the model wants it.
inline constexpr int kReducedDetectionSide = 320;
inline constexpr float kScoreThreshold = 0.8f;
inline constexpr double kIouThreshold = 0.3;
inline constexpr int kStrides[] = {8, 16, 32};

// How a photo enters the detection model: scaled by `scale` to
// width x height, then padded with zeros to padded_width x padded_height
// (multiples of 32).
struct DetectionInput {
  double scale = 1;
  int width = 0, height = 0;
  int padded_width = 0, padded_height = 0;
};

// s = min(1, max_side / longer side); scaled sides are rounded, halves away
// from zero, and never below 1. `w` and `h` are at least 1.
DetectionInput FitDetectionInput(int w, int h, int max_side = kMaxDetectionSide);

// Fills `out` (3 * padded_height * padded_width floats, zeroed by the
// caller) with the planes blue, green, red of `scaled` (width x height), the
// byte values unchanged: element (c, y, x) at c * Hp * Wp + y * Wp + x.
void FillDetectionTensor(const Image& scaled, const DetectionInput& in, std::span<float> out);

struct Point {
  double x = 0, y = 0;
};

struct Candidate {
  std::array<double, 4> box{};  // left, top, width, height in pixels
  float score = 0;
  std::array<Point, 5> landmarks{};
};

// The detection model's outputs by name: for each stride s, "cls_s" and
// "obj_s" (one value per anchor), "bbox_s" (four per anchor) and "kps_s"
// (ten per anchor). Views valid while the run's outputs live.
using DetectionOutputs = std::map<std::string, std::span<const float>>;

// Candidates scoring at least `threshold`, stride 8 first, then 16 and 32,
// by anchor within a stride, in the padded input's coordinates. A missing
// output, or one too short for its anchors, is an error.
Result<std::vector<Candidate>> DecodeCandidates(const DetectionOutputs& outputs, int padded_width, float threshold);

// Intersection over union of two (left, top, width, height) boxes.
double Iou(const std::array<double, 4>& a, const std::array<double, 4>& b);

// Greedy suppression: highest score first (decoding order among equal
// scores); a candidate whose IoU with a kept one exceeds `iou_threshold`
// is dropped.
std::vector<Candidate> SuppressOverlaps(std::vector<Candidate> candidates, double iou_threshold);

}  // namespace hollvane::adapters::onnx
