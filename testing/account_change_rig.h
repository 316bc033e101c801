// The reauthenticated account changes as the container builds them, for the
// tests of the change use cases and of the dialogs above them: the sign-in
// rig's chain plus the pending store (no backup re-key), the credential
// preparation, the action proof, the master key read, the real password
// strength check and the password change use case. In SetUp "ann.lee" is
// registered with the rig's password, the library is protected by its keys
// and unlocked, and a session of the account is in the test keyring.
//
// Tests that need the keyring skip when the shared test keyring is not there
// (outside scripts/ctest-in-session.sh).
#pragma once

#include <memory>
#include <string>

#include "core/data/adapters/e2e/action_codec_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/idempotency_key_adapter.h"
#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/usecases/account_action_prove_use_case.h"
#include "core/usecases/account_credential_prepare_use_case.h"
#include "core/usecases/account_master_key_read_use_case.h"
#include "core/usecases/account_password_change_use_case.h"
#include "core/usecases/account_pending_use_case.h"
#include "core/usecases/library_access_unlock_use_case.h"
#include "core/usecases/password_strength_check_use_case.h"
#include "testing/account_sign_in_rig.h"

namespace hollvane::testing {

inline constexpr char kChangeRigHandle[] = "ann.lee";
// Rated strong, and not the rig's sign-in password.
inline constexpr char kChangeRigNewPassword[] = "plum Orbit 47 vivid lantern";

class AccountChangeRig : public AccountSignInRig {
 protected:
  void SetUp() override {
    AccountSignInRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto cipher = *adapters::e2e::NewOwnerDocumentAdapter(
        usecases::kPendingDocumentContext, usecases::kPendingDocumentMagic, adapters::primitives::SystemRandom());
    pending_ = std::make_shared<usecases::AccountPendingUseCase>(
        gate_, client_, library_, cipher, crypto_.kek, check_, login_, chain_.snapshot, chain_.publish, state_,
        keyring_, clock_, adapters::NewAsyncAdapter(), nullptr, auth_);
    prove_ = std::make_shared<usecases::AccountActionProveUseCase>(
        auth_, opaque_, std::make_shared<adapters::e2e::ActionCodecAdapter>(), service_.Origin());
    prepare_ = std::make_shared<usecases::AccountCredentialPrepareUseCase>(
        auth_, opaque_, adapters::e2e::NewRecoveryAdapter(models::AuthOrigin{service_.Origin()}).value(), clock_,
        service_.Origin());
    master_ = std::make_shared<usecases::AccountMasterKeyReadUseCase>(keyring_, check_, client_, library_);
    strength_ = std::make_shared<usecases::PasswordStrengthCheckUseCase>(
        std::make_shared<const adapters::zxcvbn::PasswordGuessAdapter>());
    change_ = std::make_shared<usecases::AccountPasswordChangeUseCase>(
        gate_, client_, chain_.snapshot, prepare_, prove_, pending_, master_, crypto_.kek, strength_, state_,
        std::make_shared<adapters::IdempotencyKeyAdapter>(), clock_);

    registered_ = Register(kChangeRigHandle);
    Result<models::LibraryAccess> stored = access_->Replace(Context(), 1, registered_.Keys);
    ASSERT_TRUE(stored.ok()) << stored.error().Message();
    ASSERT_FALSE(usecases::LibraryAccessUnlockUseCase(library_, crypto_.kek, check_)
                     .Execute(Context(), stored->Generation, kSignInRigPassword));
    keyring_->SetSession(service_.IssueSession(kChangeRigHandle));
  }

  // Unlocks the stored library as the next run of the program does.
  Error UnlockNextRun(const std::string& password) {
    auto library = std::make_shared<usecases::LibraryAccessReadUseCase>(access_);
    Result<models::LibraryAccess> read = access_->Read(Context());
    if (!read.ok()) return read.error();
    return usecases::LibraryAccessUnlockUseCase(library, crypto_.kek, check_)
        .Execute(Context(), read->Generation, password);
  }
  // A sign-in of the account with `password` (nothing is published).
  Error SignInWith(const std::string& password) {
    return login_->Execute(Context(), models::AccountLoginRequest{kChangeRigHandle, password}, nullptr).error();
  }
  bool RecordStored() { return client_->Pending(Context()).value().has_value(); }

  std::shared_ptr<usecases::AccountPendingUseCase> pending_;
  std::shared_ptr<usecases::AccountActionProveUseCase> prove_;
  std::shared_ptr<usecases::AccountCredentialPrepareUseCase> prepare_;
  std::shared_ptr<usecases::AccountMasterKeyReadUseCase> master_;
  std::shared_ptr<usecases::PasswordStrengthCheckUseCase> strength_;
  std::shared_ptr<usecases::AccountPasswordChangeUseCase> change_;
  AccountKeyHierarchy registered_;
};

}  // namespace hollvane::testing
