/*
 * Checks the event outbox against a test database from RepoDbTest, with a call counter placed
 * between the repository and the plain adapter. Events go in through Save, or straight into the
 * table when a test needs many rows or an odd payload, and come back through the fixture's
 * Pending. The counter shows when a call ends without reaching the database and how many
 * transactions Delete opened. Triggers created by a test make a chosen statement fail, so that
 * rollback can be seen in the row count.
 */
#include "core/data/repositories/diagnostic_event_repository.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/data/repositories/sqlhelpers.h"
#include "core/data/repositories/testdb_for_test.h"
#include "testing/account_db_probe.h"

namespace hollvane::repositories {
namespace {

// Two calls with the same arguments build equal events, so a test can rebuild the expected event
// instead of keeping the saved one. The 250 ms give the JSON round trip a fraction of a second to
// preserve.
models::DiagnosticEvent Event(const std::string& uuid, const std::string& function = "hollvane::X::Run") {
  models::DiagnosticEvent e;
  e.UUID = uuid;
  e.DistinctID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  e.Timestamp = FromUnixSeconds(1700000000) + std::chrono::milliseconds(250);
  e.Metadata = {"desktop", "production", "desktop", "", "", "", "linux", "amd64"};
  e.Code = {"database.unavailable"};
  e.Level = "error";
  e.Frames = {{"core/x.cpp", function, 42}};
  return e;
}

// The number is padded to eight hex digits, so text order follows number order: Uuid(9) starts
// with 00000009 and Uuid(10) with 0000000a, which sorts after it. The 36 characters and the
// closing zero fit into the 40 bytes.
std::string Uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08x-0000-4000-8000-000000000000", n);
  return text;
}

std::string PayloadText(const models::Bytes& b) { return std::string(b.begin(), b.end()); }

class DiagnosticEventRepositoryTest : public testdb::RepoDbTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first because the counter wraps its plain_ adapter.
    RepoDbTest::SetUp();
    counter_ = std::make_shared<hollvane::testing::DbCallCounter>(plain_);
    repo_ = std::make_unique<DiagnosticEventRepository>(counter_);
  }
  // A failed read is recorded as a test failure and then looks like an empty outbox, so callers
  // assert the size before they index.
  std::vector<StoredDiagnosticEvent> Pending() {
    auto got = repo_->Pending(Context());
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? got.value() : std::vector<StoredDiagnosticEvent>{};
  }
  // Fills the outbox directly, much faster than one Save per row.
  void InsertRows(int n) {
    std::vector<std::vector<adapters::DbValue>> rows;
    // The payload is a placeholder, since deletion looks at the id alone.
    for (int i = 0; i < n; ++i) rows.push_back({Uuid(i), "{}"});
    ASSERT_FALSE(plain_->ExecuteBatch(Context(), "INSERT INTO diagnostic_events (id, payload) VALUES (?, ?)", rows));
  }
  // Shared with repo_. Statements sent through plain_ directly, as in InsertRows, pass it by and
  // are not counted.
  std::shared_ptr<hollvane::testing::DbCallCounter> counter_;
  std::unique_ptr<DiagnosticEventRepository> repo_;
};

TEST_F(DiagnosticEventRepositoryTest, AnEmptyOutboxHasNothingPending) { EXPECT_TRUE(Pending().empty()); }

TEST_F(DiagnosticEventRepositoryTest, SavedEventsComeBackAsTheirJsonInIdOrder) {
  // Saved out of order: the sender reads them by id.
  for (int n : {3, 1, 2}) ASSERT_FALSE(repo_->Save(Context(), Event(Uuid(n))));
  std::vector<StoredDiagnosticEvent> pending = Pending();
  ASSERT_EQ(pending.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pending[i].ID, Uuid(i + 1));
    // Encoding an equal event again gives the expected text, so the payload has to match the
    // encoder's output character for character before it is parsed back.
    auto json = models::EncodeDiagnosticEvent(Event(Uuid(i + 1)));
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(PayloadText(pending[i].Payload), json.value());
    auto parsed = models::ParseDiagnosticEvent(PayloadText(pending[i].Payload));
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    EXPECT_EQ(parsed.value(), Event(Uuid(i + 1)));
  }
}

