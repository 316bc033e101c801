// AccountSignInAttempt: one cancellable sign-in run, shared by the sign-in
// dialog and the sign-in use cases. Its outcome is recorded exactly once:
// by the first Cancel, Finish, or local commit (Accept) that signed in.
// After that only a newer signed-in result may replace a signed-in record.
//
// Guarantees:
// - Any thread. mu_ guards the outcome; Accept holds it for the whole local
//   commit, so a Cancel either comes first (nothing is stored) or waits for
//   the commit and reports the signed-in outcome. Lock order: mu_, then the
//   operation gate, then the keyring repository.
// - The progress callback runs on the reporting thread, never under mu_.
// - The free functions take a null attempt: progress is then dropped and a
//   commit step simply runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "core/data/models/account.h"
#include "core/data/models/auth_requests.h"
#include "core/lib/context.h"
#include "core/usecases/account/account_info_outcome.h"

namespace hollvane::usecases {

inline constexpr std::chrono::seconds kAccountSignInTimeout{300};

class AccountSignInAttempt {
 public:
  using ProgressFunc = std::function<void(models::AccountSignInStage)>;

  // The run's context is `parent` with the 300 s time-out.
  AccountSignInAttempt(const ::hollvane::Context& parent, ProgressFunc progress);
  ~AccountSignInAttempt();
  AccountSignInAttempt(const AccountSignInAttempt&) = delete;
  AccountSignInAttempt& operator=(const AccountSignInAttempt&) = delete;

  const ::hollvane::Context& Context() const { return ctx_; }
  void Progress(models::AccountSignInStage stage);
  // Ends the run; the recorded outcome (a cancellation unless one was
  // recorded before).
  AccountInfoOutcome Cancel();
  // Records `info` and `err` unless an outcome was recorded; what to report.
  AccountInfoOutcome Finish(models::AccountInfo info, Error err);
  // Runs a local commit under the attempt's lock, unless the run is over.
  AccountInfoOutcome Accept(const std::function<AccountInfoOutcome()>& step);

 private:
  ::hollvane::Context ctx_;                 // constant after construction
  ::hollvane::Context::CancelFunc cancel_;  // constant after construction
  const ProgressFunc progress_;
  std::mutex mu_;
  bool done_ = false;           // guarded by mu_; never cleared
  models::AccountInfo status_;  // guarded by mu_
  Error err_;                   // guarded by mu_
};

std::shared_ptr<AccountSignInAttempt> NewAccountSignInAttempt(const Context& parent,
                                                              AccountSignInAttempt::ProgressFunc progress = {});

// Null-tolerant forms for the use cases.
void ReportSignInProgress(AccountSignInAttempt* attempt, models::AccountSignInStage stage);
AccountInfoOutcome AcceptSignInCommit(AccountSignInAttempt* attempt, const std::function<AccountInfoOutcome()>& step);

}  // namespace hollvane::usecases
