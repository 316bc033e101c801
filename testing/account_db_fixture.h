// A real database file in a temp folder, migrated by the real migrations, for
// the account use cases' tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::testing {

class AccountDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = adapters::NewSqliteAdapter(Context(), (dir_.path() / "library.db").string(), log_.logger(),
                                     adapters::NewFsAdapter());
    ASSERT_NE(db_, nullptr);
    ASSERT_FALSE(migrations::Run(*db_, *log_));
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }

  TempDir dir_;
  DbTestLog log_;
  std::shared_ptr<adapters::SqliteAdapter> db_;
};

}  // namespace hollvane::testing
