/*
 * Turns the error of a finished account change into one AttemptOutcome, and checks a stored
 * request again. SettleAttempt runs down a fixed list of tests and the first match wins, so the
 * order of the tests decides errors that carry several causes. AttemptCheck::Execute passes the
 * pending store's result to the shared account view and returns its error, which a caller can
 * settle the same way.
 */
#include "services/desktop/entities/account/attempt.h"

#include <initializer_list>

#include "core/data/adapters/http/http_client.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::entities::account {

namespace {

bool IsAnyOf(const Error& err, std::initializer_list<const Error*> sentinels) {
  for (const Error* sentinel : sentinels) {
    if (errors::Is(err, *sentinel)) return true;
  }
  return false;
}

// The request never reached the service, or no answer came back.
bool NetworkFailure(const Error& err) {
  return errors::As<adapters::HttpTransportError>(err) != nullptr ||
         errors::As<adapters::HttpTimeoutError>(err) != nullptr;
}

}  // namespace

AttemptOutcome SettleAttempt(const Error& err) {
  using namespace consts;
  if (!err) return AttemptOutcome::OutcomeDone;
  if (errors::As<AccountCommitPendingError>(err) != nullptr) return AttemptOutcome::OutcomeSaveError;
  if (errors::Is(err, context_errors::ErrCanceled)) return AttemptOutcome::OutcomeCancelled;
  if (IsAnyOf(err, {&ErrOpaqueCredentialsInvalid, &ErrEncryptionPasswordWrong})) {
    return AttemptOutcome::OutcomeWrongPassword;
  }
  // Comes before the rate and network tests because a lost answer can be joined with either:
  // ErrRegistrationAnswerUnknown joined with an HttpTransportError must end as OutcomePending, not
  // OutcomeOffline.
  if (errors::Is(err, ErrRegistrationAnswerUnknown)) return AttemptOutcome::OutcomePending;
  if (errors::As<TooManyRequestsError>(err) != nullptr) return AttemptOutcome::OutcomeRate;
  if (errors::Is(err, ErrOperationExpired)) return AttemptOutcome::OutcomeExpired;
  if (IsAnyOf(err, {&ErrOperationAuthorityLost, &ErrSignInRequired, &ErrSessionInvalid})) {
    return AttemptOutcome::OutcomeRefreshed;
  }
  if (IsAnyOf(err, {&ErrAccountKeysChanged, &ErrCredentialChanged, &ErrAccountNotDeleted})) {
    return AttemptOutcome::OutcomeConflict;
  }
  if (errors::Is(err, ErrAccountDeletionUnknown)) return AttemptOutcome::OutcomeReceiptExpired;
  if (NetworkFailure(err)) return AttemptOutcome::OutcomeOffline;
  return AttemptOutcome::OutcomeOther;
}

Error AttemptCheck::Execute(const Context& ctx, const std::string& password) const {
  // A build without the pending store has nothing stored to check.
  if (!pending_) return consts::ErrOperationExpired;
  // Without a pending store the function has already returned, so the account view is neither
  // reloaded nor set in that case.
  usecases::AccountInfoOutcome out = pending_->Execute(ctx, password);
  if (out.Err) {
    account_->ReloadAfterKeyChange(ctx, out.Err);
  } else {
    account_->Set(out.Info, Error());
  }
  return out.Err;
}

}  // namespace hollvane::entities::account
