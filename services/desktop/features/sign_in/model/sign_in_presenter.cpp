/*
 * Lets one sign-in run at a time and passes its outcome on. Begin stores the attempt, Run does the
 * blocking work with it, and Complete or Cancel removes it under mu_. Whichever of these two comes
 * first decides what is published; the other finds the attempt gone.
 */
#include "services/desktop/features/sign_in/model/sign_in_presenter.h"

#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::features::sign_in {

// Either argument is enough: a status that is signed in or pending counts whatever the error is,
// and the four errors count even with an empty status. Everything else gives false.
bool ConcernsAccountState(const Error& err, const models::AccountInfo& status) {
  using namespace consts;
  return status.Status.SignedIn || status.Status.Pending || errors::As<AccountCommitPendingError>(err) != nullptr ||
         errors::Is(err, ErrRegistrationAnswerUnknown) || errors::As<ClientOutdatedError>(err) != nullptr ||
         errors::Is(err, ErrNetworkBlockedByVersion);
}

SignInPresenter::SignInPresenter(std::shared_ptr<usecases::IAccountSignInUseCase> signer,
                                 std::shared_ptr<entities::account::AccountPresenter> account)
    : signer_(std::move(signer)), account_(std::move(account)) {}

bool SignInPresenter::Available() const { return signer_ != nullptr && signer_->Available(); }

std::shared_ptr<usecases::AccountSignInAttempt> SignInPresenter::Begin(
    const Context& ctx, usecases::AccountSignInAttempt::ProgressFunc progress) {
  std::lock_guard<std::mutex> lock(mu_);
  // A null result means that another attempt is still running, so the caller must check for it.
  if (attempt_) return nullptr;
  attempt_ = usecases::NewAccountSignInAttempt(ctx, std::move(progress));
  return attempt_;
}

// Needs a signer and an attempt from Begin, as both are used unchecked. The attempt stays the
// running one afterwards: until Complete or Cancel is called, Begin returns null.
usecases::AccountInfoOutcome SignInPresenter::Run(const std::shared_ptr<usecases::AccountSignInAttempt>& attempt,
                                                  const std::string& handle, const std::string& password) {
  usecases::AccountInfoOutcome out = signer_->Execute(attempt->Context(), handle, password, attempt);
  return attempt->Finish(std::move(out.Info), std::move(out.Err));
}

bool SignInPresenter::Complete(const std::shared_ptr<usecases::AccountSignInAttempt>& attempt, const Error& err,
                               const models::AccountInfo& status) {
  std::lock_guard<std::mutex> lock(mu_);
  // Compares identity: if A was canceled and B has begun, a late Complete for A returns false and
  // leaves B running.
  if (!attempt || attempt != attempt_) return false;
  attempt_.reset();
  PublishLocked(err, status);
  return true;
}

std::optional<usecases::AccountInfoOutcome> SignInPresenter::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!attempt_) return std::nullopt;
  usecases::AccountInfoOutcome out = attempt_->Cancel();
  attempt_.reset();
  PublishLocked(out.Err, out.Info);
  return out;
}

// The caller holds mu_. Without an account presenter nothing is published.
void SignInPresenter::PublishLocked(const Error& err, const models::AccountInfo& status) {
  if (!account_ || !ConcernsAccountState(err, status)) return;
  if (status.Status.SignedIn) {
    account_->Set(status, err);
    return;
  }
  // A stored or refused request does not say who is signed in: the account
  // stays the one the view holds, marked as waiting when either side says so.
  const entities::account::AccountView view = account_->View();
  models::AccountInfo published = view.Account;
  // A waiting request is only ever added here: a view that is pending stays so even when `status`
  // is not.
  published.Status.Pending = view.Account.Status.Pending || status.Status.Pending;
  // The handle of the attempt only fills a gap; one already shown is kept.
  if (published.Handle.empty()) published.Handle = status.Handle;
  account_->Set(published, err);
}

std::shared_ptr<SignInPresenter> NewSignInPresenter(std::shared_ptr<usecases::IAccountSignInUseCase> signer,
                                                    std::shared_ptr<entities::account::AccountPresenter> account) {
  return std::make_shared<SignInPresenter>(std::move(signer), std::move(account));
}

}  // namespace hollvane::features::sign_in
