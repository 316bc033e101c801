/*
 * Uploads a decoded face crop as a texture that one object owns, and draws it, or a placeholder,
 * as a rounded square at the ImGui cursor. The id goes back through the stored release callback at
 * most once, because moving empties the source. Drawing only borrows the texture.
 */
#include "services/desktop/entities/face/face_tile.h"

#include <utility>

#include "services/desktop/entities/face/face_crop.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/theme.h"

namespace hollvane::entities::face {

CropTexture::CropTexture(const FaceCrops& crops, const std::optional<adapters::Image>& image) {
  if (!image || !crops.Upload) return;
  id_ = crops.Upload(*image);
  if (id_ != nullptr) release_ = crops.Release;
}

CropTexture::~CropTexture() { Reset(); }

CropTexture::CropTexture(CropTexture&& other) noexcept
    : release_(std::move(other.release_)), id_(std::exchange(other.id_, nullptr)) {}

CropTexture& CropTexture::operator=(CropTexture&& other) noexcept {
  if (this != &other) {
    // The held texture goes first; overwriting its id would leave it unreleased.
    Reset();
    release_ = std::move(other.release_);
    id_ = std::exchange(other.id_, nullptr);
  }
  return *this;
}

void CropTexture::Reset() {
  if (id_ != nullptr && release_) release_(id_);
  id_ = nullptr;
}

void DrawFaceTile(const CropTexture* texture, float size) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 end(at.x + size, at.y + size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Drawing through the draw list reserves no layout space, so Dummy does, after the corner has
  // been read.
  ImGui::Dummy(ImVec2(size, size));
  ui::DrawRect(dl, at, end, ui::ColorInput, kFaceTileRadius);
  if (texture != nullptr && !texture->empty()) {
    dl->AddImageRounded(texture->id(), at, end, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, kFaceTileRadius);
    return;
  }
  ui::DrawRect(dl, at, end, ui::ColorTransparent, kFaceTileRadius, ui::ColorBorder);
  if (const ui::Resource* icon = ui::AppTheme().Icon("account").source) {
    // A quarter is left free on each side: at size 84 the icon spans 42 pixels.
    const float q = size / 4;
    ui::DrawIcon(dl, *icon, ui::ThemeColor("placeholder"), ImVec2(at.x + q, at.y + q), ImVec2(end.x - q, end.y - q));
  }
}

}  // namespace hollvane::entities::face
