/*
 * Tests the key/value store and the update bookkeeping against a real database. Both repositories
 * share one state object, so a test can plant raw text through the store and see how the update
 * side reads it, or write a record and inspect its exact text. Rows that the store itself would
 * not write, such as NULL values, are inserted with plain SQL. The table-driven tests set the row
 * anew for each case, so cases do not depend on one another.
 */
#include "core/data/repositories/app_state_repository.h"

#include <gtest/gtest.h>

#include "core/data/repositories/testdb_for_test.h"

namespace hollvane::repositories {
namespace {

models::AppVersion V(int a, int b, int c) { return models::AppVersion{{a, b, c}}; }

class AppStateRepositoryTest : public testdb::RepoDbTest {
 protected:
  void SetUp() override {
    RepoDbTest::SetUp();
    // A shared pointer because updates_ keeps its own reference to the same store that the tests
    // use directly.
    state_ = std::make_shared<AppStateRepository>(plain_, clock_);
    updates_ = std::make_unique<AppUpdateRepository>(state_);
  }
  // A failed read is recorded as a test failure and returned as "not found", so callers can check
  // the fields without testing for an error first.
  AppStateValue Get(const std::string& key) {
    auto got = state_->Get(Context(), key);
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? got.value() : AppStateValue{};
  }
  std::shared_ptr<AppStateRepository> state_;
  std::unique_ptr<AppUpdateRepository> updates_;
};

TEST_F(AppStateRepositoryTest, SetGetAndEmptyValueDeletes) {
  EXPECT_FALSE(Get("k").found);
  ASSERT_FALSE(state_->Set(Context(), "k", "1"));
  // The stamp comes from the fixture's clock and not from the system, so the exact UTC text can be
  // compared.
  EXPECT_EQ(Text("SELECT updated_at FROM app_state WHERE key = 'k'"), "2023-11-14T22:13:20Z");
  ASSERT_FALSE(state_->Set(Context(), "k", "2"));
  EXPECT_EQ(Get("k").value, "2");
  ASSERT_FALSE(state_->Set(Context(), "k", ""));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM app_state WHERE key = 'k'"), 0);
  // Deleting a key that has no row is a success, so callers need not check for it first.
  EXPECT_FALSE(state_->Set(Context(), "missing", ""));

  // Set turns an empty value into a delete and cannot produce a NULL, so the row is inserted
  // directly.
  ASSERT_FALSE(Exec("INSERT INTO app_state (key, value, updated_at) VALUES ('n', NULL, 't')"));
  AppStateValue null_value = Get("n");
  EXPECT_FALSE(null_value.found);
  EXPECT_EQ(null_value.value, "");
}

TEST_F(AppStateRepositoryTest, SetAllWritesEveryPairOrNone) {
  ASSERT_FALSE(state_->Set(Context(), "old", "x"));
  // Mixes inserts with a delete: the empty value for "old" removes its row within the same call.
  ASSERT_FALSE(state_->SetAll(Context(), {{"a", "1"}, {"b", "2"}, {"old", ""}}));
  EXPECT_EQ(Get("a").value, "1");
  EXPECT_EQ(Get("b").value, "2");
  EXPECT_FALSE(Get("old").found);

  // One refused row leaves every other pair of the call unwritten.
  ASSERT_FALSE(Exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON app_state WHEN NEW.key = 'bad'"
                    " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  // The refused pair comes last, after "a" and "c" have been written. RAISE(ABORT) undoes just the
  // failing statement, so the old "a" and the missing "c" show that the whole transaction was
  // rolled back.
  EXPECT_TRUE(state_->SetAll(Context(), {{"a", "changed"}, {"c", "3"}, {"bad", "4"}}));
  EXPECT_EQ(Get("a").value, "1");
  EXPECT_FALSE(Get("c").found);
  EXPECT_FALSE(state_->SetAll(Context(), {}));
}

// Each case plants one row or none, makes one call, and checks both the answer and the row. `want`
// follows the value stored at the end: "already holds the new value" expects true although the
// stored "c" does not match the old "a".
TEST_F(AppStateRepositoryTest, CompareAndSetCases) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // nullopt: no row
    bool stored_null;
    std::string old_value, new_value;
    bool want;
    std::optional<std::string> after;  // nullopt: no value
  } cases[] = {
      {"insert when absent", std::nullopt, false, "", "a", true, "a"},
      {"insert refused when present", "b", false, "", "a", false, "b"},
      {"replaces a NULL value", std::nullopt, true, "", "a", true, "a"},
      {"update on match", "a", false, "a", "c", true, "c"},
      {"update refused on mismatch", "b", false, "a", "c", false, "b"},
      {"delete on match", "a", false, "a", "", true, std::nullopt},
      {"delete refused on mismatch", "b", false, "a", "", false, "b"},
      {"already holds the new value", "c", false, "a", "c", true, "c"},
      {"empty to empty on absent key", std::nullopt, false, "", "", true, std::nullopt},
      {"equal old and new, different stored", "b", false, "a", "a", false, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(Exec("DELETE FROM app_state"));
    if (c.stored) {
      ASSERT_FALSE(Exec("INSERT INTO app_state (key, value, updated_at) VALUES ('k', ?, 't')", {*c.stored}));
    }
    // Not to be combined with `stored`: both insert the key 'k', and the second insert would be
    // refused.
    if (c.stored_null) {
      ASSERT_FALSE(Exec("INSERT INTO app_state (key, value, updated_at) VALUES ('k', NULL, 't')"));
    }
    auto got = state_->CompareAndSet(Context(), "k", c.old_value, c.new_value);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got.value(), c.want);
    AppStateValue after = Get("k");
    // Checks presence apart from the value, because a missing row and an empty string would
    // otherwise look alike.
    EXPECT_EQ(after.found, c.after.has_value());
    if (c.after) {
      EXPECT_EQ(after.value, *c.after);
    }
  }
}

TEST_F(AppStateRepositoryTest, ByPrefixIsExactAndCountsCharacters) {
  // The keys are near misses. "backup_object/70/a" shares all but the final slash of the prefix,
  // "Backup_object/7/c" differs just in case, and "ключи/2" differs at the fifth character.
  for (const char* key : {"backup_object/7/a", "backup_object/7/b", "backup_object/70/a", "Backup_object/7/c",
                          "ключ/1", "ключи/2", "other"}) {
    ASSERT_FALSE(state_->Set(Context(), key, std::string("v:") + key));
  }
  // This key does start with the prefix, so its absence from the result shows that NULL rows are
  // skipped.
  ASSERT_FALSE(Exec("INSERT INTO app_state (key, value, updated_at) VALUES ('backup_object/7/n', NULL, 't')"));
  auto got = state_->ByPrefix(Context(), "backup_object/7/");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), (std::map<std::string, std::string>{{"backup_object/7/a", "v:backup_object/7/a"},
                                                             {"backup_object/7/b", "v:backup_object/7/b"}}));
  // The prefix has 5 characters in 9 bytes, so a length counted in bytes would find nothing.
  auto cyr = state_->ByPrefix(Context(), "ключ/");
  ASSERT_TRUE(cyr.ok());
  EXPECT_EQ(cyr.value(), (std::map<std::string, std::string>{{"ключ/1", "v:ключ/1"}}));
}

