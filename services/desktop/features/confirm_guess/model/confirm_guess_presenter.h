// Confirming the person suggested for a face. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data/repositories/face_repository.h"
#include "core/lib/context.h"

namespace hollvane::features::confirm_guess {

class ConfirmGuessPresenter {
 public:
  explicit ConfirmGuessPresenter(std::shared_ptr<repositories::IFaceRepository> faces) : faces_(std::move(faces)) {}
  // Names the face after the person.
  [[nodiscard]] Error Confirm(const Context& ctx, int64_t face_id, int64_t person_id) const {
    return faces_->Assign(ctx, face_id, person_id);
  }

 private:
  const std::shared_ptr<repositories::IFaceRepository> faces_;
};

inline std::shared_ptr<ConfirmGuessPresenter> NewConfirmGuessPresenter(
    std::shared_ptr<repositories::IFaceRepository> faces) {
  return std::make_shared<ConfirmGuessPresenter>(std::move(faces));
}

}  // namespace hollvane::features::confirm_guess
