/*
 * Keeps the shared account view and derives it from results of reads and operations. AccountViewOf
 * maps a result to a fresh view; Store and Reload put it in place under the mutex, then call a
 * copy of the callback after unlocking, so the callback may call back into the presenter. A
 * revision counter settles races: a reload remembers the number it raised and drops its result if
 * the number has moved on.
 */
#include "services/desktop/entities/account/model/account_presenter.h"

#include <algorithm>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::entities::account {

bool OnlineAccountPresent(const AccountView& view) {
  const auto& status = view.Account.Status;
  return status.SignedIn && view.Account.ID > 0 && !status.Pending && !view.Expired && !view.Offline &&
         !view.LocalFailed && !view.Deleting && !view.Blocked && !status.EpochMismatch && view.RetryAfter == 0;
}

bool AccountView::Reachable() const { return !Loading && OnlineAccountPresent(*this); }

bool AccountView::Changeable() const { return Reachable() && Account.Status.Unlocked; }

// Starts from an empty view, so flags of an earlier view do not carry over. The first branch that
// fits wins, so the specific errors must stay ahead of the three general ones at the end, which
// sort the rest by what is known of the session.
AccountView AccountViewOf(const models::AccountInfo& info, const Error& err) {
  using namespace consts;
  AccountView view;
  view.Account = info;
  if (!err) return view;
  if (errors::As<AccountCommitPendingError>(err) || errors::Is(err, ErrRegistrationAnswerUnknown)) {
    view.Account.Status.Pending = true;
  } else if (errors::As<ClientOutdatedError>(err) || errors::Is(err, ErrNetworkBlockedByVersion)) {
    view.Blocked = true;
  } else if (const auto* revoking = errors::As<SessionsRevokingError>(err)) {
    // At least 1, because 0 means that no sign-out is under way and would let the account count as
    // reachable.
    view.RetryAfter = std::max<int64_t>(revoking->RetryAfter, 1);
  } else if (errors::Is(err, ErrAccountDeleting)) {
    view.Deleting = true;
  } else if (errors::Is(err, ErrAccountKeysChanged) || errors::Is(err, ErrCredentialChanged)) {
    // The caller's own message stands; the account data is unchanged.
  } else if (errors::Is(err, ErrSignInRequired) || errors::Is(err, ErrSessionInvalid)) {
    view.Expired = true;
  } else if (info.Status.SignedIn && info.ID > 0) {
    view.LocalFailed = true;
  } else if (info.Status.SignedIn) {
    view.Offline = true;
  } else {
    view.Failed = true;
  }
  return view;
}

AccountPresenter::AccountPresenter(std::shared_ptr<usecases::IAccountReadUseCase> reader)
    : reader_(std::move(reader)) {
  // The keyring is assumed to work until a read says otherwise.
  view_.Account.Status.Kept = true;
  view_.Loading = reader_ != nullptr;
}

AccountView AccountPresenter::View() const {
  std::lock_guard<std::mutex> lock(mu_);
  return view_;
}

AccountView AccountPresenter::Store(AccountView view) {
  ChangedFunc callback;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++revision_;
    view_ = std::move(view);
    // Copied back under the lock, so the caller gets what was stored here even if another thread
    // replaces it at once.
    view = view_;
    callback = on_changed_;
  }
  if (callback) callback();
  return view;
}

AccountView AccountPresenter::Reload(const Context& ctx) {
  uint64_t own = 0;
  ChangedFunc callback;
  usecases::AccountInfoOutcome result;
  {
    std::lock_guard<std::mutex> lock(mu_);
    own = ++revision_;
    view_.Loading = true;
    callback = on_changed_;
    // Without a reader nothing new can be learnt: the account stays as it is
    // (an empty answer would read as a session that vanished).
    result.Info = view_.Account;
  }
  if (callback) callback();

  if (reader_) result = reader_->Execute(ctx);

  AccountView stored;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Example: the reload raised the revision to 5 and a Set during the read made it 6, so the
    // result is dropped, with no second callback.
    if (revision_ != own) return view_;
    // An ended context says nothing about the account, so whatever the read returned is ignored
    // and just the loading mark is cleared.
    if (ctx.Err()) {
      view_.Loading = false;
    } else {
      AccountView mapped = AccountViewOf(result.Info, result.Err);
      // A session that vanished without an error counts as expired.
      if (view_.Account.Status.SignedIn && !result.Info.Status.SignedIn && !result.Err) mapped.Expired = true;
      view_ = std::move(mapped);
    }
    stored = view_;
    callback = on_changed_;
  }
  if (callback) callback();
  return stored;
}

AccountView AccountPresenter::Set(const models::AccountInfo& info, const Error& err) {
  return Store(AccountViewOf(info, err));
}

void AccountPresenter::SetSignature(const std::string& text) {
  ChangedFunc callback;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++revision_;
    // This overtakes a running reload, which then no longer clears the mark itself.
    view_.Loading = false;
    view_.Account.Status.Signature = text;
    callback = on_changed_;
  }
  if (callback) callback();
}

void AccountPresenter::ReloadAfterKeyChange(const Context& ctx, const Error& err) {
  using namespace consts;
  // The account is marked as pending from what is already known, without a read.
  if (errors::As<AccountCommitPendingError>(err) || errors::Is(err, ErrRegistrationAnswerUnknown)) {
    Set(View().Account, err);
    return;
  }
  if (errors::Is(err, ErrAccountLocked) || errors::Is(err, ErrAccountDeleting) || errors::Is(err, ErrAccountMissing) ||
      errors::Is(err, ErrAccountChangedDuringKeyChange)) {
    Reload(ctx);
  }
}

Error AccountPresenter::ReloadAfterChange(const Context& ctx, Error err) {
  if (err) {
    ReloadAfterKeyChange(ctx, err);
  } else {
    (void)Reload(ctx);
  }
  return err;
}

void AccountPresenter::OnChanged(ChangedFunc callback) {
  std::lock_guard<std::mutex> lock(mu_);
  // A callback already copied out by another thread can still run after this returns, so what it
  // captures must live that long.
  on_changed_ = std::move(callback);
}

std::optional<std::pair<std::string, std::string>> AccountPresenter::Fingerprint(
    const adapters::e2e::IFingerprintAdapter& adapter) const {
  const AccountView view = View();
  if (!view.Account.Status.Unlocked || view.Account.ID <= 0) return std::nullopt;
  auto fingerprint = adapter.Fingerprint(view.Account.PublicKey);
  if (!fingerprint.ok()) return std::nullopt;
  const auto groups = fingerprint.value().Groups();
  // Joins four groups from the given index, so the second line takes groups 4 to 7.
  auto line = [&groups](size_t first) {
    std::string text;
    for (size_t i = first; i < first + 4; ++i) {
      if (!text.empty()) text += ' ';
      text += groups[i];
    }
    return text;
  };
  return std::make_pair(line(0), line(4));
}

}  // namespace hollvane::entities::account