TEST_F(AppStateRepositoryTest, ReadyRoundTripsAndRefusesDamagedValues) {
  EXPECT_FALSE(updates_->Ready(Context()));
  models::AppUpdateInfo info{V(1, 2, 3), "/tmp/u.bin", 42, "abcd"};
  ASSERT_FALSE(updates_->SetReady(Context(), info));
  // Compares the whole text, so a change in member names or their order fails here even if Ready
  // could still read it.
  EXPECT_EQ(Get("update_ready").value, R"({"version":"1.2.3","path":"/tmp/u.bin","size":42,"sha256":"abcd"})");
  auto ready = updates_->Ready(Context());
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->Version, V(1, 2, 3));
  EXPECT_EQ(ready->Path, "/tmp/u.bin");
  EXPECT_EQ(ready->Size, 42);
  EXPECT_EQ(ready->SHA256, "abcd");

  // Each value fails at a different step: an empty path, a version with two parts, text that is
  // not JSON, and JSON that is not an object.
  for (const char* bad : {R"({"version":"1.2.3","path":"","size":1,"sha256":"x"})",
                          R"({"version":"1.2","path":"/p","size":1,"sha256":"x"})", "{not json", "[]"}) {
    SCOPED_TRACE(bad);
    // Written through the store, since SetReady would not produce such text.
    ASSERT_FALSE(state_->Set(Context(), "update_ready", bad));
    EXPECT_FALSE(updates_->Ready(Context()));
  }
  ASSERT_FALSE(updates_->ClearReady(Context()));
  EXPECT_FALSE(Get("update_ready").found);
}

TEST_F(AppStateRepositoryTest, AttemptsCountPerVersion) {
  ASSERT_FALSE(updates_->CountAttempt(Context(), V(1, 2, 3)));
  ASSERT_FALSE(updates_->CountAttempt(Context(), V(1, 2, 3)));
  ASSERT_FALSE(updates_->CountAttempt(Context(), V(1, 2, 3)));
  EXPECT_EQ(updates_->Attempts(Context(), V(1, 2, 3)), 3);
  // Nothing was counted for 1.2.4, and the 3 attempts for 1.2.3 must not carry over to it.
  EXPECT_EQ(updates_->Attempts(Context(), V(1, 2, 4)), 0);

  ASSERT_FALSE(updates_->ClearAttempts(Context()));
  ASSERT_FALSE(updates_->CountAttempt(Context(), V(1, 2, 2)));
  ASSERT_FALSE(updates_->CountAttempt(Context(), V(1, 2, 3)));
  // Counting for 1.2.3 replaced the record of 1.2.2 and began again at 1, as there is one row for
  // all versions.
  EXPECT_EQ(Get("update_attempts").value, R"({"version":"1.2.3","count":1})");
}

TEST_F(AppStateRepositoryTest, AttemptsBehind) {
  // Nothing is stored yet, which must give false and not count as an old version.
  EXPECT_FALSE(updates_->AttemptsBehind(Context(), V(1, 2, 3)));
  // All cases are asked about 1.2.3. The last two differ in where the damage lies: a readable
  // record with the version "junk" counts as behind, while text that is no JSON counts as nothing
  // stored.
  struct Case {
    const char* stored;
    bool want;
  } cases[] = {{R"({"version":"1.2.3","count":1})", true},
               {R"({"version":"1.1.9","count":1})", true},
               {R"({"version":"1.3.0","count":1})", false},
               {R"({"version":"junk","count":1})", true},
               {"{broken", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_FALSE(state_->Set(Context(), "update_attempts", c.stored));
    EXPECT_EQ(updates_->AttemptsBehind(Context(), V(1, 2, 3)), c.want);
  }
}

}  // namespace
}  // namespace hollvane::repositories
