/*
 * Exercises the repository against a test database: Read gets rows written by hand, and Replace is
 * taken through success, refusal, a failing statement and a race of eight threads. The fixture
 * hands the repository a call-counting wrapper around plain_, while Raw and AccountCurrent query
 * plain_ directly. Tests can therefore compare the stored state before and after a call without
 * adding to the count.
 */
#include "core/data/models/bytes.h"
#include "core/data/repositories/library_access_repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/repositories/testdb_for_test.h"
#include "testing/account_db_probe.h"
#include "testing/account_fixtures.h"

namespace hollvane::repositories {
namespace {

using hollvane::testing::KeyCell;
using hollvane::testing::PreviousMasterSecondForm;
using hollvane::testing::ProtectedKeySet;


// Uses EXPECT because gtest's ASSERT macros return no value and so don't compile in a function
// that returns a string. A failed encoding is recorded as a test failure and yields empty text.
std::string KeysJson(const models::AccountKeySet& keys) {
  auto json = keys.MarshalJSON();
  EXPECT_TRUE(json.ok());
  return json.ok() ? json.value() : "";
}

// The row as stored, to show that a read or a refused replace left it alone.
struct RawRow {
  int64_t format_version = 0;
  int64_t generation = 0;
  std::string mode;
  // Kept as undecoded bytes, so that == also notices a rewrite into different but equivalent JSON.
  adapters::Bytes key_set;
  friend bool operator==(const RawRow&, const RawRow&) = default;
};

class LibraryAccessRepositoryTest : public testdb::RepoDbTest {
 protected:
  // The base SetUp runs first because the wrapper is built around plain_, a member of the base
  // class.
  void SetUp() override {
    RepoDbTest::SetUp();
    counter_ = std::make_shared<hollvane::testing::DbCallCounter>(plain_);
    repo_ = std::make_unique<LibraryAccessRepository>(counter_);
  }
  // The query has no WHERE clause and relies on the table holding a single row.
  RawRow Raw() {
    RawRow r;
    Error err = plain_->Row(Context(), "SELECT format_version, generation, mode, key_set FROM library_access", {},
                            {&r.format_version, &r.generation, &r.mode, &r.key_set});
    EXPECT_FALSE(err) << err.Message();
    return r;
  }
  // Writes straight to the table, so a test can store rows that Replace would refuse. A failed
  // ASSERT in here ends only this helper, and the calling test runs on.
  void Store(int64_t format_version, int64_t generation, const std::string& mode, const adapters::Bytes& key_set) {
    ASSERT_FALSE(Exec("UPDATE library_access SET format_version = ?, generation = ?, mode = ?, key_set = ?",
                      {format_version, generation, mode, key_set}));
  }
  // A missing row becomes nullopt, which keeps "no account was ever set" apart from a stored
  // value. Any other database error fails the test.
  std::optional<std::string> AccountCurrent() {
    std::optional<std::string> value;
    Error err = plain_->Row(Context(), "SELECT value FROM app_state WHERE key = 'account_current'", {}, {&value});
    if (errors::Is(err, consts::ErrNotFound)) return std::nullopt;
    EXPECT_FALSE(err) << err.Message();
    return value;
  }
  // After a failed read the caller gets a default record, so its later checks still run and report
  // their own mismatches.
  models::LibraryAccess MustRead() {
    auto got = repo_->Read(Context());
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? got.value() : models::LibraryAccess{};
  }

