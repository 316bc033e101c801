/*
 * Turns the error of an account operation into one translated sentence by trying error kinds in a
 * fixed order and returning at the first that fits. The order matters because a joined or wrapped
 * error can fit several kinds. What fits none is logged and answered with a general sentence.
 * DescribeCurrentPassword tries the wrong-password errors first and hands the rest to
 * DescribeKeyChange.
 */
#include "services/desktop/entities/account/key_change_messages.h"

#include <algorithm>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::entities::account {

namespace {

// Raises a zero or negative wait to one second: 0 gives "1" and 30 gives "30".
std::string Seconds(int64_t retry_after) { return std::to_string(std::max<int64_t>(retry_after, 1)); }

}  // namespace

std::string DescribeKeyChange(std::string_view action, const Error& err, adapters::ILoggerAdapter& log) {
  using namespace consts;
  // Must stay first: the error can carry a cause such as ErrAccountKeysChanged, whose own sentence
  // says that nothing was saved, while here the server has already kept the change.
  if (errors::As<AccountCommitPendingError>(err)) return ui::Tr("native_operation_committed");
  // Stands before the plain unknown-answer test, which would otherwise win for an error that is
  // both and lose the wait.
  if (const auto* limited = errors::As<TooManyRequestsError>(err)) {
    const std::string seconds = Seconds(limited->RetryAfter);
    if (errors::Is(err, ErrRegistrationAnswerUnknown)) return ui::Tr("native_operation_wait", {{"Seconds", seconds}});
    return ui::Tr("native_rate_limited", {{"Seconds", seconds}});
  }
  if (errors::Is(err, ErrRegistrationAnswerUnknown)) return ui::Tr("native_operation_pending");
  if (errors::As<ServiceBusyError>(err)) return ui::Tr("account_service_busy");
  if (errors::As<ClientOutdatedError>(err) || errors::Is(err, ErrNetworkBlockedByVersion)) {
    return ui::Tr("network_update_required");
  }
  if (errors::Is(err, ErrSignInRequired) || errors::Is(err, ErrSessionInvalid)) return ui::Tr("account_expired");
  if (errors::As<SessionsRevokingError>(err)) return ui::Tr("account_revoking");
  if (errors::Is(err, ErrAccountLocked)) return ui::Tr("keys_account_locked");
  if (errors::Is(err, ErrAccountChangedDuringKeyChange)) return ui::Tr("keys_account_changed");
  if (errors::Is(err, ErrAccountKeysChanged) || errors::Is(err, ErrCredentialChanged)) {
    return ui::Tr("keys_changed_elsewhere");
  }
  if (errors::Is(err, ErrKeyWrapsMismatch) || errors::Is(err, ErrMasterKeyEpochRollback)) {
    return ui::Tr("unlock_keys_inconsistent");
  }
  // A format error without NewerVersion goes on to the log and the general sentence.
  if (const auto* format = errors::As<FormatError>(err); format && format->NewerVersion) {
    return ui::Tr("unlock_newer_version");
  }
  if (errors::Is(err, ErrAccountDeleting)) return ui::Tr("account_deleting");
  log.Error(action, models::LogValue(models::LogFields{
                        models::LogAttr{"err", models::LogValue(err ? err.Message() : std::string("none"))}}));
  return ui::Tr("account_request_failed");
}

std::string DescribeCurrentPassword(std::string_view action, const Error& err, adapters::ILoggerAdapter& log) {
  if (errors::Is(err, consts::ErrOpaqueCredentialsInvalid) || errors::Is(err, consts::ErrEncryptionPasswordWrong)) {
    return ui::Tr("reauth_wrong");
  }
  return DescribeKeyChange(action, err, log);
}

}  // namespace hollvane::entities::account
