/*
 * Tests reading a single row through the SQL adapter, against a real SQLite file in a temporary
 * folder. The fixture opens a new database with one table for each test and closes it afterwards.
 * An Error converts to true when it holds a failure, so ASSERT_FALSE and EXPECT_FALSE around a
 * call mean that it succeeded.
 */
#include "core/data/adapters/sql_db_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/data/adapters/sqlite_adapter.h"
#include "core/data/consts/errors.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;

class SqlDbAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = NewSqliteAdapter(Context(), (dir_.path() / "photos.db").string(), log_, files_);
    ASSERT_NE(db_, nullptr);
    // STRICT fails an insert whose value can't be converted to its column's type.
    ASSERT_FALSE(db_->Execute(ctx_,
                              "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
                              "data BLOB, flag INTEGER) STRICT",
                              {}));
  }
  void TearDown() override {
    // TearDown runs even when an assertion in SetUp failed, and db_ may be null then.
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }

  int64_t Count() {
    int64_t n = -1;
    EXPECT_FALSE(db_->Row(ctx_, "SELECT count(*) FROM items", {}, {&n}));
    return n;
  }

  Context ctx_;
  hollvane::testing::TempDir dir_;
  hollvane::testing::DbTestLog log_;
  hollvane::testing::DbTestFiles files_;
  // Declared last, so destroyed first, while the folder, log and files it was opened with still
  // exist.
  std::shared_ptr<SqliteAdapter> db_;
};

TEST_F(SqlDbAdapterTest, RowReadsOneRowAndReportsNotFound) {
  ASSERT_FALSE(db_->Execute(ctx_, "INSERT INTO items (name, data, flag) VALUES (?, ?, ?)",
                            {"a", Bytes{1, 2}, true}));
  std::string name;
  Bytes data;
  bool flag = false;
  ASSERT_FALSE(db_->Row(ctx_, "SELECT name, data, flag FROM items WHERE name = ?", {"a"},
                        {&name, &data, &flag}));
  EXPECT_EQ(name, "a");
  EXPECT_EQ(data, (Bytes{1, 2}));
  EXPECT_TRUE(flag);

  Error err = db_->Row(ctx_, "SELECT name FROM items WHERE name = ?", {"zzz"}, {&name});
  EXPECT_TRUE(errors::Is(err, consts::ErrNotFound));
  EXPECT_TRUE(errors::Is(err, ErrNoRows));
  EXPECT_EQ(err.Message(), "empty data: sql: no rows in result set: not found");
}

}  // namespace
}  // namespace hollvane::adapters
