// SignOutPresenter: signs this computer out, or every computer of the
// account, and brings the shared account view up to date afterwards.
//
// Thread safety: Everywhere reads the shared view and may run on any
// thread; SignOut and SignOutEverywhere block on the network, so the screen
// runs them on a background task.
#pragma once

#include <memory>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_sessions_revoke_use_case.h"
#include "core/usecases/account/account_sign_out_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::sign_out {

class SignOutPresenter {
 public:
  // Either use case may be null (a build without the account): its action
  // is then not offered.
  SignOutPresenter(std::shared_ptr<usecases::IAccountSignOutUseCase> signer,
                   std::shared_ptr<usecases::IAccountSessionsRevokeUseCase> revoker,
                   std::shared_ptr<entities::account::AccountPresenter> account)
      : signer_(std::move(signer)), revoker_(std::move(revoker)), account_(std::move(account)) {}

  bool CanSignOut() const { return signer_ != nullptr; }
  // The account is reachable online, so the service can end its sessions.
  bool Everywhere() const;

  // The use case's error as it came. "keyring unavailable" and "session
  // revocation unconfirmed after local sign-out" still leave this computer
  // signed out, so the view is signed out for them too; any other failure
  // re-reads the account, whose session may or may not still be there.
  Error SignOut(const Context& ctx);
  // The use case's error as it came. Without an error, or with "keyring
  // unavailable" (the service revoked the sessions, the keychain kept its
  // copy), the view is signed out; "account deleting" and "account missing"
  // re-read the account; anything else leaves the view alone.
  Error SignOutEverywhere(const Context& ctx);

  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  void MarkSignedOut();

  const std::shared_ptr<usecases::IAccountSignOutUseCase> signer_;          // constant after construction; may be null
  const std::shared_ptr<usecases::IAccountSessionsRevokeUseCase> revoker_;  // constant after construction; may be null
  const std::shared_ptr<entities::account::AccountPresenter> account_;      // constant after construction
};

// Whether a sign-out that failed with `err` still signed this computer out.
bool SignedOutDespite(const Error& err);

}  // namespace hollvane::features::sign_out
