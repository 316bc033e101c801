/*
 * Signs in to an account with a typed password when the user gives no handle. The two classes
 * differ in where the handle comes from: AccountAutoSignInUseCase takes the one stored on this
 * computer and needs no session, while AccountUnlockUseCase asks the service with the session it
 * holds. Each then passes handle and password on to a further sign-in step and returns its
 * outcome.
 */
#include "core/usecases/account/account_unlock_use_case.h"

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/models/library_access.h"
#include "core/usecases/account/account_publish_use_case.h"

namespace hollvane::usecases {

AccountInfoOutcome AccountAutoSignInUseCase::Execute(const Context& ctx, const std::string& password) {
  if (login_ == nullptr || !login_->Available()) return {{}, consts::ErrSignInUnavailable};
  // Read before the operation starts, so that comparing its Generation with the operation's below
  // reveals a change made in between.
  Result<models::AccountClientState> client = repository_->Read(ctx);
  if (!client.ok()) return {{}, client.error()};
  // Starting the operation cancels whatever account operation is running:
  // the password just typed is the freshest intent.
  Result<models::AccountOperation> op = operation_->Execute(ctx);
  if (!op.ok()) return {{}, op.error()};
  if (client->Generation != op->Generation || op->Library.Mode != models::LibraryModeProtected ||
      !library_->Granted()) {
    return {{}, consts::ErrAccountChangedDuringKeyChange};
  }
  Result<repositories::AppStateValue> handle = state_->Get(op->Context, kAccountNativeHandleKey);
  // The outcome is empty and carries no error, so a caller must not take a missing Err as proof of
  // a sign-in.
  if (!handle.ok()) return {{}, handle.error()};
  // No account was ever published on this computer: nobody to sign in.
  if (!handle->found) return {};
  return complete_->Execute(models::AccountSignInCompleteRequest{*op, handle->value, password}, nullptr);
}

AccountInfoOutcome AccountUnlockUseCase::Execute(const Context& ctx, const std::string& password) {
  std::optional<models::AuthSession> session = keyring_->Session();
  if (!session) return {{}, consts::ErrSignInRequired};
  // The handle comes from the service's answer for the held session, so a failed request ends the
  // unlock before the password is used.
  Result<contracts::AccountResponse> account = adapters::AuthAccountResponse(
      send_->Execute(ctx, adapters::AuthRequest("GET", "/account", session->Access, "", std::nullopt),
                     models::AccountAuthResponseCancelable));
  if (!account.ok()) return {{}, account.error()};
  return sign_in_->Execute(ctx, account->Handle, password);
}

}  // namespace hollvane::usecases