  std::shared_ptr<hollvane::testing::DbCallCounter> counter_;
  std::unique_ptr<LibraryAccessRepository> repo_;
};

// The other tests build on this starting point: the row already exists with generation 1, which is
// why they can call Replace with a literal 1.
TEST_F(LibraryAccessRepositoryTest, AFreshDatabaseIsAnOpenGuestLibrary) {
  models::LibraryAccess access = MustRead();
  EXPECT_EQ(access.FormatVersion, 1);
  EXPECT_EQ(access.Generation, 1);
  EXPECT_EQ(access.Mode, "guest");
  EXPECT_TRUE(access.Keys.Equal(models::AccountKeySet{}));
  EXPECT_EQ(AccountCurrent(), std::nullopt);
}

TEST_F(LibraryAccessRepositoryTest, StoredRowsAreReadStrictlyAndNeverChangedByTheRead) {
  const std::string protected_json = KeysJson(ProtectedKeySet(7, 4, 3));
  const std::string wide(65534, ' ');  // "{" + wide + "}" is exactly the largest accepted text
  // Differs from the set behind protected_json in its Recovery cell alone, so a refusal can be put
  // down to that cell.
  models::AccountKeySet wrong_epoch = ProtectedKeySet(7, 4, 3);
  wrong_epoch.Recovery = KeyCell(2, 3);

  struct Case {
    const char* name;
    int64_t format_version;
    std::string mode;
    std::string key_set;
    bool valid;
  };
  // Two cases sit on either side of the size limit. "{", 65534 spaces and "}" make 65536 bytes,
  // and the spaces outside the braces are trimmed away. The next case has one more space inside
  // the braces, where trimming can't reach it, which makes 65537.
  const Case cases[] = {
      {"the empty object", 1, "guest", "{}", true},
      {"the empty object among spaces and line breaks", 1, "guest", " \n\t{}\r\n ", true},
      {"zero members spelled out", 1, "guest", "{\"account_id\":0,\"public_key\":null,\"key_epoch\":0}", true},
      {"65536 bytes after trimming", 1, "guest", " {" + wide + "} ", true},
      {"65537 bytes after trimming", 1, "guest", "{ " + wide + "}", false},
      {"two empty objects", 1, "guest", "{}{}", false},
      {"the empty object and a comma", 1, "guest", "{},", false},
      {"the empty object and a letter", 1, "guest", "{} x", false},
      {"nothing", 1, "guest", "", false},
      {"only white space", 1, "guest", " \n ", false},
      {"a list", 1, "guest", "[]", false},
      {"null", 1, "guest", "null", false},
      {"a string", 1, "guest", "\"{}\"", false},
      {"truncated", 1, "guest", "{\"account_id\":", false},
      {"an unknown member", 1, "guest", "{\"account_id\":0,\"nickname\":\"ann\"}", false},
      {"a member of the wrong case", 1, "guest", "{\"Account_ID\":0}", false},
      {"a number as text", 1, "guest", "{\"account_id\":\"0\"}", false},
      {"a fraction", 1, "guest", "{\"account_id\":0.5}", false},
      {"an epoch beyond 32 bits", 1, "guest", "{\"key_epoch\":4294967296}", false},
      {"a number beyond 64 bits", 1, "guest", "{\"account_id\":99999999999999999999}", false},
      {"a number beyond double range", 1, "guest", "{\"account_id\":1e400}", false},
      {"a negative epoch", 1, "guest", "{\"key_epoch\":-1}", false},
      {"bytes that are not base64", 1, "guest", "{\"public_key\":\"not base64!\"}", false},
      {"text that is not UTF-8", 1, "guest", "{\"public_key\":\"\xff\xfe\"}", false},
      {"a guest row with keys", 1, "guest", protected_json, false},
      {"a guest row in format 2", 2, "guest", "{}", false},
      {"a format beyond int range", int64_t{1} << 40, "guest", "{}", false},
      {"a protected row", 1, "protected", protected_json, true},
      {"a protected row with keys among white space", 1, "protected", "\n" + protected_json + "\n", true},
      {"a protected row without keys", 1, "protected", "{}", false},
      {"a protected row with a wrong recovery epoch", 1, "protected", KeysJson(wrong_epoch), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Generation 5 differs from the 1 of a fresh database, so a result of 5 shows that the value
    // came from the stored row.
    Store(c.format_version, 5, c.mode, models::BytesOf(c.key_set));
    // Taken after Store, so the comparison at the end of the loop covers only what Read did.
    const RawRow before = Raw();
    auto got = repo_->Read(Context());
    EXPECT_EQ(got.ok(), c.valid) << (got.ok() ? "" : got.error().Message());
    if (got.ok()) {
      EXPECT_EQ(got->Generation, 5);
      EXPECT_EQ(got->Mode, c.mode);
    } else {
      EXPECT_EQ(got.error(), consts::ErrLibraryAccessInvalid) << got.error().Message();
    }
    EXPECT_EQ(Raw(), before);
  }
}

TEST_F(LibraryAccessRepositoryTest, AProtectedRowReadsBackItsKeys) {
  models::AccountKeySet keys = ProtectedKeySet(7, 4, 3);
  keys.PreviousMaster = KeyCell(4, 3);
  // The row is written by Store and not by Replace, so this checks decoding without depending on
  // the write path.
  Store(1, 9, "protected", models::BytesOf(KeysJson(keys)));
  models::LibraryAccess access = MustRead();
  EXPECT_EQ(access.Generation, 9);
  EXPECT_TRUE(access.Keys.Equal(keys));
}

// Read returns the adapter's error before any decoding starts, so callers can tell an absent
// record from a malformed one.
TEST_F(LibraryAccessRepositoryTest, AMissingRowIsTheEnginesAnswer) {
  ASSERT_FALSE(Exec("DELETE FROM library_access"));
  auto got = repo_->Read(Context());
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), consts::ErrNotFound)) << got.error().Message();
  EXPECT_FALSE(errors::Is(got.error(), consts::ErrLibraryAccessInvalid));
}

