// RotatePresenter: whether this computer may change the signed-in account's
// master key now, the key epoch the account view shows, the rotation itself
// and the sign-in that takes over keys rotated on another computer. The
// shared account view is read again after each.
//
// Thread safety: Wanted and Epoch read the shared account view from any
// thread; Rotate and SyncEpoch block on the network and the key stretching,
// so they run on a background task.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/account_key_rotation_use_case.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::rotate_keys {

class RotatePresenter {
 public:
  // `rotator` and `sign_in` may be null (a build without the account):
  // nothing is wanted and a sync fails with consts::ErrSignInUnavailable.
  RotatePresenter(std::shared_ptr<usecases::IAccountRotateKeysUseCase> rotator,
                  std::shared_ptr<usecases::IAccountSignInUseCase> sign_in,
                  std::shared_ptr<entities::account::AccountPresenter> account)
      : rotator_(std::move(rotator)), sign_in_(std::move(sign_in)), account_(std::move(account)) {}

  // The account is usable online and this computer holds its current
  // master key: the new key set is made from it.
  bool Wanted() const;
  // The view's key epoch; 1 while it shows no account.
  uint32_t Epoch() const;
  // New keys and words; only while Wanted.
  usecases::AccountRotateKeys Begin() const { return rotator_->Begin(); }
  // Checks the current password for the view's account at the service
  // before the words are shown; the proof is kept in `keys` for the commit.
  // Returns the check's error.
  Error Prove(const Context& ctx, usecases::AccountRotateKeys& keys, const std::string& password) const;
  // The rotation for the view's account and handle; the view is brought up
  // to date afterwards either way. Returns the rotation's error.
  Error Rotate(const Context& ctx, usecases::AccountRotateKeys& keys, const std::string& password,
               const std::array<std::string, 3>& answers) const;
  // Signs in again (which stores the account's current master key here) and
  // puts the account into the view, then reads it again.
  Error SyncEpoch(const Context& ctx, const std::string& handle, const std::string& password) const;

  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  // The form for the view's account and handle with `password`.
  usecases::AccountRotateKeysForm Form(const std::string& password) const;

  const std::shared_ptr<usecases::IAccountRotateKeysUseCase> rotator_;  // constant after construction; may be null
  const std::shared_ptr<usecases::IAccountSignInUseCase> sign_in_;      // constant after construction; may be null
  const std::shared_ptr<entities::account::AccountPresenter> account_;  // constant after construction
};

}  // namespace hollvane::features::rotate_keys
