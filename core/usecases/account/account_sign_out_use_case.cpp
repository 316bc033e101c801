/*
 * Copies the session out of the keyring, runs the local steps inside one gate hold, collecting
 * their errors instead of returning early, and then spends the copied access token on the logout
 * request once the hold has ended.
 */
#include "core/usecases/account/account_sign_out_use_case.h"

#include <optional>

#include "core/data/consts/errors.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/account/account_read_use_case.h"

namespace hollvane::usecases {

Error AccountSignOutUseCase::Execute(const Context& ctx) {
  // Forgetting is what the user asked for: a caller that gives up meanwhile
  // must not leave the intent unrecorded or the current account half cleared.
  const Context local = ctx.WithoutCancel();
  std::optional<models::AuthSession> held;
  Error intent_err, local_err, read_err;
  {
    GateHold hold(operation_->Invalidate());
    held = keyring_->Session();
    intent_err = repository_->Intent(local, false).error();
    Error deleted = keyring_->DeleteSession();
    Result<int64_t> current = ReadAccountCurrentID(local, *state_);
    if (!current.ok()) read_err = current.error();
    // Without a readable current ID, or with an ID of 0, there is no account whose master key
    // could be named, so the session's deletion is the remaining local step.
    if (current.ok() && *current > 0) {
      Error master = keyring_->DeleteMaster(*current);
      Error cleared = state_->Set(local, kAccountCurrentKey, "");
      local_err = errors::Join({deleted, master, cleared});
    } else {
      local_err = deleted;
    }
  }

  Error logout;
  if (held) {
    // Uses the caller's ctx rather than local, so giving up can end the wait for the network but
    // not the forgetting.
    logout = SendAccountRequest(ctx, *send_, "POST", "/session/logout", models::AccountAuthResponseCancelable,
                                held->Access, "", std::nullopt);
  }
  if (intent_err || local_err || read_err || !logout) return errors::Join({intent_err, local_err, read_err, logout});
  return errors::Join(consts::ErrSessionRevocationUnconfirmed, logout);
}

}  // namespace hollvane::usecases