// The generation goes from 1 to 2 with the first replace, stays at 2 when a caller still holding 1
// is refused, and reaches 3 when the caller passes 2.
TEST_F(LibraryAccessRepositoryTest, ReplaceProtectsTheLibraryOnceFromTheGenerationRead) {
  const models::AccountKeySet keys = ProtectedKeySet(7, 1, 3);
  auto replaced = repo_->Replace(Context(), MustRead().Generation, keys);
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  EXPECT_EQ(replaced->FormatVersion, 1);
  EXPECT_EQ(replaced->Generation, 2);
  EXPECT_EQ(replaced->Mode, "protected");
  EXPECT_TRUE(replaced->Keys.Equal(keys));

  models::LibraryAccess access = MustRead();
  EXPECT_EQ(access.Generation, 2);
  EXPECT_EQ(access.Mode, "protected");
  EXPECT_TRUE(access.Keys.Equal(keys));
  EXPECT_EQ(AccountCurrent(), "7");
  // Nothing but the set members: no previous-master wrap before a rotation.
  const RawRow stored = Raw();
  EXPECT_EQ(std::string(stored.key_set.begin(), stored.key_set.end()).find("previous_master_wrap"),
            std::string::npos);

  // A second replace from the same, now outdated, read.
  auto again = repo_->Replace(Context(), 1, ProtectedKeySet(8, 1, 4));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), consts::ErrLibraryAccessChanged);
  // The refused call carried account 8, so both the row and the current account are checked for
  // traces of it.
  EXPECT_EQ(Raw(), stored);
  EXPECT_EQ(AccountCurrent(), "7");

  // From the current generation it goes on.
  auto next = repo_->Replace(Context(), 2, ProtectedKeySet(8, 1, 4));
  ASSERT_TRUE(next.ok()) << next.error().Message();
  EXPECT_EQ(MustRead().Generation, 3);
  EXPECT_EQ(AccountCurrent(), "8");
}

TEST_F(LibraryAccessRepositoryTest, KeySetsWithAPreviousMasterWrapRoundTrip) {
  models::AccountKeySet kind4 = ProtectedKeySet(7, 4, 3);
  kind4.PreviousMaster = KeyCell(4, 3);
  models::AccountKeySet second_form = ProtectedKeySet(7, 2, 3);
  second_form.PreviousMaster = PreviousMasterSecondForm();
  int64_t generation = 1;
  for (const models::AccountKeySet& keys : {kind4, second_form}) {
    SCOPED_TRACE(keys.KeyEpoch);
    auto replaced = repo_->Replace(Context(), generation, keys);
    ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
    // Each replace must start from the generation the one before returned: the first pass goes
    // from 1 to 2, the second from 2 to 3. A fixed 1 would make the second pass fail as outdated.
    generation = replaced->Generation;
    EXPECT_TRUE(MustRead().Keys.Equal(keys));
  }
}

