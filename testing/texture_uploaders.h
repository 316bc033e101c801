// Texture uploaders for tests and benchmarks: each hands out distinct
// texture ids and puts nothing on a GPU. Header only.
#pragma once

#include <cstdint>

#include "services/desktop/widgets/photo_grid/thumb_cache.h"

namespace hollvane::testing {

// Keeps nothing.
class NullTextureUploader final : public widgets::photo_grid::ITextureUploader {
 public:
  ImTextureID Upload(const adapters::Image&) override { return reinterpret_cast<ImTextureID>(++next_); }
  void Release(ImTextureID) override {}

 private:
  std::uintptr_t next_ = 0;
};

// Counts the textures uploaded and not yet released.
class CountingTextureUploader final : public widgets::photo_grid::ITextureUploader {
 public:
  ImTextureID Upload(const adapters::Image&) override {
    ++live;
    return reinterpret_cast<ImTextureID>(++next_);
  }
  void Release(ImTextureID) override { --live; }
  int live = 0;

 private:
  std::uintptr_t next_ = 0;
};

}  // namespace hollvane::testing
