// Alignment of a detected face into the recognition model's 112 x 112 crop,
// and the crop's tensor layout. Pure functions; safe from any thread.
#pragma once

#include <array>
#include <span>

#include "core/data/adapters/facedetector/onnx/yunet.h"
#include "core/data/adapters/image.h"
#include "core/data/adapters/imaging/resample.h"

namespace hollvane::adapters::onnx {

inline constexpr int kCropSide = 112;

// Where the five landmarks (eyes, nose tip, mouth corners, in the
// detector's order) belong in the crop.
inline constexpr std::array<Point, 5> kReferenceLandmarks = {{
    {38.2946, 51.6963},
    {73.5318, 51.5014},
    {56.0252, 71.7366},
    {41.5493, 92.3655},
    {70.7299, 92.2041},
}};

// The similarity transform (rotation, uniform scale, shift; no reflection)
// photo -> crop: x' = a x - b y + tx, y' = b x + a y + ty.
struct Similarity {
  double a = 1, b = 0, tx = 0, ty = 0;
};

// The least-squares similarity mapping `from` onto `to`. Points that all
// coincide give a = b = 0 (no usable mapping).
Similarity FitSimilarity(const std::array<Point, 5>& from, const std::array<Point, 5>& to);

// The 112 x 112 crop of `photo` under `m`, bilinear with the kernel widened
// when the mapping shrinks; pixels whose pre-image lies outside the photo,
// and the whole crop when `m` cannot be inverted, stay black. `m` maps the
// photo as seen (turned upright) to the crop, and `seen_to_photo` that view
// back to the pixels of `photo` (the identity when they are the same).
inline constexpr imaging::Affine kSameView{1, 0, 0, 0, 1, 0};
Image AlignFace(const Image& photo, const Similarity& m, const imaging::Affine& seen_to_photo = kSameView);

// Fills `out` (3 * 112 * 112 floats) with the planes red, green, blue of
// `crop`, byte values unchanged: element (c, y, x) at c * 12544 + y * 112 + x.
void FillRecognitionTensor(const Image& crop, std::span<float> out);

}  // namespace hollvane::adapters::onnx
