// Helpers of the self-update and diagnostics use case tests: a migrated
// database in a temp folder with the app_state repositories, a clock the
// test moves, and a logger that keeps its records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/repositories/app_state_repository.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::testing {

class MovableClock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  void Set(Time t) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ = t;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += std::chrono::duration_cast<Time::duration>(d);
  }

 private:
  mutable std::mutex mu_;
  Time now_ = FromUnixSeconds(1760000000);  // guarded by mu_
};

// The app_state repository whose writes fail on demand ("disk full"); reads
// and everything else go to the real one.
class FlakyAppState final : public repositories::IAppStateRepository {
 public:
  explicit FlakyAppState(std::shared_ptr<repositories::IAppStateRepository> real) : real_(std::move(real)) {}
  Result<repositories::AppStateValue> Get(const Context& c, const repositories::AppStateKey& k) override {
    return real_->Get(c, k);
  }
  Error Set(const Context& c, const repositories::AppStateKey& k, const std::string& v) override {
    ++writes;
    if (fail_writes) return errors::New("disk full");
    return real_->Set(c, k, v);
  }
  Result<bool> CompareAndSet(const Context& c, const repositories::AppStateKey& k, const std::string& o,
                             const std::string& n) override {
    return real_->CompareAndSet(c, k, o, n);
  }
  Result<std::map<repositories::AppStateKey, std::string>> ByPrefix(const Context& c, const std::string& p) override {
    return real_->ByPrefix(c, p);
  }
  std::atomic<bool> fail_writes{false};
  std::atomic<int> writes{0};  // Set calls, failed ones included

 private:
  std::shared_ptr<repositories::IAppStateRepository> real_;
};

// A real database file, migrated, closed when the fixture dies.
class UpdateDb {
 public:
  UpdateDb() {
    db = adapters::NewSqliteAdapter(Context(), (dir.path() / "library.db").string(), log.logger(), fs);
    EXPECT_NE(db, nullptr);
    if (db == nullptr) return;
    EXPECT_FALSE(migrations::Run(*db, *log));
    state = std::make_shared<repositories::AppStateRepository>(db, clock);
    updates = std::make_shared<repositories::AppUpdateRepository>(state);
  }
  ~UpdateDb() {
    if (db) {
      EXPECT_FALSE(db->Close());
    }
  }
  std::string Get(const std::string& key) {
    auto v = state->Get(Context(), key);
    EXPECT_TRUE(v.ok());
    return v.ok() && v->found ? v->value : "<none>";
  }
  void Set(const std::string& key, const std::string& value) { EXPECT_FALSE(state->Set(Context(), key, value)); }

  TempDir dir;
  DbTestLog log;
  std::shared_ptr<adapters::IFsAdapter> fs = adapters::NewFsAdapter();
  std::shared_ptr<MovableClock> clock = std::make_shared<MovableClock>();
  std::shared_ptr<adapters::SqliteAdapter> db;
  std::shared_ptr<repositories::AppStateRepository> state;
  std::shared_ptr<repositories::AppUpdateRepository> updates;
};

}  // namespace hollvane::testing
