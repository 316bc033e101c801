// Finding faces in a decoded photo and giving each a recognition vector.
//
// Guarantees of every IFaceDetectorAdapter:
// - Detect and Close may be called from any thread; they are serialised, so
//   at most one detection runs at a time. Detect blocks for the whole
//   detection (model inference included).
// - Faces are in the pixel coordinates of the image as passed (the stored,
//   unrotated raster), highest score first.
// - Any error fails the whole call and returns no faces.
#pragma once

#include <array>
#include <vector>

#include "core/data/adapters/image.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

// 128 float32 values of unit length.
using FaceEmbedding = std::array<float, 128>;

// One face as the detector returns it.
struct DetectedFace {
  int X = 0;  // left edge, pixels from the image's left edge
  int Y = 0;  // top edge
  int W = 0;  // at least 1
  int H = 0;  // at least 1
  FaceEmbedding Embedding{};
};

class IFaceDetectorAdapter {
 public:
  virtual ~IFaceDetectorAdapter() = default;

  // The faces in `image` (borrowed for the call); empty when there are none.
  // A cancelled `ctx` stops the call between its steps with ctx.Err().
  [[nodiscard]] virtual Result<std::vector<DetectedFace>> Detect(const Context& ctx, const Image& image) = 0;

  // Releases the loaded models; a later Detect loads them again.
  virtual void Close() = 0;
};

}  // namespace hollvane::adapters
