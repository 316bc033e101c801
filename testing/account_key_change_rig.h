// The password recovery and recovery-key renewal as the container builds
// them, for their tests: the account-change rig plus the library's phrase
// opener and a chain over any keyring repository.
//
// Accounts registered here carry the recovery public key of their own
// recovery phrase, so that the phrase proves itself to the service.
//
// Tests that need the keyring skip when the shared test keyring is not there
// (outside scripts/ctest-in-session.sh).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/e2e/action_codec_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/account/keyring_adapter.h"
#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/consts/errors.h"
#include "core/usecases/account/account_action_prove_use_case.h"
#include "core/usecases/account/account_credential_prepare_use_case.h"
#include "core/usecases/account/account_master_key_read_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "core/usecases/account/password_strength_check_use_case.h"
#include "testing/account_change_rig.h"

namespace hollvane::testing {

// A new password the real rating calls strong.
inline constexpr char kKeyChangeNewPassword[] = "Tulip-orbit-7-quartz-meadow-ferry";

// The key-change use cases of one run over a keyring repository.
struct KeyChangeChain {
  SignInChain sign_in;
  std::shared_ptr<usecases::AccountPendingUseCase> pending;
  std::shared_ptr<usecases::AccountMasterKeyReadUseCase> master;
};

class AccountKeyChangeRig : public AccountChangeRig {
 protected:
  void SetUp() override {
    AccountChangeRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    local_recover_ =
        std::make_shared<usecases::LibraryAccessRecoverUseCase>(library_, crypto_.kek, crypto_.bip39, check_);
    keys_ = KeyChange(keyring_);
  }

  // The chain over `keyring` (the rig's own library, gate and state).
  KeyChangeChain KeyChange(std::shared_ptr<repositories::IAccountKeyringRepository> keyring) {
    KeyChangeChain c;
    c.sign_in = Chain(library_, gate_, keyring, state_);
    c.pending = std::make_shared<usecases::AccountPendingUseCase>(
        gate_, client_, library_, cipher_, crypto_.kek, check_, login_, c.sign_in.snapshot, c.sign_in.publish, state_,
        keyring, clock_, backup_lock_, nullptr, auth_);
    c.master = std::make_shared<usecases::AccountMasterKeyReadUseCase>(keyring, check_, client_, library_);
    return c;
  }

  // Registers `handle` with a fresh key hierarchy whose recovery public key
  // the service holds.
  AccountKeyHierarchy RegisterWithPhrase(const std::string& handle, const std::string& password = kSignInRigPassword) {
    AccountKeyHierarchy h = Register(handle, password);
    FakeAccount account = *service_.Account(handle);
    const auto public_key = recovery_->PublicKey(crypto_.bip39->ParsePhrase(h.Phrase).value());
    account.RecoveryPublicKey.assign(public_key.begin(), public_key.end());
    service_.UpdateAccount(account);
    return h;
  }

  // The library is protected by `keys` and locked, as at the start of a run.
  void ProtectLibrary(const models::AccountKeySet& keys) {
    Result<models::LibraryAccess> current = access_->Read(Context());
    ASSERT_TRUE(current.ok()) << current.error().Message();
    ASSERT_TRUE(access_->Replace(Context(), current->Generation, keys).ok());
  }

  // What the next run of the program can open the library with, beside
  // NextRunUnlock.
  Error NextRunRecover(const std::string& phrase) {
    auto library = std::make_shared<usecases::LibraryAccessReadUseCase>(access_);
    return usecases::LibraryAccessRecoverUseCase(library, crypto_.kek, crypto_.bip39, check_)
        .Execute(Context(), library->Execute(Context()).value().Generation, phrase);
  }

  std::shared_ptr<usecases::LibraryAccessRecoverUseCase> local_recover_;
  KeyChangeChain keys_;
};

}  // namespace hollvane::testing
