/*
 * Runs one of the two sign-out use cases and then makes the shared account view agree with the
 * outcome. When this computer ended up signed out, the view is rewritten from what it already
 * holds; after some failures the account is read again instead. The use case's error goes back to
 * the caller unchanged, and an error from the re-read is dropped.
 */
#include "services/desktop/features/sign_out/model/sign_out_presenter.h"

#include "core/data/consts/errors.h"

namespace hollvane::features::sign_out {

bool SignedOutDespite(const Error& err) {
  return !err || errors::Is(err, consts::ErrKeyringUnavailable) ||
         errors::Is(err, consts::ErrSessionRevocationUnconfirmed);
}

bool SignOutPresenter::Everywhere() const { return revoker_ != nullptr && account_->View().Reachable(); }

Error SignOutPresenter::SignOut(const Context& ctx) {
  if (!signer_) return consts::ErrSignInUnavailable;
  const Error err = signer_->Execute(ctx);
  if (!SignedOutDespite(err)) {
    (void)account_->Reload(ctx);
    return err;
  }
  MarkSignedOut();
  return err;
}

Error SignOutPresenter::SignOutEverywhere(const Context& ctx) {
  if (!revoker_) return consts::ErrSignInUnavailable;
  const Error err = revoker_->Execute(ctx);
  // Stricter than SignedOutDespite: an unconfirmed revocation counts as a failure here, so only
  // success or an unavailable keyring reaches MarkSignedOut.
  if (err && !errors::Is(err, consts::ErrKeyringUnavailable)) {
    if (errors::Is(err, consts::ErrAccountDeleting) || errors::Is(err, consts::ErrAccountMissing)) {
      (void)account_->Reload(ctx);
    }
    return err;
  }
  MarkSignedOut();
  return err;
}

// An unfinished account operation keeps its handle, so that signing in with
// the same handle can resume it.
void SignOutPresenter::MarkSignedOut() {
  const entities::account::AccountView view = account_->View();
  models::AccountInfo out;
  out.Status.Kept = view.Account.Status.Kept;
  out.Status.Pending = view.Account.Status.Pending;
  if (out.Status.Pending) out.Handle = view.Account.Handle;
  (void)account_->Set(out, Error());
}

}  // namespace hollvane::features::sign_out
