// Refusing the person suggested for a face; the refusal is kept, so that
// person is not suggested for the face again. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "core/lib/context.h"
#include "core/usecases/people/face_assign_use_case.h"

namespace hollvane::features::reject_guess {

class RejectGuessPresenter {
 public:
  explicit RejectGuessPresenter(std::shared_ptr<usecases::IFaceGuessRejectUseCase> reject)
      : reject_(std::move(reject)) {}
  [[nodiscard]] Error Reject(const Context& ctx, int64_t face_id, int64_t person_id) const {
    return reject_->Execute(ctx, face_id, person_id);
  }

 private:
  const std::shared_ptr<usecases::IFaceGuessRejectUseCase> reject_;
};

inline std::shared_ptr<RejectGuessPresenter> NewRejectGuessPresenter(
    std::shared_ptr<usecases::IFaceGuessRejectUseCase> reject) {
  return std::make_shared<RejectGuessPresenter>(std::move(reject));
}

}  // namespace hollvane::features::reject_guess
