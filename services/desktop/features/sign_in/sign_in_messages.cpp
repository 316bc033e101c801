/*
 * Turns the outcome of a sign-in into one translated line and decides whether it belongs to the
 * profile. The message is found by a chain of tests that runs from specific errors, through what
 * the status says, to a general failure. Their order is part of the result, since one outcome can
 * fit several.
 */
#include "services/desktop/features/sign_in/sign_in_messages.h"

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "services/desktop/entities/account/key_change_messages.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::sign_in {
namespace {

// Errors whose sentence the key-change messages already own.
bool KeyChangeError(const Error& err) {
  using namespace consts;
  // A format error counts only when a newer version wrote the data; otherwise it falls through to
  // the later rules.
  if (const auto* format = errors::As<FormatError>(err); format && format->NewerVersion) return true;
  return errors::As<AccountCommitPendingError>(err) || errors::As<TooManyRequestsError>(err) ||
         errors::As<ServiceBusyError>(err) ||
         errors::Is(err, ErrRegistrationAnswerUnknown) || errors::As<ClientOutdatedError>(err) ||
         errors::Is(err, ErrNetworkBlockedByVersion) || errors::As<SessionsRevokingError>(err) ||
         errors::Is(err, ErrAccountDeleting) || errors::Is(err, ErrKeyWrapsMismatch) ||
         errors::Is(err, ErrMasterKeyEpochRollback) || errors::Is(err, ErrAccountChangedDuringKeyChange);
}

// The placeholders of the texts: the handle only of a known account.
ui::TemplateValues SignInTextValues(const models::AccountInfo& status) {
  // A status with ID 0 gives no value even if its handle is filled in.
  if (status.ID > 0) return {{"Handle", status.Handle}};
  return {};
}

}  // namespace

bool ConcernsProfile(const Error& err, const models::AccountInfo& status) {
  return status.Status.SignedIn || status.Status.Pending ||
         errors::As<consts::AccountCommitPendingError>(err) != nullptr ||
         errors::Is(err, consts::ErrRegistrationAnswerUnknown);
}

std::string SignInMessage(const Error& err, const models::AccountInfo& status, adapters::ILoggerAdapter& log) {
  using namespace consts;
  const ui::TemplateValues values = SignInTextValues(status);
  if (errors::Is(err, ErrAccountDeletionUnknown)) return ui::Tr("account_delete_unknown", values);
  if (errors::Is(err, ErrAccountNotDeleted)) return ui::Tr("account_not_deleted", values);
  // Tested before the signed-in rules: a commit left pending for signed-in account 7 must get the
  // text about finishing setup, not the one about a failed local step.
  if (KeyChangeError(err)) return entities::account::DescribeKeyChange("sign in", err, log);
  if (errors::Is(err, ErrSignInRequired) || errors::Is(err, ErrSessionInvalid)) {
    return ui::Tr("account_expired", values);
  }
  if (status.Status.Pending) return ui::Tr("native_operation_pending", values);
  if (errors::Is(err, ErrAccountKeysChanged) || errors::Is(err, ErrCredentialChanged)) {
    return ui::Tr("keys_changed_elsewhere", values);
  }
  // Each line assumes that the ones above did not fit: account read, keys open, no error, session
  // kept. ID 7, unlocked, without an error but not kept gives "sign_in_memory".
  if (status.Status.SignedIn) {
    if (status.ID <= 0) return ui::Tr("sign_in_partial", values);
    if (!status.Status.Unlocked) return ui::Tr("sign_in_keys_unavailable", values);
    if (err) return ui::Tr("sign_in_local_failed", values);
    if (!status.Status.Kept) return ui::Tr("sign_in_memory", values);
    return ui::Tr("sign_in_done", values);
  }
  if (errors::Is(err, context_errors::ErrDeadlineExceeded)) return ui::Tr("sign_in_expired", values);
  if (errors::Is(err, ErrOpaqueCredentialsInvalid) || errors::Is(err, ErrEncryptionPasswordWrong)) {
    return ui::Tr("native_credentials_wrong", values);
  }
  // Also reached without any error when the status is neither signed in nor pending.
  return ui::Tr("sign_in_failed", values);
}

}  // namespace hollvane::features::sign_in