TEST_F(DiagnosticEventRepositoryTest, SavingAnIdTwiceKeepsTheFirstPayload) {
  ASSERT_FALSE(repo_->Save(Context(), Event(Uuid(1), "first")));
  ASSERT_FALSE(repo_->Save(Context(), Event(Uuid(1), "second")));
  std::vector<StoredDiagnosticEvent> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_NE(PayloadText(pending[0].Payload).find("\"first\""), std::string::npos) << PayloadText(pending[0].Payload);
}

TEST_F(DiagnosticEventRepositoryTest, AnEventThatCannotBeEncodedIsRefusedAndNothingIsStored) {
  // The byte 0xff cannot occur in UTF-8, so encoding fails before a statement is sent. The call
  // count is checked ahead of Pending, whose own read goes through the same counter.
  Error err = repo_->Save(Context(), Event(Uuid(1), "bad\xff"));
  EXPECT_TRUE(err);
  EXPECT_EQ(counter_->calls(), 0);
  EXPECT_TRUE(Pending().empty());
}

TEST_F(DiagnosticEventRepositoryTest, StoredPayloadsAreReturnedAsTheyAre) {
  // The sender decides what to do with a payload; the outbox never rewrites it.
  const std::string odd = "{\"uuid\": \"x\",  \"extra\": [1e400]}";
  // The double space and 1e400, which is beyond the range of a double, would not survive parsing
  // and encoding again.
  ASSERT_FALSE(Exec("INSERT INTO diagnostic_events (id, payload) VALUES ('a', ?)", {odd}));
  std::vector<StoredDiagnosticEvent> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(PayloadText(pending[0].Payload), odd);
}

TEST_F(DiagnosticEventRepositoryTest, DeleteRemovesTheGivenIdsAndIgnoresUnknownOnes) {
  for (int n : {1, 2, 3}) ASSERT_FALSE(repo_->Save(Context(), Event(Uuid(n))));
  ASSERT_FALSE(repo_->Delete(Context(), {Uuid(1), Uuid(3), "never-stored"}));
  std::vector<StoredDiagnosticEvent> pending = Pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].ID, Uuid(2));
}

TEST_F(DiagnosticEventRepositoryTest, DeletingAnEmptyListDoesNotTouchTheDatabase) {
  EXPECT_FALSE(repo_->Delete(Context(), {}));
  EXPECT_EQ(counter_->calls(), 0);
}

TEST_F(DiagnosticEventRepositoryTest, IdsBeyondTheParameterLimitAreDeletedInChunksOfOneTransaction) {
  // One id more than a statement can bind is the smallest list that needs a second statement.
  const int n = static_cast<int>(kMaxSqlParams) + 1;
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back(Uuid(i));

  std::vector<adapters::Statement> statements = DiagnosticEventRepository::DeleteStatements(ids);
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0].Args.size(), kMaxSqlParams);
  EXPECT_EQ(statements[1].Args.size(), 1u);
  EXPECT_EQ(statements[1].SQL, "DELETE FROM diagnostic_events WHERE id IN (?)");
  // The ids keep their order across the chunks, so the last one is the id left over for the second
  // statement.
  EXPECT_EQ(statements[1].Args[0], adapters::DbValue(Uuid(n - 1)));

  InsertRows(n);
  // The last id, alone in the second statement, cannot be deleted: the first
  // statement's deletions must be undone with it.
  ASSERT_FALSE(Exec("CREATE TRIGGER keep_last BEFORE DELETE ON diagnostic_events WHEN old.id = '" + Uuid(n - 1) +
                    "' BEGIN SELECT RAISE(ABORT, 'kept by test'); END"));
  EXPECT_TRUE(repo_->Delete(Context(), ids));
  // The failed attempt still counts as one transaction, and the full row count below shows that
  // the first statement's deletions were rolled back.
  EXPECT_EQ(counter_->transactions(), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM diagnostic_events"), n);

  // With the trigger gone the same list goes through, so the trigger alone had held the rows back.
  ASSERT_FALSE(Exec("DROP TRIGGER keep_last"));
  ASSERT_FALSE(repo_->Delete(Context(), ids));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM diagnostic_events"), 0);
}

}  // namespace
}  // namespace hollvane::repositories
