// SignInPresenter: owns the one sign-in that runs in the program and hands
// its outcome to the shared account presenter when, and only when, the
// outcome changes what the account is (a sign-in, a stored unfinished
// request, a client too old for the service). A wrong password, a network
// failure or a cancellation leave the account view as it was.
//
// Guarantees:
// - Any thread. mu_ guards the running attempt; Complete and Cancel publish
//   while holding it (lock order: this presenter, then the account
//   presenter), so an outcome is published at most once.
// - Run blocks for the whole sign-in and is not under mu_.
// - Cancel may block while the attempt commits locally (the attempt holds
//   its own lock for the whole commit) and then reports the sign-in.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/data/models/account.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_info_outcome.h"
#include "core/usecases/account/account_sign_in_attempt.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::sign_in {

// Whether an outcome changes the account's state: signed in, an unfinished
// request stored or committed, or a client the service refuses.
bool ConcernsAccountState(const Error& err, const models::AccountInfo& status);

class SignInPresenter {
 public:
  SignInPresenter(std::shared_ptr<usecases::IAccountSignInUseCase> signer,
                  std::shared_ptr<entities::account::AccountPresenter> account);
  SignInPresenter(const SignInPresenter&) = delete;
  SignInPresenter& operator=(const SignInPresenter&) = delete;

  // Whether this build can sign in at all.
  bool Available() const;

  // A new attempt under `ctx` (and the attempt's own 300 s limit) that
  // reports its stages to `progress`; none while another one runs.
  std::shared_ptr<usecases::AccountSignInAttempt> Begin(const Context& ctx,
                                                        usecases::AccountSignInAttempt::ProgressFunc progress);
  // Background thread: the sign-in itself; the outcome as the attempt
  // recorded it.
  usecases::AccountInfoOutcome Run(const std::shared_ptr<usecases::AccountSignInAttempt>& attempt,
                                   const std::string& handle, const std::string& password);
  // Ends the running attempt with its outcome; false (and nothing
  // published) when `attempt` is not the running one any more.
  bool Complete(const std::shared_ptr<usecases::AccountSignInAttempt>& attempt, const Error& err,
                const models::AccountInfo& status);
  // Ends the running attempt; its recorded outcome ("context canceled"
  // unless it had finished), or none when nothing ran.
  std::optional<usecases::AccountInfoOutcome> Cancel();

 private:
  void PublishLocked(const Error& err, const models::AccountInfo& status);

  const std::shared_ptr<usecases::IAccountSignInUseCase> signer_;            // constant after construction
  const std::shared_ptr<entities::account::AccountPresenter> account_;       // constant after construction
  std::mutex mu_;
  std::shared_ptr<usecases::AccountSignInAttempt> attempt_;  // guarded by mu_; the running one, or null
};

std::shared_ptr<SignInPresenter> NewSignInPresenter(std::shared_ptr<usecases::IAccountSignInUseCase> signer,
                                                    std::shared_ptr<entities::account::AccountPresenter> account);

}  // namespace hollvane::features::sign_in
