// DeleteAccountPresenter: whether the signed-in account may be deleted from
// this computer now, whether a typed text confirms its handle, and the
// deletion itself, after which the shared account view is read again.
//
// Only AccountDeleteOutcome::Confirmed says that the service deleted the
// account; the dialog words its report from it, never from the error alone.
//
// Thread safety: Wanted and ConfirmMatches read the shared account view and
// may run on any thread; Delete blocks on the network and the key
// stretching, so it runs on a background task. OnDeleted is set once by the
// shell before any deletion runs and is called on that task.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/lib/context.h"
#include "core/usecases/account/account_delete_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::delete_account {

class DeleteAccountPresenter {
 public:
  // `deleter` may be null (a build without the account): nothing is wanted.
  DeleteAccountPresenter(std::shared_ptr<usecases::IAccountDeleteUseCase> deleter,
                         std::shared_ptr<entities::account::AccountPresenter> account)
      : deleter_(std::move(deleter)), account_(std::move(account)) {}

  // Run with the account's identifier and handle once the service no longer
  // holds the account, before the account view is read again; may stay unset.
  std::function<void(int64_t account, const std::string& handle)> OnDeleted;

  // Signed in and usable online; the keys need not be open here.
  bool Wanted() const;
  // `typed`, trimmed and with one leading "@" dropped, is `handle` in any case.
  bool ConfirmMatches(std::string_view handle, std::string_view typed) const;
  // The deletion of `account` as the view showed it. An account other than
  // the view's gives consts::ErrAccountChangedDuringKeyChange without a call.
  usecases::AccountDeleteOutcome Delete(const Context& ctx, int64_t account, const std::string& handle,
                                        const std::string& typed, const std::string& password) const;

  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  const std::shared_ptr<usecases::IAccountDeleteUseCase> deleter_;  // constant after construction; may be null
  const std::shared_ptr<entities::account::AccountPresenter> account_;  // constant after construction
};

}  // namespace hollvane::features::delete_account
