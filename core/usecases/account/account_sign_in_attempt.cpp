/*
 * Decides the one outcome of a sign-in run when the run itself, a local commit and a cancellation
 * compete for it. Cancel, Finish and Accept each take the same mutex and look at done_ first, so
 * the order in which they get the lock settles the result. The free functions at the end let
 * callers without an attempt use the same calls.
 */
#include "core/usecases/account/account_sign_in_attempt.h"

#include "core/data/consts/typed_errors.h"

namespace hollvane::usecases {

namespace {

bool CommittedPending(const Error& err) { return errors::As<consts::AccountCommitPendingError>(err) != nullptr; }

}  // namespace

AccountSignInAttempt::AccountSignInAttempt(const ::hollvane::Context& parent, ProgressFunc progress)
    : progress_(std::move(progress)) {
  auto [ctx, cancel] = parent.WithTimeout(kAccountSignInTimeout);
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

AccountSignInAttempt::~AccountSignInAttempt() {
  if (cancel_) cancel_();
}

void AccountSignInAttempt::Progress(models::AccountSignInStage stage) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The lock ends before the callback runs, so a callback may call Cancel without deadlock.
    if (done_ || ctx_.Done()) return;
  }
  if (progress_) progress_(stage);
}

AccountInfoOutcome AccountSignInAttempt::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!done_) {
    // A run already past its deadline keeps that reason.
    Error err = ctx_.Err();
    err_ = err ? err : context_errors::ErrCanceled;
    status_ = {};
    done_ = true;
  }
  cancel_();
  return {status_, err_};
}

AccountInfoOutcome AccountSignInAttempt::Finish(models::AccountInfo info, Error err) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool committed = CommittedPending(err);
  if (done_) {
    // A late failure never replaces a recorded sign-in.
    if (status_.Status.SignedIn && info.Status.SignedIn) {
      status_ = info;
      err_ = err;
    }
  } else {
    Error ended = ctx_.Err();
    // An ended context replaces a plain failure, but not a sign-in or a committed change.
    err_ = (!ended || info.Status.SignedIn || committed) ? err : ended;
    status_ = info;
    done_ = true;
  }
  cancel_();
  // Reported even after a cancellation; the record stays as it was.
  if (committed && !status_.Status.SignedIn) return {std::move(info), std::move(err)};
  return {status_, err_};
}

AccountInfoOutcome AccountSignInAttempt::Accept(const std::function<AccountInfoOutcome()>& step) {
  std::lock_guard<std::mutex> lock(mu_);
  if (done_) return {status_, err_};
  // Nothing is recorded here, so Finish still sets the outcome.
  if (Error err = ctx_.Err()) return {models::AccountInfo{}, err};
  AccountInfoOutcome out = step();
  if (out.Info.Status.SignedIn) {
    status_ = out.Info;
    err_ = out.Err;
    done_ = true;
  }
  return out;
}

std::shared_ptr<AccountSignInAttempt> NewAccountSignInAttempt(const Context& parent,
                                                              AccountSignInAttempt::ProgressFunc progress) {
  return std::make_shared<AccountSignInAttempt>(parent, std::move(progress));
}

void ReportSignInProgress(AccountSignInAttempt* attempt, models::AccountSignInStage stage) {
  if (attempt != nullptr) attempt->Progress(stage);
}

AccountInfoOutcome AcceptSignInCommit(AccountSignInAttempt* attempt, const std::function<AccountInfoOutcome()>& step) {
  if (attempt == nullptr) return step();
  return attempt->Accept(step);
}

}  // namespace hollvane::usecases
