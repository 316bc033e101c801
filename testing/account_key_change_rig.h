// The account key changes as the container builds them, for their tests:
// the sign-in rig's chain (fake account service over 127.0.0.1, migrated
// database, real test keyring, cheap Argon2id stand-in) plus the pending
// store, the action proof, the credential preparation, the recovery adapter,
// the master key read, the library's password and phrase openers and the
// real password rating.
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
#include "core/data/adapters/idempotency_key_adapter.h"
#include "core/data/adapters/keyring_adapter.h"
#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/consts/errors.h"
#include "core/usecases/account_action_prove_use_case.h"
#include "core/usecases/account_credential_prepare_use_case.h"
#include "core/usecases/account_master_key_read_use_case.h"
#include "core/usecases/account_pending_use_case.h"
#include "core/usecases/library_access_unlock_use_case.h"
#include "core/usecases/password_strength_check_use_case.h"
#include "testing/account_sign_in_rig.h"

namespace hollvane::testing {

// A new password the real rating calls strong.
inline constexpr char kKeyChangeNewPassword[] = "Tulip-orbit-7-quartz-meadow-ferry";

// The real keyring of the test session until Go: from then on every call
// fails as a keyring whose daemon went away does.
class KeyringThatGoes final : public adapters::IKeyringAdapter {
 public:
  explicit KeyringThatGoes(std::string service) : real_(std::move(service)) {}
  Result<std::optional<std::vector<uint8_t>>> Get(const Context& ctx, std::string_view key) override {
    if (gone_) return consts::ErrKeyringUnavailable;
    return real_.Get(ctx, key);
  }
  Error Set(const Context& ctx, std::string_view key, std::span<const uint8_t> value) override {
    if (gone_) return consts::ErrKeyringUnavailable;
    return real_.Set(ctx, key, value);
  }
  Error Delete(const Context& ctx, std::string_view key) override {
    if (gone_) return consts::ErrKeyringUnavailable;
    return real_.Delete(ctx, key);
  }
  void Go() { gone_ = true; }

 private:
  adapters::KeyringAdapter real_;
  std::atomic<bool> gone_{false};
};

// The key-change use cases of one run over a keyring repository.
struct KeyChangeChain {
  SignInChain sign_in;
  std::shared_ptr<usecases::AccountPendingUseCase> pending;
  std::shared_ptr<usecases::AccountMasterKeyReadUseCase> master;
};

class AccountKeyChangeRig : public AccountSignInRig {
 protected:
  void SetUp() override {
    AccountSignInRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    recovery_ = adapters::e2e::NewRecoveryAdapter(models::AuthOrigin{service_.Origin()}).value();
    cipher_ = adapters::e2e::NewOwnerDocumentAdapter(usecases::kPendingDocumentContext, usecases::kPendingDocumentMagic,
                                                     adapters::primitives::SystemRandom())
                  .value();
    prepare_ = std::make_shared<usecases::AccountCredentialPrepareUseCase>(auth_, opaque_, recovery_, clock_,
                                                                           service_.Origin());
    prove_ = std::make_shared<usecases::AccountActionProveUseCase>(
        auth_, opaque_, std::make_shared<adapters::e2e::ActionCodecAdapter>(), service_.Origin());
    strength_ = std::make_shared<usecases::PasswordStrengthCheckUseCase>(
        std::make_shared<const adapters::zxcvbn::PasswordGuessAdapter>());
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
  models::LibraryAccess StoredLibrary() { return access_->Read(Context()).value(); }
  std::optional<models::AccountPending> StoredPending() { return client_->Pending(Context()).value(); }

  // What the next run of the program can open the library with.
  Error NextRunUnlock(const std::string& password) {
    auto library = std::make_shared<usecases::LibraryAccessReadUseCase>(access_);
    return usecases::LibraryAccessUnlockUseCase(library, crypto_.kek, check_)
        .Execute(Context(), library->Execute(Context()).value().Generation, password);
  }
  Error NextRunRecover(const std::string& phrase) {
    auto library = std::make_shared<usecases::LibraryAccessReadUseCase>(access_);
    return usecases::LibraryAccessRecoverUseCase(library, crypto_.kek, crypto_.bip39, check_)
        .Execute(Context(), library->Execute(Context()).value().Generation, phrase);
  }

  std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery_;
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> cipher_;
  std::shared_ptr<adapters::IAsyncAdapter> backup_lock_ = adapters::NewAsyncAdapter();
  std::shared_ptr<usecases::AccountCredentialPrepareUseCase> prepare_;
  std::shared_ptr<usecases::AccountActionProveUseCase> prove_;
  std::shared_ptr<usecases::PasswordStrengthCheckUseCase> strength_;
  std::shared_ptr<usecases::LibraryAccessRecoverUseCase> local_recover_;
  std::shared_ptr<adapters::IdempotencyKeyAdapter> ids_ = std::make_shared<adapters::IdempotencyKeyAdapter>();
  KeyChangeChain keys_;
};

}  // namespace hollvane::testing