TEST_F(LibraryAccessRepositoryTest, KeySetsThatCannotProtectTheLibraryAreRefusedBeforeAnyStatement) {
  struct Case {
    const char* name;
    int64_t generation;
    models::AccountKeySet keys;
  };
  // Each bad set is a complete one with a single member altered, so nothing else in it accounts
  // for the refusal.
  models::AccountKeySet wrong_recovery_epoch = ProtectedKeySet(7, 4, 3);
  wrong_recovery_epoch.Recovery = KeyCell(2, 3);
  models::AccountKeySet no_account = ProtectedKeySet(7, 1, 3);
  no_account.AccountID = 0;
  const Case cases[] = {
      {"a recovery wrap of another epoch", 1, wrong_recovery_epoch},
      {"no account", 1, no_account},
      {"the zero key set", 1, {}},
      {"a generation that cannot be raised", INT64_MAX, ProtectedKeySet()},
      {"a negative generation", -1, ProtectedKeySet()},
  };
  const RawRow before = Raw();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = repo_->Replace(Context(), c.generation, c.keys);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), consts::ErrLibraryAccessInvalid);
  }
  // Zero calls through the wrapper show that validation ended Replace before it opened a
  // transaction. The snapshots don't disturb the count, as Raw reads through plain_.
  EXPECT_EQ(counter_->calls(), 0);
  EXPECT_EQ(Raw(), before);
  EXPECT_EQ(AccountCurrent(), std::nullopt);
}

TEST_F(LibraryAccessRepositoryTest, AFailedReplaceLeavesTheRowAndTheCurrentAccountAsTheyWere) {
  // The row must exist beforehand: the trigger fires on UPDATE, and without a conflicting key the
  // upsert would insert instead and succeed. The value 5 also differs from the 7 being written, so
  // a leaked write would show.
  ASSERT_FALSE(Exec("INSERT INTO app_state (key, value, updated_at) VALUES ('account_current', '5', 't')"));
  // The last statement of the transaction fails after the row was updated.
  ASSERT_FALSE(Exec("CREATE TRIGGER refuse_current BEFORE UPDATE ON app_state WHEN new.key = 'account_current' "
                    "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
  const RawRow before = Raw();
  auto got = repo_->Replace(Context(), 1, ProtectedKeySet(7, 1, 3));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("refused by test"), std::string::npos) << got.error().Message();
  // By the time the trigger aborts, library_access has already been updated within the
  // transaction, so an equal row proves the rollback.
  EXPECT_EQ(Raw(), before);
  EXPECT_EQ(AccountCurrent(), "5");
  EXPECT_EQ(MustRead().Mode, "guest");
}

TEST_F(LibraryAccessRepositoryTest, OfConcurrentReplacesFromOneReadExactlyOneWins) {
  constexpr int kThreads = 8;
  std::atomic<int> won{0};
  std::atomic<int> changed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference, which holds because all threads are joined before the test's
    // locals go away.
    threads.emplace_back([&, i] {
      // Every thread passes generation 1 but its own account, 100 to 107, so the winner can be
      // recognised afterwards.
      auto got = repo_->Replace(Context(), 1, ProtectedKeySet(100 + i, 1, 3));
      if (got.ok()) {
        ++won;
      } else if (got.error() == consts::ErrLibraryAccessChanged) {
        ++changed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  // A thread that failed with some other error is counted in neither total, so 1 and 7 together
  // also rule out lock or busy errors.
  EXPECT_EQ(changed.load(), kThreads - 1);
  models::LibraryAccess access = MustRead();
  EXPECT_EQ(access.Generation, 2);
  // The key set and app_state must name the same winner: if the thread with i = 3 wins, both hold
  // 103.
  EXPECT_EQ(AccountCurrent(), std::to_string(access.Keys.AccountID));
}

}  // namespace
}  // namespace hollvane::repositories
