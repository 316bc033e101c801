// Naming faces and refusing suggestions: the write side of face naming.
//
// Guarantees:
// - Stateless; safe from any thread. Names and refusals are the user's own
//   data, written through the plain adapter without a library write scope.
// - Every change of which faces are named or refused raises the face
//   repository's change counter, so person suggestions see it next time.
// - Repository errors are returned unchanged; nothing is undone. A naming
//   that stops on an error keeps the faces named before it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/data/repositories/face_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/people/person_suggest_use_case.h"

namespace hollvane::usecases {

class IFaceAssignUseCase {
 public:
  virtual ~IFaceAssignUseCase() = default;
  // Names `face_id` after `person_id` (dropping a refusal of that pair) and
  // names along those of `also` that are still unnamed faces like it: within
  // the suggestion threshold, the nearest of their photo, not on its photo,
  // not refused for the person, on a photo where the person is not yet
  // named. Sets `*named` to how many of `also` were named, also beside an
  // error that stopped the naming part way. With `also` given and the face
  // gone, nothing is named and the error is consts::ErrItemChanged.
  [[nodiscard]] virtual Error Execute(const Context& ctx, int64_t face_id, int64_t person_id,
                                      const std::vector<int64_t>& also, int* named) = 0;
};

class FaceAssignUseCase final : public IFaceAssignUseCase {
 public:
  FaceAssignUseCase(std::shared_ptr<repositories::IFaceRepository> faces,
                    std::shared_ptr<repositories::IFaceRejectionRepository> rejections,
                    std::shared_ptr<IPersonSuggestUseCase> suggest)
      : faces_(std::move(faces)), rejections_(std::move(rejections)), suggest_(std::move(suggest)) {}

  Error Execute(const Context& ctx, int64_t face_id, int64_t person_id, const std::vector<int64_t>& also,
                int* named) override;

 private:
  Result<bool> StillAssignable(const Context& ctx, int64_t face_id, int64_t person_id);

  const std::shared_ptr<repositories::IFaceRepository> faces_;
  const std::shared_ptr<repositories::IFaceRejectionRepository> rejections_;
  const std::shared_ptr<IPersonSuggestUseCase> suggest_;
};

class IFaceGuessRejectUseCase {
 public:
  virtual ~IFaceGuessRejectUseCase() = default;
  // Records that the face does not show the person; a repeated refusal
  // keeps the first time.
  [[nodiscard]] virtual Error Execute(const Context& ctx, int64_t face_id, int64_t person_id) = 0;
};

class FaceGuessRejectUseCase final : public IFaceGuessRejectUseCase {
 public:
  FaceGuessRejectUseCase(std::shared_ptr<repositories::IFaceRejectionRepository> rejections,
                         std::shared_ptr<repositories::IFaceRepository> faces)
      : rejections_(std::move(rejections)), faces_(std::move(faces)) {}

  Error Execute(const Context& ctx, int64_t face_id, int64_t person_id) override;

 private:
  const std::shared_ptr<repositories::IFaceRejectionRepository> rejections_;
  const std::shared_ptr<repositories::IFaceRepository> faces_;
};

}  // namespace hollvane::usecases
