// DeletePersonPresenter: the delete-person dialog's door to the archive, a
// preview of what the deletion touches and the deletion checked against it.
//
// Stateless apart from the use cases it holds (constant after construction),
// so as thread-safe as they are; both calls block on the database.
#pragma once

#include <cstdint>
#include <memory>

#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/people/person_delete_use_case.h"

namespace hollvane::features::delete_person {

class DeletePersonPresenter {
 public:
  DeletePersonPresenter(std::shared_ptr<usecases::IPersonDeletionReadUseCase> read,
                        std::shared_ptr<usecases::IPersonDeleteUseCase> remove)
      : read_(std::move(read)), remove_(std::move(remove)) {}

  // consts::ErrNotFound (wrapped or not) for a person that is gone.
  [[nodiscard]] Result<usecases::PersonDeletion> Read(const Context& ctx, int64_t person_id) const {
    return read_->Execute(ctx, person_id);
  }
  // Deletes only while nothing the preview showed has changed; otherwise
  // the outcome says why and nothing is deleted.
  [[nodiscard]] Result<usecases::PersonDeleteResult> Delete(const Context& ctx,
                                                            const usecases::PersonDeletion& preview) const {
    return remove_->Execute(ctx, preview);
  }

 private:
  const std::shared_ptr<usecases::IPersonDeletionReadUseCase> read_;
  const std::shared_ptr<usecases::IPersonDeleteUseCase> remove_;
};

}  // namespace hollvane::features::delete_person
