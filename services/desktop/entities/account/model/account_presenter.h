// The one local picture of the account that the shell and every account
// screen share: the account summary as last read or as last returned by an
// account operation, plus the flags that say why it may not be usable now.
//
// Guarantees:
// - The view is replaced whole under one mutex and handed out as a copy;
//   nobody holds a reference into the presenter.
// - The change callback runs after every replacement but that of an
//   overtaken reload, outside the mutex, on the thread that made the change:
//   it must move to the UI thread itself before touching widgets.
// - A reload keeps its result only when nothing else replaced the view while
//   it was reading; Set and SetSignature always win over a reload in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/data/adapters/e2e/fingerprint_adapter.h"
#include "core/data/models/account.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_read_use_case.h"

namespace hollvane::entities::account {

struct AccountView {
  models::AccountInfo Account;
  bool Loading = false;      // a read of the account is under way
  bool Expired = false;      // the session has ended; sign in again
  bool Failed = false;       // the read failed and no session is held here
  bool Offline = false;      // a session is held but the account was not checked
  bool Deleting = false;     // the account is being deleted at the service
  bool Blocked = false;      // the service refuses this version; online features are off
  bool LocalFailed = false;  // confirmed by the service, but the local part of the read failed
  int64_t RetryAfter = 0;    // seconds: a sign-out of every session is under way; 0 when none

  // The account can be used online right now.
  bool Reachable() const;
  // Reachable, and its keys are open on this computer.
  bool Changeable() const;
  int64_t ID() const { return Account.ID; }
  const std::string& Handle() const { return Account.Handle; }
  // The handle and the signature: the user's own words a new password must
  // not contain.
  std::vector<std::string> Own() const { return {Account.Handle, Account.Status.Signature}; }

  friend bool operator==(const AccountView&, const AccountView&) = default;
};

// A view that is signed in, with an account, and none of the states that
// keep it offline (everything Reachable asks but the loading).
bool OnlineAccountPresent(const AccountView& view);

// The view of an operation's or a read's result.
AccountView AccountViewOf(const models::AccountInfo& info, const Error& err);

class AccountPresenter {
 public:
  using ChangedFunc = std::function<void()>;

  // `reader` may be null: the view then starts not loading.
  explicit AccountPresenter(std::shared_ptr<usecases::IAccountReadUseCase> reader);
  AccountPresenter(const AccountPresenter&) = delete;
  AccountPresenter& operator=(const AccountPresenter&) = delete;

  AccountView View() const;
  // Blocking: reads the account and stores the result, unless overtaken.
  AccountView Reload(const Context& ctx);
  AccountView Set(const models::AccountInfo& info, const Error& err);
  void SetSignature(const std::string& text);
  // Brings the view up to date after an account operation failed with `err`.
  void ReloadAfterKeyChange(const Context& ctx, const Error& err);
  // After a change that answered `err`: a success reads the account again,
  // a failure goes as ReloadAfterKeyChange. Returns `err`.
  Error ReloadAfterChange(const Context& ctx, Error err);
  // The single change callback; an empty function clears it.
  void OnChanged(ChangedFunc callback);
  // The public key's fingerprint in two lines of four groups, only for an
  // unlocked account with an identifier.
  std::optional<std::pair<std::string, std::string>> Fingerprint(
      const adapters::e2e::IFingerprintAdapter& adapter) const;

 private:
  AccountView Store(AccountView view);

  const std::shared_ptr<usecases::IAccountReadUseCase> reader_;  // constant after construction; may be null
  mutable std::mutex mu_;
  AccountView view_;       // guarded by mu_
  uint64_t revision_ = 0;  // guarded by mu_; raised by every replacement and at each reload's start
  ChangedFunc on_changed_;  // guarded by mu_
};

}  // namespace hollvane::entities::account
