// EditSignaturePresenter: whether the local signature may be edited, and
// its save, which stores the text the use case normalised in the shared
// account view.
//
// Thread safety: Wanted reads the shared view and may run on any thread;
// Save is one local write and runs on the UI thread.
#pragma once

#include <memory>
#include <string_view>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_signature_set_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::edit_signature {

class EditSignaturePresenter {
 public:
  // `setter` may be null (a build without the account): nothing is wanted.
  EditSignaturePresenter(std::shared_ptr<usecases::IAccountSignatureSetUseCase> setter,
                         std::shared_ptr<entities::account::AccountPresenter> account)
      : setter_(std::move(setter)), account_(std::move(account)) {}

  // A signed-in account with an identifier that is not being deleted.
  bool Wanted() const;
  // On failure the view keeps the old signature and the error is returned
  // (consts::ErrSignatureInvalid for a text the use case refuses).
  Error Save(const Context& ctx, std::string_view text);

  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  const std::shared_ptr<usecases::IAccountSignatureSetUseCase> setter_;  // constant after construction; may be null
  const std::shared_ptr<entities::account::AccountPresenter> account_;   // constant after construction
};

}  // namespace hollvane::features::edit_signature
