// What every reauthenticated account change has in common once its dialog
// has handed the change to its use case: the texts the dialog gives its
// attempt, the outcome an error of the use case stands for, and the check
// that settles a request the pending store still holds.
//
// Thread safety: SettleAttempt is pure. AttemptCheck::Execute blocks on the
// network and the key stretching, so it runs on a background task; it only
// reads its members, which are constant after construction.
#pragma once

#include <memory>
#include <string>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::entities::account {

// The texts of one attempt, already translated.
struct AttemptCopy {
  std::string Action;      // the action's name: default title, first part of the heading
  std::string Handle;      // shown after "@" in the heading
  std::string Done;        // the success view's title, and the text reported on success
  std::string DoneDetail;  // the success view's paragraph
};

// How a finished use case call ended. The values are stable; the order in
// which SettleAttempt tests them is not the numeric one.
enum class AttemptOutcome {
  OutcomeDone = 0,
  OutcomeCancelled = 1,
  OutcomeWrongPassword = 2,
  OutcomeSaveError = 3,       // the service committed; this computer has not accepted it yet
  OutcomePending = 4,         // the answer was lost after sending
  OutcomeRate = 5,            // too many requests
  OutcomeExpired = 6,         // the prepared confirmation expired
  OutcomeRefreshed = 7,       // the session changed under the preparation
  OutcomeConflict = 8,        // the account changed elsewhere
  OutcomeOffline = 9,         // the service was not reached or did not answer
  OutcomeOther = 10,
  OutcomeReceiptExpired = 11  // a deletion whose saved result can no longer be confirmed
};

// The outcome of `err` (none: OutcomeDone). A commit still pending locally
// is told apart before anything it wraps, so a cancellation or a lost answer
// behind it never hides that the service holds the change.
AttemptOutcome SettleAttempt(const Error& err);

// Checks the stored request of an unsettled attempt again with the password
// the account has once the change applies, and puts the result into the
// shared account view. The shell builds one and every dialog shares it.
class AttemptCheck {
 public:
  AttemptCheck(std::shared_ptr<usecases::IAccountPendingUseCase> pending, std::shared_ptr<AccountPresenter> account)
      : pending_(std::move(pending)), account_(std::move(account)) {}

  // The completion's error; the account view is reloaded after a failure
  // and takes the completed account after a success. `pending` may be null
  // (a build without the account): then consts::ErrOperationExpired.
  Error Execute(const Context& ctx, const std::string& password) const;

 private:
  const std::shared_ptr<usecases::IAccountPendingUseCase> pending_;  // constant after construction
  const std::shared_ptr<AccountPresenter> account_;                  // constant after construction
};

}  // namespace hollvane::entities::account
