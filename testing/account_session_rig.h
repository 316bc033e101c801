// The account use cases' session plumbing, built as the container builds it,
// for their tests: a migrated library database, the real account-service
// client talking to the fake account service on 127.0.0.1, the client-version
// gate, the operation gate, the real desktop keyring of the test session
// (under a service name of the test's own) and a clock that moves only when
// told. The waits of the authentication path are recorded, not slept.
//
// Tests that need the keyring skip when the shared test keyring is not there
// (outside scripts/ctest-in-session.sh).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/adapters/account/keyring_adapter.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/library_access_repository.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_refresh_use_case.h"
#include "core/usecases/account/account_request_send_use_case.h"
#include "core/usecases/account/client_policy_use_cases.h"
#include "core/usecases/library/library_access_read_use_case.h"
#include "testing/account_db_fixture.h"
#include "testing/fake_account_service.h"
#include "testing/keyring_session.h"
#include "testing/manual_clock.h"

namespace hollvane::testing {

// The waits the authentication path asked for, in order.
class RecordedWaits {
 public:
  adapters::SleepFunc Func() {
    return [this](const Context& ctx, std::chrono::nanoseconds d) {
      std::lock_guard<std::mutex> lock(mu_);
      waits_.push_back(d);
      return ctx.Err();
    };
  }
  std::vector<std::chrono::nanoseconds> Taken() const {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> waits_;  // guarded by mu_
};

class AccountSessionRig : public AccountDbTest {
 protected:
  void SetUp() override {
    AccountDbTest::SetUp();
    if (HasFatalFailure()) return;
    if (!SharedTestKeyringAvailable()) GTEST_SKIP() << "no test keyring in this session";
    std::random_device rd;
    keyring_service_ = "hollvane-test-" + std::to_string(getpid()) + "-" + std::to_string(rd());
    keyring_ = NewKeyringRepository();
    state_ = std::make_shared<repositories::AppStateRepository>(db_, clock_);
    client_ = std::make_shared<repositories::AccountClientRepository>(db_);
    access_ = std::make_shared<repositories::LibraryAccessRepository>(db_);
    library_ = std::make_shared<usecases::LibraryAccessReadUseCase>(access_);
    gate_ = std::make_shared<usecases::AccountOperationUseCase>(client_, library_);
    api_ = adapters::NewBackendAdapter(service_.Origin(), adapters::ClientHeaderValue("1.0.0", "1"));
    send_ = std::make_shared<usecases::ClientRequestSendUseCase>(api_, state_, models::AppVersion{{1, 0, 0}},
                                                                 std::make_shared<usecases::ClientStateSignal>());
    usecases::AccountAuthRetryOptions retry;
    retry.Sleep = waits_.Func();
    auth_ = std::make_shared<usecases::AccountAuthRequestSendUseCase>(send_, retry);
    refresh_ = std::make_shared<usecases::AccountRefreshUseCase>(auth_, keyring_, clock_, gate_);
    bearer_ = std::make_shared<usecases::AccountRequestSendUseCase>(send_, refresh_, keyring_, state_, clock_);
  }
  void TearDown() override {
    if (keyring_) {
      EXPECT_FALSE(keyring_->DeleteSession());
    }
    AccountDbTest::TearDown();
  }

  // A repository over the same keyring items, as the next run of the
  // program builds it (no in-memory copy).
  std::shared_ptr<repositories::AccountKeyringRepository> NewKeyringRepository() {
    return std::make_shared<repositories::AccountKeyringRepository>(
        std::make_shared<adapters::KeyringAdapter>(keyring_service_));
  }

  // An account of the fake service with a session stored in the keyring.
  models::AuthSession SignedIn(const std::string& handle = "ann.lee") {
    FakeAccount account;
    account.Handle = handle;
    account.KeyEpoch = 1;
    service_.AddAccount(account);
    models::AuthSession session = service_.IssueSession(handle);
    keyring_->SetSession(session);
    return session;
  }

  // Runs `calls` on threads of their own while the service holds their
  // requests; once `arrivals` requests have arrived in all, runs `meanwhile`
  // and lets the requests go on (again and again, so that a handler that had
  // not begun to wait yet is released too) until every call has returned.
  void RunHeld(size_t arrivals, std::vector<std::function<void()>> calls, std::function<void()> meanwhile = {}) {
    std::atomic<size_t> left{calls.size()};
    std::vector<std::thread> threads;
    for (auto& call : calls) {
      threads.emplace_back([&left, call] {
        call();
        --left;
      });
    }
    EXPECT_TRUE(service_.Http().WaitForRequests(arrivals, std::chrono::seconds(10)));
    if (meanwhile) meanwhile();
    while (left > 0) {
      service_.ReleaseStalls();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (auto& t : threads) t.join();
  }

  size_t Renewals() const { return service_.RequestsTo("/auth/v2/session/refresh").size(); }

  // An operation of the account gate, as each account use case opens one.
  models::AccountOperation Start() {
    Result<models::AccountOperation> op = gate_->Execute(Context());
    EXPECT_TRUE(op.ok()) << op.error().Message();
    return op.ok() ? *op : models::AccountOperation{};
  }
  // The library's protection as stored.
  models::LibraryAccess Library() { return access_->Read(Context()).value(); }
  // The request this computer keeps for the account service, if any.
  std::optional<models::AccountPending> StoredRecord() {
    Result<std::optional<models::AccountPending>> got = client_->Pending(Context());
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? *got : std::nullopt;
  }

  FakeAccountService service_;
  std::string keyring_service_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  RecordedWaits waits_;
  std::shared_ptr<repositories::AccountKeyringRepository> keyring_;
  std::shared_ptr<repositories::AppStateRepository> state_;
  std::shared_ptr<repositories::AccountClientRepository> client_;
  std::shared_ptr<repositories::LibraryAccessRepository> access_;
  std::shared_ptr<usecases::LibraryAccessReadUseCase> library_;
  std::shared_ptr<usecases::AccountOperationUseCase> gate_;
  std::shared_ptr<adapters::IBackendAdapter> api_;
  std::shared_ptr<usecases::ClientRequestSendUseCase> send_;
  std::shared_ptr<usecases::AccountAuthRequestSendUseCase> auth_;
  std::shared_ptr<usecases::AccountRefreshUseCase> refresh_;
  std::shared_ptr<usecases::AccountRequestSendUseCase> bearer_;
};

}  // namespace hollvane::testing
