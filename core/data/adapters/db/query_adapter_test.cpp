#include "core/data/adapters/db/query_adapter.h"

#include <gtest/gtest.h>

#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;

struct Item {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> note;
  bool operator==(const Item&) const = default;
};

Result<Item> ScanItem(const QueryAdapter<Item>::ScanRow& scan) {
  Item item;
  HV_RETURN_IF_ERROR(scan({&item.id, &item.name, &item.note}));
  return item;
}

class QueryAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = NewSqliteAdapter(Context(), (dir_.path() / "photos.db").string(), log_.logger(), files_);
    ASSERT_NE(db_, nullptr);
    ASSERT_FALSE(db_->Execute(ctx_, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, note TEXT) STRICT",
                              {}));
    // The ids go in as 3, 1, 2, so the ordered result differs from the order of insertion. The
    // nullptr becomes a NULL note, which reads back as nullopt.
    ASSERT_FALSE(db_->ExecuteBatch(ctx_, "INSERT INTO items (id, name, note) VALUES (?, ?, ?)",
                                   {{3, "c", "x"}, {1, "a", nullptr}, {2, "b", "y"}}));
  }
  void TearDown() override { EXPECT_FALSE(db_->Close()); }

  Context ctx_;
  hollvane::testing::TempDir dir_;
  hollvane::testing::DbTestLog log_;
  std::shared_ptr<adapters::IFsAdapter> files_ = adapters::NewFsAdapter();
  // Declared last and so destroyed first, while the directory, the log and the file adapter it was
  // given are still there.
  std::shared_ptr<SqliteAdapter> db_;
};

TEST_F(QueryAdapterTest, MapsEveryRowInOrder) {
  QueryAdapter<Item> mapper(db_);
  auto items = mapper.Rows(ctx_, "SELECT id, name, note FROM items ORDER BY id", {}, ScanItem);
  ASSERT_TRUE(items.ok()) << items.error().Message();
  EXPECT_EQ(*items, (std::vector<Item>{{1, "a", std::nullopt}, {2, "b", "y"}, {3, "c", "x"}}));

  auto none = mapper.Rows(ctx_, "SELECT id, name, note FROM items WHERE id > ?", {10}, ScanItem);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(QueryAdapterTest, ScanFailureReturnsNoRowsAndFreesTheConnection) {
  QueryAdapter<Item> mapper(db_);
  const Error boom = errors::New("boom");
  int calls = 0;
  auto items = mapper.Rows(ctx_, "SELECT id, name, note FROM items ORDER BY id", {},
                           [&](const QueryAdapter<Item>::ScanRow& scan) -> Result<Item> {
                             // Rows 1 and 2 are converted by then; Rows must drop them and return
                             // the error alone.
                             if (++calls == 3) return boom;
                             return ScanItem(scan);
                           });
  ASSERT_FALSE(items.ok());
  EXPECT_TRUE(errors::Is(items.error(), boom));
  EXPECT_EQ(items.error().Message(), "failed to scan data: boom");

  // A reader left open would hold the one connection.
  auto [short_ctx, cancel] = ctx_.WithTimeout(100ms);
  int64_t n = 0;
  EXPECT_FALSE(db_->Row(short_ctx, "SELECT count(*) FROM items", {}, {&n}));
  cancel();
}

TEST_F(QueryAdapterTest, FailuresOfTheQueryAndOfTheLimit) {
  QueryAdapter<Item> mapper(db_);
  auto bad = mapper.Rows(ctx_, "SELECT id, name, note FROM nope", {}, ScanItem);
  ASSERT_FALSE(bad.ok());
  // The prefix appears twice because Collect wraps an error that the adapter beneath has already
  // worded the same way.
  EXPECT_EQ(bad.error().Message(), "failed to fetch data from db: failed to fetch data from db: no such table: nope");

  auto config = sqlite::ParseDsn(db_->DSN());
  ASSERT_TRUE(config.ok());
  // A pool of the test's own over the same database, so that adapters with other limits can be
  // built on it. TearDown closes only db_, hence the Close at the end.
  auto pool = std::make_shared<sqlite::SqlitePool>(*config, 0s);
  QueryAdapter<Item> limited(std::make_shared<SQLDBAdapter>(pool, db_->DSN(), 100ms, WriteCheck(), true));
  // The recursion counts 1, 2, 3 and on, and x < 0 holds for none of them. No row ever comes, so
  // the 100 ms limit has to end the query.
  auto endless = limited.Rows(ctx_,
                              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                              "SELECT x, 'n', NULL FROM c WHERE x < 0",
                              {}, ScanItem);
  ASSERT_FALSE(endless.ok());
  EXPECT_TRUE(errors::Is(endless.error(), context_errors::ErrDeadlineExceeded)) << endless.error().Message();

  // A limit of 0 means not set, not endless: Rows returns before it reaches the database, and the
  // error comes back unwrapped, so it can be compared directly.
  QueryAdapter<Item> unlimited(std::make_shared<SQLDBAdapter>(pool, db_->DSN(), 0s, WriteCheck(), false));
  auto no_limit = unlimited.Rows(ctx_, "SELECT id, name, note FROM items", {}, ScanItem);
  ASSERT_FALSE(no_limit.ok());
  EXPECT_EQ(no_limit.error(), ErrContextTimeoutNotSet);
  EXPECT_FALSE(pool->Close());
}

TEST_F(QueryAdapterTest, ExecuteBatchWritesEveryItemAndNothingForNone) {
  int checks = 0;
  // The write check serves as a counter of transactions: it runs once for a batch, not once per
  // item, so two items raise it from 0 to 1.
  QueryAdapter<Item> mapper(db_->WithWriteCheck([&](const Context&, IDbTransaction&, const RegisterCallback&) {
    ++checks;
    return Error();
  }));
  auto to_args = [](const Item& i) { return std::vector<DbValue>{i.id, i.name, i.note}; };
  const char* insert = "INSERT INTO items (id, name, note) VALUES (?, ?, ?)";
  EXPECT_FALSE(mapper.ExecuteBatch(ctx_, insert, {}, to_args));
  EXPECT_EQ(checks, 0);  // no transaction was opened
  ASSERT_FALSE(mapper.ExecuteBatch(ctx_, insert, {{4, "d", std::nullopt}, {5, "e", "z"}}, to_args));
  EXPECT_EQ(checks, 1);
  int64_t n = 0;
  EXPECT_FALSE(mapper.Row(ctx_, "SELECT count(*) FROM items", {}, {&n}));
  // Three rows from SetUp and two from the batch; the empty batch added none.
  EXPECT_EQ(n, 5);
}

}  // namespace
}  // namespace hollvane::adapters
