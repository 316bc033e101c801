// Deleting a detected face that is not a face. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data/repositories/face_repository.h"
#include "core/lib/context.h"

namespace hollvane::features::forget_face {

class ForgetFacePresenter {
 public:
  explicit ForgetFacePresenter(std::shared_ptr<repositories::IFaceRepository> faces) : faces_(std::move(faces)) {}
  // Removes the face row.
  [[nodiscard]] Error Forget(const Context& ctx, int64_t face_id) const { return faces_->Delete(ctx, face_id); }

 private:
  const std::shared_ptr<repositories::IFaceRepository> faces_;
};

inline std::shared_ptr<ForgetFacePresenter> NewForgetFacePresenter(
    std::shared_ptr<repositories::IFaceRepository> faces) {
  return std::make_shared<ForgetFacePresenter>(std::move(faces));
}

}  // namespace hollvane::features::forget_face
