// FaceInfo: one stored face box on a photo, with its recognition vector and,
// once named, its person. A plain value.
#pragma once

#include <cstdint>
#include <optional>

#include "core/data/models/embedding.h"
#include "core/lib/time.h"

namespace hollvane::models {

struct FaceInfo {
  int64_t ID = 0;
  int64_t PhotoID = 0;
  std::optional<int64_t> PersonID;  // absent while the face is unnamed
  // The box in pixels of the stored (unrotated) photo.
  int X = 0;
  int Y = 0;
  int W = 0;
  int H = 0;
  // All zero when the face was read without it.
  models::Embedding Embedding{};
  std::optional<Time> CreatedAt;
};

}  // namespace hollvane::models
