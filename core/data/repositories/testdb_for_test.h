// Test support: a real database file migrated by the real migrations, with
// the plain adapter and a write-checked twin whose check the test switches.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::repositories::testdb {

inline const Error ErrRefused = errors::New("write refused by test check");

// A clock that stands still until a test assigns now, so times taken from it are exact and
// repeatable.
class FixedClock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override { return now; }
  Time now = FromUnixSeconds(1700000000);
};

// Gives each test its own database file behind two adapters: Exec, Int and Text go through plain_
// and bypass the check, while checked_ carries it. Setting refuse_ makes the check answer with
// ErrRefused.
class RepoDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plain_ = adapters::NewSqliteAdapter(Context(), (dir_.path() / "library.db").string(), log_.logger(), fs_);
    ASSERT_NE(plain_, nullptr);
    // The migrations run through plain_ before checked_ exists, so they do not add to checks_.
    ASSERT_FALSE(migrations::Run(*plain_, *log_));
    checked_ = plain_->WithWriteCheck(
        [this](const Context&, adapters::IDbTransaction&, const adapters::RegisterCallback&) -> Error {
          // Counted before the decision, so refused writes are included.
          ++checks_;
          return refuse_ ? ErrRefused : Error();
        });
  }
  void TearDown() override { EXPECT_FALSE(plain_->Close()); }

  Error Exec(const std::string& sql, adapters::DbArgs args = {}) { return plain_->Execute(Context(), sql, args); }
  int64_t Int(const std::string& sql, adapters::DbArgs args = {}) {
    // Stays -1 if the query fails without filling n. The check below is non-fatal because a fatal
    // gtest assertion cannot be used in a function that returns a value.
    int64_t n = -1;
    Error err = plain_->Row(Context(), sql, args, {&n});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return n;
  }
  std::string Text(const std::string& sql, adapters::DbArgs args = {}) {
    std::optional<std::string> s;
    Error err = plain_->Row(Context(), sql, args, {&s});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    // The marker keeps SQL NULL apart from an empty string.
    return s.value_or("<null>");
  }

  // Declared first and so destroyed last, after the members that hold the adapters on its files.
  hollvane::testing::TempDir dir_;
  hollvane::testing::DbTestLog log_;
  std::shared_ptr<adapters::IFsAdapter> fs_ = adapters::NewFsAdapter();
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>();
  std::shared_ptr<adapters::IDbAdapter> plain_;
  std::shared_ptr<adapters::IDbAdapter> checked_;
  std::atomic<bool> refuse_{false};
  std::atomic<int> checks_{0};
};

}  // namespace hollvane::repositories::testdb
