// Finding faces in a decoded photo and giving each a recognition vector.
//
// Guarantees of every IFaceDetectorAdapter:
// - Detect and Close may be called from any thread; they are serialised, so
//   at most one detection runs at a time. Detect blocks for the whole
//   detection (model inference included).
// - Faces are in the pixel coordinates of the image as passed (the stored,
//   unrotated raster), highest score first. They are searched for on the
//   photo as it is shown, turned upright by its EXIF orientation: the model
//   finds few faces that lie on their side.
// - Any error fails the whole call and returns no faces. Embeddings have
//   Euclidean length 1 (all zero only if the model answers zero).
#pragma once

#include <vector>

#include "core/data/adapters/image.h"
#include "core/data/models/embedding.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

class IFaceDetectorAdapter {
 public:
  virtual ~IFaceDetectorAdapter() = default;

  // The faces in `image` (borrowed for the call), the stored raster of a
  // photo whose EXIF `orientation` (1 to 8; anything else counts as 1) turns
  // it upright; empty when there are none. A cancelled `ctx` stops the call
  // between its steps with ctx.Err().
  [[nodiscard]] virtual Result<std::vector<models::DetectedFace>> Detect(const Context& ctx, const Image& image,
                                                                         int orientation = 1) = 0;

  // Releases the loaded models; a later Detect loads them again.
  virtual void Close() = 0;
};

}  // namespace hollvane::adapters
