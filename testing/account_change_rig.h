// The account changes that are proven with the current password and go
// through the pending store (password change, key rotation, start over,
// account deletion...), as the container builds them, for their tests: the
// sign-in rig's chain plus the action proof, the credential preparation, the
// pending store with its completion, the master key read, the real password
// rating, and a backup re-key that records what it was handed. The keyring is the real one of the test session, reached
// through an adapter that a test can make vanish half-way through a change,
// as a keyring daemon that stops or locks does.
//
// Tests that need the keyring skip when the shared test keyring is not there
// (outside scripts/ctest-in-session.sh).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/e2e/action_codec_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/account/keyring_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/consts/errors.h"
#include "core/usecases/account/account_action_prove_use_case.h"
#include "core/usecases/account/account_credential_prepare_use_case.h"
#include "core/usecases/account/account_master_key_read_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/backup/backup_manifest_rekey_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "core/usecases/account/password_strength_check_use_case.h"
#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"
#include "testing/account_sign_in_rig.h"

namespace hollvane::testing {

// The real keyring until Vanish: from then on every call fails with
// consts::ErrKeyringUnavailable, as the real adapter reports a keyring that
// went away, and nothing stored changes.
class VanishingKeyringAdapter final : public adapters::IKeyringAdapter {
 public:
  explicit VanishingKeyringAdapter(std::string service) : inner_(std::move(service)) {}
  Result<std::optional<std::vector<uint8_t>>> Get(const Context& ctx, std::string_view key) override {
    if (gone_) return consts::ErrKeyringUnavailable;
    return inner_.Get(ctx, key);
  }
  Error Set(const Context& ctx, std::string_view key, std::span<const uint8_t> value) override {
    if (gone_) return consts::ErrKeyringUnavailable;
    return inner_.Set(ctx, key, value);
  }
  Error Delete(const Context& ctx, std::string_view key) override {
    if (gone_) return consts::ErrKeyringUnavailable;
    return inner_.Delete(ctx, key);
  }
  void Vanish() { gone_ = true; }
  void Return() { gone_ = false; }

 private:
  adapters::KeyringAdapter inner_;
  std::atomic<bool> gone_{false};
};

// The backup side's re-key: records each call and whether the backup
// operation lock was held meanwhile; the call numbered `fail_call` (from 1)
// fails.
class RecordingBackupRekey final : public usecases::IBackupManifestRekeyUseCase {
 public:
  struct Call {
    uint32_t Epoch = 0;
    int64_t KeysRevision = 0;
    bool PreviousMasterWrap = false;
    models::Key Master;
    bool LockHeld = false;
  };
  explicit RecordingBackupRekey(std::shared_ptr<adapters::IAsyncAdapter> lock) : lock_(std::move(lock)) {}
  Error Execute(const Context&, const models::AccountKeySet& keys, const models::MasterKey& master) override {
    // A backup starting now must wait: the lock is not to be had.
    auto [probe, cancel] = Context().WithTimeout(std::chrono::milliseconds(20));
    Result<adapters::UnlockFunc> other = lock_->Lock(probe);
    if (other.ok()) (*other)();
    std::lock_guard<std::mutex> guard(mu_);
    calls_.push_back(Call{keys.KeyEpoch, keys.KeysRevision, !keys.PreviousMaster.empty(), master.Key, !other.ok()});
    if (static_cast<int>(calls_.size()) == fail_call) return errors::New("backup storage unavailable");
    return Error();
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> guard(mu_);
    return calls_;
  }
  std::atomic<int> fail_call{0};

 private:
  const std::shared_ptr<adapters::IAsyncAdapter> lock_;
  mutable std::mutex mu_;
  std::vector<Call> calls_;  // guarded by mu_
};

class AccountChangeRig : public AccountSignInRig {
 protected:
  void SetUp() override {
    AccountSignInRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Everything that reaches the keyring goes through the vanishing adapter.
    keyring_adapter_ = std::make_shared<VanishingKeyringAdapter>(keyring_service_);
    keyring_ = std::make_shared<repositories::AccountKeyringRepository>(keyring_adapter_);
    refresh_ = std::make_shared<usecases::AccountRefreshUseCase>(auth_, keyring_, clock_, gate_);
    bearer_ = std::make_shared<usecases::AccountRequestSendUseCase>(send_, refresh_, keyring_, state_, clock_);
    chain_ = Chain(library_, gate_, keyring_, state_);

    recovery_ = adapters::e2e::NewRecoveryAdapter(models::AuthOrigin{service_.Origin()}).value();
    prove_ = std::make_shared<usecases::AccountActionProveUseCase>(
        auth_, opaque_, std::make_shared<adapters::e2e::ActionCodecAdapter>(), service_.Origin());
    prepare_ =
        std::make_shared<usecases::AccountCredentialPrepareUseCase>(auth_, opaque_, recovery_, clock_, service_.Origin());
    cipher_ = *adapters::e2e::NewOwnerDocumentAdapter(usecases::kPendingDocumentContext,
                                                      usecases::kPendingDocumentMagic, random_);
    rekey_ = std::make_shared<RecordingBackupRekey>(backup_lock_);
    pending_ = std::make_shared<usecases::AccountPendingUseCase>(
        gate_, client_, library_, cipher_, crypto_.kek, check_, login_, chain_.snapshot, chain_.publish, state_,
        keyring_, clock_, backup_lock_, rekey_, auth_, [this](int64_t account, const std::string& handle) {
          std::lock_guard<std::mutex> lock(settled_mu_);
          settled_deleted_.emplace_back(account, handle);
        });
    master_ = std::make_shared<usecases::AccountMasterKeyReadUseCase>(keyring_, check_, client_, library_);
    strength_ = std::make_shared<usecases::PasswordStrengthCheckUseCase>(
        std::make_shared<const adapters::zxcvbn::PasswordGuessAdapter>());
  }
  void TearDown() override {
    if (keyring_adapter_) keyring_adapter_->Return();
    AccountSignInRig::TearDown();
  }

