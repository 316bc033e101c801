// The password change as the container builds it, for the tests of the use
// case and of its dialog: the account-change rig with "ann.lee" registered
// with the rig's password, the library protected by its keys and unlocked,
// and a session of the account in the test keyring.
//
// Tests that need the keyring skip when the shared test keyring is not there
// (outside scripts/ctest-in-session.sh).
#pragma once

#include <memory>
#include <string>

#include "core/usecases/account/account_password_change_use_case.h"
#include "testing/account_change_rig.h"

namespace hollvane::testing {

inline constexpr char kChangeRigHandle[] = "ann.lee";
// Rated strong, and not the rig's sign-in password.
inline constexpr char kChangeRigNewPassword[] = "plum Orbit 47 vivid lantern";

class AccountPasswordChangeRig : public AccountChangeRig {
 protected:
  void SetUp() override {
    AccountChangeRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    change_ = std::make_shared<usecases::AccountPasswordChangeUseCase>(gate_, client_, chain_.snapshot, prepare_,
                                                                        prove_, pending_, master_, crypto_.kek,
                                                                        strength_, state_, ids_, clock_);
    registered_ = ProtectedAccount(kChangeRigHandle);
  }

  // A sign-in of the account with `password` (nothing is published).
  Error SignInWith(const std::string& password) {
    return login_->Execute(Context(), models::AccountLoginRequest{kChangeRigHandle, password}, nullptr).error();
  }
  bool RecordStored() { return StoredRecord().has_value(); }

  std::shared_ptr<usecases::AccountPasswordChangeUseCase> change_;
  AccountKeyHierarchy registered_;
};

}  // namespace hollvane::testing
