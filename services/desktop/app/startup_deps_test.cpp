/*
 * Runs the legacy master key cleanup and the recovery of pending library moves against in-memory
 * fakes, with a test log that captures what they report. The key tests feed a library record and a
 * stored account number through the fakes, and a gmock keyring checks which account numbers reach
 * it. The move tests hand over a list of journals, or a failed read of them, and look at which
 * journals were tried, which error came back and what was logged. In both groups one failure must
 * not keep the remaining work from being done.
 */
#include "services/desktop/app/startup_deps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "testing/account_fixtures.h"
#include "testing/db_fixtures.h"

namespace hollvane::app {
namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

// Answers with whatever record the test put in place. The default is a guest library with an empty
// key set, so a test that leaves it alone exercises only the account number from the app state.
class FakeRead final : public usecases::ILibraryAccessReadUseCase {
 public:
  Result<models::LibraryAccess> record = models::LibraryAccess{1, 1, "guest", {}};
  Result<models::LibraryAccess> Execute(const Context&) override { return record; }
  bool Granted() override { return true; }
  void Cancel() override {}
  void Lock() override {}
  void Close() override {}
};

class FakeState final : public repositories::IAppStateRepository {
 public:
  std::optional<std::string> account_current;
  Error read_err;
  // A set read_err wins over any stored value. An unknown key or an unset account_current is no
  // error: it gives a default AppStateValue, while a stored one comes back with its second field
  // true.
  Result<repositories::AppStateValue> Get(const Context&, const repositories::AppStateKey& key) override {
    if (read_err) return read_err;
    if (key != "account_current" || !account_current) return repositories::AppStateValue{};
    return repositories::AppStateValue{*account_current, true};
  }
  Error Set(const Context&, const repositories::AppStateKey&, const std::string&) override { return Error(); }
  Result<bool> CompareAndSet(const Context&, const repositories::AppStateKey&, const std::string&,
                             const std::string&) override {
    return false;
  }
  Result<std::map<repositories::AppStateKey, std::string>> ByPrefix(const Context&, const std::string&) override {
    return std::map<repositories::AppStateKey, std::string>{};
  }
};

// A mock rather than a fake, because the account number passed to ForgetLegacyMaster is the very
// thing under test.
class MockKeyring : public repositories::IAccountKeyringRepository {
 public:
  MOCK_METHOD(std::optional<models::AuthSession>, Session, (), (override));
  MOCK_METHOD(void, SetSession, (const models::AuthSession&), (override));
  MOCK_METHOD(Error, DeleteSession, (), (override));
  MOCK_METHOD(repositories::SessionRef, Ref, (const models::AuthSession&), (override));
  MOCK_METHOD(bool, ReplaceSession, (const models::AuthSession&, const models::AuthSession&), (override));
  MOCK_METHOD(bool, DropSession, (const repositories::SessionRef&), (override));
  MOCK_METHOD(std::optional<models::MasterKey>, Master, (int64_t), (override));
  MOCK_METHOD(Error, SetMaster, (int64_t, const models::MasterKey&), (override));
  MOCK_METHOD(Error, DeleteMaster, (int64_t), (override));
  MOCK_METHOD(Error, ForgetLegacyMaster, (int64_t), (override));
  MOCK_METHOD(bool, Kept, (), (override));
};

TEST(ForgetLegacyMasterKeys, OnlyARealAccountNumberIsForgotten) {
  struct Case {
    const char* value;  // nullptr: no account_current row
    int64_t forgets;    // 0: nothing
  };
  // A lenient parser would turn "42x" and " 42" into 42, so these rows demand that the whole text
  // is a number. The last row is the largest int64_t, which must still get through without
  // overflowing.
  const Case cases[] = {{nullptr, 0}, {"0", 0}, {"-5", 0}, {"abc", 0}, {"42x", 0}, {" 42", 0},
                        {"", 0},      {"42", 42}, {"9223372036854775807", 9223372036854775807}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    FakeRead read;  // a guest library: no library key
    FakeState state;
    if (c.value) state.account_current = c.value;
    // Made anew for each case: gmock verifies the expectations when the mock is destroyed at the
    // end of the pass. The trace above was declared earlier and so outlives it, which lets a
    // missing call still be reported with its case.
    NiceMock<MockKeyring> keyring;
    testing::DbTestLog log;
    if (c.forgets > 0) {
      // Once this expectation exists, a call with another number fails the test too, even on a
      // NiceMock, which only silences calls to methods without expectations.
      EXPECT_CALL(keyring, ForgetLegacyMaster(c.forgets)).WillOnce(Return(Error()));
    } else {
      EXPECT_CALL(keyring, ForgetLegacyMaster(_)).Times(0);
    }
    ForgetLegacyMasterKeys(Context::Background(), read, state, keyring, *log);
  }
}

TEST(ForgetLegacyMasterKeys, ProtectedLibraryKeyIsForgottenAndFailuresAreLogged) {
  FakeRead read;
  read.record = models::LibraryAccess{1, 2, "protected", testing::ProtectedKeySet(7)};
  FakeState state;
  state.account_current = "42";
  NiceMock<MockKeyring> keyring;
  testing::DbTestLog log;
  // Both calls are required and both fail, so the test breaks if the failure for 7 keeps 42 from
  // being tried. No order between the two is demanded.
  EXPECT_CALL(keyring, ForgetLegacyMaster(7)).WillOnce(Return(errors::New("keyring locked")));
  EXPECT_CALL(keyring, ForgetLegacyMaster(42)).WillOnce(Return(errors::New("keyring gone")));
  ForgetLegacyMasterKeys(Context::Background(), read, state, keyring, *log);
  auto library = log.Find("remove legacy library master key");
  auto account = log.Find("remove legacy account master key");
  // An assertion that ends the test here, since both results are dereferenced next.
  ASSERT_TRUE(library && account);
  EXPECT_EQ(library->value, "keyring locked");
  EXPECT_EQ(account->value, "keyring gone");
}

class FakeMoves final : public repositories::ILibraryMoveRepository {
 public:
  // Holds either a list or an error, so one field covers both a successful and a failed read; the
  // default is an empty list, meaning nothing to recover.
  Result<std::vector<models::LibraryMoveOperation>> pending = std::vector<models::LibraryMoveOperation>{};
  Result<models::LibraryMoveOperation> ByID(const Context&, const std::string&) override { return consts::ErrNotFound; }
  Error Finish(const Context&, const models::LibraryMoveCompletion&) override { return Error(); }
  Result<std::vector<models::LibraryMoveOperation>> Pending(const Context&) override { return pending; }
  Error Prepare(const Context&, const models::LibraryMoveOperation&) override { return Error(); }
  Error Publish(const Context&, const models::LibraryMovePublication&) override { return Error(); }
  Result<models::LibraryMoveState> State(const Context&, int64_t) override { return consts::ErrNotFound; }
};

class FakeRecover final : public usecases::ILibraryItemMoveRecoverUseCase {
 public:
  std::map<std::string, Error> fails;
  std::vector<std::string> calls;
  usecases::LibraryMoveOutcome Execute(const Context&, const std::string& id,
                                       const usecases::LibraryMoveProgress&) override {
    // Recorded before the outcome is chosen, so calls also lists the journals whose recovery
    // fails.
    calls.push_back(id);
    usecases::LibraryMoveOutcome out{};
    out.Result.OperationID = id;
    out.Err = fails.count(id) ? fails[id] : Error();
    return out;
  }
};

models::LibraryMoveOperation Journal(const std::string& id) {
  models::LibraryMoveOperation op;
  op.ID = id;
  op.AlbumID = 1;
  return op;
}

TEST(RecoverPendingMoves, EveryJournalIsTriedAndTheFailuresLoggedTogether) {
  FakeMoves moves;
  moves.pending = std::vector<models::LibraryMoveOperation>{Journal("A"), Journal("B"), Journal("C")};
  FakeRecover recover;
  const Error first = errors::New("album folder is gone");
  const Error third = errors::New("permission denied");
  // B is left out and therefore succeeds between two failures: the run has to go on after A fails,
  // and C's error must not replace A's.
  recover.fails = {{"A", first}, {"C", third}};
  testing::DbTestLog log;
  Error err = RecoverPendingMoves(Context::Background(), moves, recover, *log);
  EXPECT_EQ(recover.calls, (std::vector<std::string>{"A", "B", "C"}));
  // Finds both original errors inside the returned one, so joining them must keep their identity
  // and not just their texts.
  EXPECT_TRUE(errors::Is(err, first) && errors::Is(err, third)) << err.Message();
  std::vector<testing::DbLogRecord> records = log.Records();
  // Exactly one record for two failures: they are logged together, not one by one. It also
  // guarantees that the lookup below finds a record to dereference.
  ASSERT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& r) { return r.message == "library move recovery remains pending"; }),
            1);
  // Searched as dumped text, so the test does not depend on how the joined failure is laid out in
  // the log value.
  std::string logged = log.Find("library move recovery remains pending")->value.dump();
  EXPECT_NE(logged.find("album folder is gone"), std::string::npos) << logged;
  EXPECT_NE(logged.find("permission denied"), std::string::npos) << logged;
}

// Tells two cases without recovery calls apart: a failed read of the journals is returned and
// logged, while an empty list gives no error and leaves the log without the pending message.
TEST(RecoverPendingMoves, UnreadableJournalsAreLoggedAndNothingIsTried) {
  FakeMoves moves;
  moves.pending = errors::New("database is locked");
  FakeRecover recover;
  testing::DbTestLog log;
  Error err = RecoverPendingMoves(Context::Background(), moves, recover, *log);
  EXPECT_TRUE(recover.calls.empty());
  ASSERT_TRUE(err);
  EXPECT_TRUE(log.Find("library move recovery remains pending"));

  FakeMoves none;
  testing::DbTestLog quiet;
  EXPECT_FALSE(RecoverPendingMoves(Context::Background(), none, recover, *quiet));
  EXPECT_FALSE(quiet.Find("library move recovery remains pending"));
}

}  // namespace
}  // namespace hollvane::app
