/*
 * Decides from the account view whether the signature may be edited, and saves a new one through
 * the use case before showing it in that view.
 */
#include "services/desktop/features/edit_signature/model/edit_signature_presenter.h"

#include "core/data/consts/errors.h"

namespace hollvane::features::edit_signature {

bool EditSignaturePresenter::Wanted() const {
  if (!setter_) return false;
  const entities::account::AccountView view = account_->View();
  return view.Account.Status.SignedIn && view.Account.ID > 0 && !view.Deleting;
}

Error EditSignaturePresenter::Save(const Context& ctx, std::string_view text) {
  if (!setter_) return consts::ErrSignInUnavailable;
  Result<std::string> stored = setter_->Execute(ctx, text);
  if (!stored.ok()) return stored.error();
  // Shows the text the use case returned, which may differ from what was typed, for example
  // without its outer spaces.
  account_->SetSignature(*stored);
  return Error();
}

}  // namespace hollvane::features::edit_signature