  // `handle` registered at the service with a fresh key hierarchy; this
  // computer signed in to it: the library protected by its keys and
  // unlocked, its session in the keyring and its master key held.
  AccountKeyHierarchy ProtectedAccount(const std::string& handle, const std::string& password = kSignInRigPassword) {
    AccountKeyHierarchy h = Register(handle, password);
    Result<models::LibraryAccess> stored = access_->Replace(Context(), 1, h.Keys);
    EXPECT_TRUE(stored.ok()) << stored.error().Message();
    if (!stored.ok()) return h;
    EXPECT_FALSE(
        usecases::LibraryAccessUnlockUseCase(library_, crypto_.kek, check_).Execute(Context(), stored->Generation, password));
    keyring_->SetSession(service_.IssueSession(handle));
    EXPECT_FALSE(keyring_->SetMaster(h.Keys.AccountID, h.Master));
    return h;
  }

  // Runs `call` on a thread of its own while the service holds its request
  // to the full `path` (injected FakeFault::kStallBeforeHeader); once a new
  // request to it has arrived, runs `meanwhile`, then lets held requests go on
  // (again and again, so that a handler that had not begun to wait yet is
  // released too) until `call` has returned.
  void RunHeldAt(const std::string& path, const std::function<void()>& call, const std::function<void()>& meanwhile) {
    const size_t before = service_.RequestsTo(path).size();
    std::atomic<bool> done{false};
    std::thread run([&] {
      call();
      done = true;
    });
    EXPECT_TRUE(WaitForRequestTo(path, before + 1));
    meanwhile();
    while (!done) {
      service_.ReleaseStalls();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.join();
  }

  // The accounts the pending store settled as deleted, with their handles.
  std::vector<std::pair<int64_t, std::string>> SettledDeleted() {
    std::lock_guard<std::mutex> lock(settled_mu_);
    return settled_deleted_;
  }

  // Unlocks the stored library with `password` as the next run of the
  // program does.
  Error NextRunUnlock(const std::string& password) {
    auto library = std::make_shared<usecases::LibraryAccessReadUseCase>(access_);
    return usecases::LibraryAccessUnlockUseCase(library, crypto_.kek, check_)
        .Execute(Context(), library->Execute(Context()).value().Generation, password);
  }

  std::string StateOf(const char* key) { return state_->Get(Context(), key).value().value; }
  // The master key this computer holds for the key set, proven against it.
  std::optional<models::MasterKey> HeldMaster(const models::AccountKeySet& keys) {
    Result<models::MasterKey> held = master_->Execute(keys, Library().Generation);
    return held.ok() ? std::optional<models::MasterKey>(*held) : std::nullopt;
  }

  std::shared_ptr<VanishingKeyringAdapter> keyring_adapter_;
  std::shared_ptr<adapters::primitives::IRandomSource> random_ = adapters::primitives::SystemRandom();
  std::shared_ptr<adapters::IIdempotencyKeyAdapter> ids_ = std::make_shared<adapters::IdempotencyKeyAdapter>();
  std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery_;
  std::shared_ptr<usecases::AccountActionProveUseCase> prove_;
  std::shared_ptr<usecases::AccountCredentialPrepareUseCase> prepare_;
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> cipher_;
  std::shared_ptr<adapters::IAsyncAdapter> backup_lock_ = adapters::NewAsyncAdapter();
  std::shared_ptr<RecordingBackupRekey> rekey_;
  std::shared_ptr<usecases::AccountPendingUseCase> pending_;
  std::mutex settled_mu_;
  std::vector<std::pair<int64_t, std::string>> settled_deleted_;  // guarded by settled_mu_
  std::shared_ptr<usecases::AccountMasterKeyReadUseCase> master_;
  std::shared_ptr<usecases::PasswordStrengthCheckUseCase> strength_;
};

}  // namespace hollvane::testing
