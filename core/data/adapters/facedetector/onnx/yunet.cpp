/*
 * Turns a photo's size and pixels into a detection network's input, and the network's raw output
 * arrays into a short list of scored boxes. FitDetectionInput comes first: its sizes drive
 * FillDetectionTensor, and its padded width must reach DecodeCandidates unchanged, because anchor
 * rows and columns are derived from it. SuppressOverlaps then thins the decoded list using Iou.
 * Padding sits on the right and bottom, so coordinates need no shift, but nothing here divides
 * them by `scale`.
 */
#include "core/data/adapters/facedetector/onnx/yunet.h"

#include <algorithm>
#include <cmath>

namespace hollvane::adapters::onnx {
namespace {

int RoundHalfAway(double v) { return static_cast<int>(std::round(v)); }

Result<std::span<const float>> Output(const DetectionOutputs& outputs, const std::string& name, std::size_t need) {
  auto it = outputs.find(name);
  if (it == outputs.end()) return errors::New("yunet output " + name + " missing");
  if (it->second.size() < need) {
    return errors::New("yunet output " + name + " has " + std::to_string(it->second.size()) + " values, want " +
                       std::to_string(need));
  }
  return it->second;
}

Error DecodeStride(const DetectionOutputs& outputs, int stride, int padded_width, float threshold,
                   std::vector<Candidate>& out) {
  const std::string suffix = "_" + std::to_string(stride);
  // A need of 0 checks presence alone: the length of cls defines the anchor count that the other
  // three outputs are measured against.
  HV_ASSIGN_OR_RETURN(std::span<const float> cls, Output(outputs, "cls" + suffix, 0));
  const std::size_t n = cls.size();
  HV_ASSIGN_OR_RETURN(std::span<const float> obj, Output(outputs, "obj" + suffix, n));
  HV_ASSIGN_OR_RETURN(std::span<const float> bbox, Output(outputs, "bbox" + suffix, 4 * n));
  HV_ASSIGN_OR_RETURN(std::span<const float> kps, Output(outputs, "kps" + suffix, 10 * n));
  // Padded widths are multiples of 32, so each stride divides them evenly. A width below the
  // stride gives 0 columns, which would divide by zero below.
  const std::size_t cols = static_cast<std::size_t>(padded_width / stride);
  if (cols == 0) return Error();
  for (std::size_t k = 0; k < n; ++k) {
    const float score = std::sqrt(std::clamp(cls[k], 0.0f, 1.0f) * std::clamp(obj[k], 0.0f, 1.0f));
    // Written as a negated >= so that a NaN score is skipped too; `score < threshold` would let it
    // through.
    if (!(score >= threshold)) continue;
    // Anchors run row by row: with 4 columns, k = 6 is row 1, column 2.
    const double row = static_cast<double>(k / cols), col = static_cast<double>(k % cols);
    const double cx = (bbox[4 * k] + col) * stride, cy = (bbox[4 * k + 1] + row) * stride;
    // Sizes are logarithms in units of the stride: 0 means one stride, and ln 2 at stride 16 means
    // 32 pixels.
    const double w = std::exp(static_cast<double>(bbox[4 * k + 2])) * stride;
    const double h = std::exp(static_cast<double>(bbox[4 * k + 3])) * stride;
    Candidate c;
    c.box = {cx - w / 2, cy - h / 2, w, h};
    c.score = score;
    for (int i = 0; i < 5; ++i) {
      c.landmarks[i] = {(kps[10 * k + 2 * i] + col) * stride, (kps[10 * k + 2 * i + 1] + row) * stride};
    }
    out.push_back(c);
  }
  return Error();
}

}  // namespace

DetectionInput FitDetectionInput(int w, int h, int max_side) {
  DetectionInput in;
  in.scale = std::min(1.0, static_cast<double>(max_side) / std::max(w, h));
  if (in.scale == 1) {
    in.width = w;
    in.height = h;
  } else {
    in.width = std::max(1, RoundHalfAway(w * in.scale));
    in.height = std::max(1, RoundHalfAway(h * in.scale));
  }
  // Rounds up to the next multiple of 32: 100 gives 131 / 32 = 4, so 128, while 1280 stays 1280.
  in.padded_width = 32 * ((in.width + 31) / 32);
  in.padded_height = 32 * ((in.height + 31) / 32);
  return in;
}

void FillDetectionTensor(const Image& scaled, const DetectionInput& in, std::span<float> out) {
  const std::size_t plane = static_cast<std::size_t>(in.padded_width) * in.padded_height;
  float* blue = out.data();
  float* green = blue + plane;
  float* red = green + plane;
  for (int y = 0; y < in.height; ++y) {
    const std::uint8_t* p = scaled.At(0, y);
    const std::size_t row = static_cast<std::size_t>(y) * in.padded_width;
    for (int x = 0; x < in.width; ++x, p += 4) {
      red[row + x] = p[0];
      green[row + x] = p[1];
      blue[row + x] = p[2];
    }
  }
}

Result<std::vector<Candidate>> DecodeCandidates(const DetectionOutputs& outputs, int padded_width, float threshold) {
  std::vector<Candidate> out;
  for (int stride : kStrides) HV_RETURN_IF_ERROR(DecodeStride(outputs, stride, padded_width, threshold, out));
  return out;
}

double Iou(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  const double iw = std::max(0.0, std::min(a[0] + a[2], b[0] + b[2]) - std::max(a[0], b[0]));
  const double ih = std::max(0.0, std::min(a[1] + a[3], b[1] + b[3]) - std::max(a[1], b[1]));
  const double inter = iw * ih;
  const double uni = a[2] * a[3] + b[2] * b[3] - inter;
  // Two boxes without area have a union of 0; answering 0 avoids 0 / 0.
  return uni <= 0 ? 0 : inter / uni;
}

std::vector<Candidate> SuppressOverlaps(std::vector<Candidate> candidates, double iou_threshold) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::vector<Candidate> kept;
  std::vector<bool> dropped(candidates.size(), false);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A dropped candidate suppresses nothing itself, so a box overlapping only dropped ones is
    // kept.
    if (dropped[i]) continue;
    kept.push_back(candidates[i]);
    for (std::size_t j = i + 1; j < candidates.size(); ++j) {
      if (!dropped[j] && Iou(candidates[i].box, candidates[j].box) > iou_threshold) dropped[j] = true;
    }
  }
  return kept;
}

}  // namespace hollvane::adapters::onnx
