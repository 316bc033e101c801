// Face embeddings: the 128-number recognition vector of a face, and a face
// box with its embedding as the detector returns it. Plain values.
#pragma once

#include <array>
#include <cstddef>

namespace hollvane::models {

inline constexpr size_t kEmbeddingSize = 128;

// Detector output has Euclidean length 1; the all-zero embedding is what a
// face read without its embedding carries.
using Embedding = std::array<float, kEmbeddingSize>;

// One detected face, in pixels of the stored photo.
struct DetectedFace {
  int X = 0;  // left edge, from the photo's left edge
  int Y = 0;  // top edge, from the photo's top edge
  int W = 0;  // box width, at least 1
  int H = 0;  // box height, at least 1
  models::Embedding Embedding{};
};

}  // namespace hollvane::models
