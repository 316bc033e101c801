// Clearing the name of a named face. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data/repositories/face_repository.h"
#include "core/lib/context.h"

namespace hollvane::features::clear_face_name {

class ClearFaceNamePresenter {
 public:
  explicit ClearFaceNamePresenter(std::shared_ptr<repositories::IFaceRepository> faces) : faces_(std::move(faces)) {}
  // The face becomes unnamed.
  [[nodiscard]] Error Clear(const Context& ctx, int64_t face_id) const { return faces_->Unassign(ctx, face_id); }

 private:
  const std::shared_ptr<repositories::IFaceRepository> faces_;
};

inline std::shared_ptr<ClearFaceNamePresenter> NewClearFaceNamePresenter(
    std::shared_ptr<repositories::IFaceRepository> faces) {
  return std::make_shared<ClearFaceNamePresenter>(std::move(faces));
}

}  // namespace hollvane::features::clear_face_name
