// The interactive sign-in as the container builds it, for the tests of the
// sign-in use cases and of the screens above them: the session rig's
// plumbing (the fake account service over 127.0.0.1, a migrated database,
// the real test keyring) plus the OPAQUE client, the key check, the key read,
// the publish step and the sign-in use case itself. The key stretching runs
// through a cheap Argon2id stand-in; everything else is the real code.
//
// Tests that need the keyring skip when the shared test keyring is not there
// (outside scripts/ctest-in-session.sh).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/account/auth_messages.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_login_use_case.h"
#include "core/usecases/account/account_master_key_check_use_case.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "core/usecases/library/library_access_read_use_case.h"
#include "testing/account_key_hierarchy.h"
#include "testing/account_registration.h"
#include "testing/account_session_rig.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::testing {

inline constexpr char kSignInRigPassword[] = "correct horse battery staple";

// The use cases of one run of the program over shared storage.
struct SignInChain {
  std::shared_ptr<usecases::AccountAuthSnapshotReadUseCase> snapshot;
  std::shared_ptr<usecases::LibraryAccessAcceptUseCase> accept;
  std::shared_ptr<usecases::AccountPublishUseCase> publish;
  std::shared_ptr<usecases::AccountSignInCompleteUseCase> complete;
  std::shared_ptr<usecases::AccountSignInUseCase> sign_in;
};

class AccountSignInRig : public AccountSessionRig {
 protected:
  void SetUp() override {
    AccountSessionRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    crypto_ = NewAccountKeyCrypto(argon2_.Func());
    adapters::opaque::OpaqueStretchOptions stretch;
    stretch.Params = {64, 1, 1};
    opaque_ = adapters::opaque::NewOpaqueClientAdapter(service_.Origin(), adapters::NewAsyncAdapter(), stretch).value();
    check_ = std::make_shared<usecases::AccountMasterKeyCheckUseCase>(crypto_.kek, crypto_.hpke);
    login_ = std::make_shared<usecases::AccountLoginUseCase>(auth_, opaque_, clock_);
    chain_ = Chain(library_, gate_, keyring_, state_);
  }

  SignInChain Chain(std::shared_ptr<usecases::LibraryAccessReadUseCase> library,
                    std::shared_ptr<usecases::IAccountOperationUseCase> gate,
                    std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                    std::shared_ptr<repositories::IAppStateRepository> state,
                    std::shared_ptr<usecases::IAccountPendingContinueUseCase> pending = nullptr,
                    std::shared_ptr<adapters::ILoggerAdapter> log = nullptr) {
    SignInChain c;
    c.snapshot = std::make_shared<usecases::AccountAuthSnapshotReadUseCase>(auth_, keyring, client_, refresh_, clock_);
    c.accept = std::make_shared<usecases::LibraryAccessAcceptUseCase>(library, check_, state);
    c.publish =
        std::make_shared<usecases::AccountPublishUseCase>(gate, c.accept, keyring, state, client_, crypto_.kek, log);
    c.complete = std::make_shared<usecases::AccountSignInCompleteUseCase>(client_, gate, login_, c.snapshot,
                                                                          crypto_.kek, check_, c.publish, keyring, state);
    c.sign_in = std::make_shared<usecases::AccountSignInUseCase>(gate, client_, std::move(pending), login_, c.complete);
    return c;
  }

  // Registers `handle` through the OPAQUE exchange and gives the account the
  // keys of a fresh hierarchy at epoch 1.
  AccountKeyHierarchy Register(const std::string& handle, const std::string& password = kSignInRigPassword) {
    return RegisterFakeAccount(service_, *auth_, *opaque_, crypto_, handle, password);
  }
  // The service's account now holds `h`'s keys (its credential unchanged).
  void PutKeys(const std::string& handle, const AccountKeyHierarchy& h) { PutFakeAccountKeys(service_, handle, h.Keys); }

  // Waits up to 10 s until a request to the full `path` has arrived.
  bool WaitForRequestTo(const std::string& path, size_t count = 1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service_.RequestsTo(path).size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  FakeArgon2 argon2_;
  AccountKeyCrypto crypto_;
  std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque_;
  std::shared_ptr<usecases::AccountMasterKeyCheckUseCase> check_;
  std::shared_ptr<usecases::AccountLoginUseCase> login_;
  SignInChain chain_;
};

}  // namespace hollvane::testing
