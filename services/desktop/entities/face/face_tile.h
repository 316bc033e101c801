// Face tiles: a face crop shown as a rounded square, or the placeholder
// (the account icon) when there is no image; and the seam through which
// the screens read crops and turn them into textures.
//
// UI thread only for the textures; FaceCrops' Images may be used anywhere.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <imgui.h>

#include "core/data/adapters/image.h"
#include "core/data/adapters/image_adapter.h"

namespace hollvane::entities::face {

// What a screen needs to show face crops: a decoder for the photo files and
// the window's texture upload. Without Upload every tile is the placeholder.
struct FaceCrops {
  std::shared_ptr<adapters::IImageAdapter> Images;
  std::function<ImTextureID(const adapters::Image&)> Upload;  // null id when the upload failed
  std::function<void(ImTextureID)> Release;
};

// One uploaded crop; released with the object.
class CropTexture {
 public:
  CropTexture() = default;
  // Uploads the image; empty when there is none or the upload failed.
  CropTexture(const FaceCrops& crops, const std::optional<adapters::Image>& image);
  ~CropTexture();
  CropTexture(const CropTexture&) = delete;
  CropTexture& operator=(const CropTexture&) = delete;
  CropTexture(CropTexture&& other) noexcept;
  CropTexture& operator=(CropTexture&& other) noexcept;

  ImTextureID id() const { return id_; }
  bool empty() const { return id_ == nullptr; }

 private:
  void Reset();
  std::function<void(ImTextureID)> release_;
  ImTextureID id_ = nullptr;
};

// The tile at the cursor, size x size: the crop stretched over the tile
// background with corner radius 12, or the placeholder when `texture` is
// null or empty.
void DrawFaceTile(const CropTexture* texture, float size);

}  // namespace hollvane::entities::face
