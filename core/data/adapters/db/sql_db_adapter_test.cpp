/*
 * Exercises the adapter against real SQLite files in temporary directories. One fixture opens a
 * database with a single items table and a recording log; a derived fixture adds a twin adapter
 * whose write check can be told to write or refuse. The tests follow reads, writes, batches and
 * transactions through success, failure, refusal and expiry, then look at the row count to see
 * what was kept. The last two work on the pool directly, reopening its connection after an idle
 * spell.
 */
#include "core/data/adapters/db/sql_db_adapter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/consts/errors.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;

// Never finishes on its own: only an interrupt ends it.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// The UNIQUE name column gives the tests an easy failure, a repeated name, and STRICT makes SQLite
// check the storage class of the values.
class SqlDbAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_.path() / "photos.db").string();
    db_ = NewSqliteAdapter(Context(), path_, log_.logger(), files_);
    ASSERT_NE(db_, nullptr);
    ASSERT_FALSE(db_->Execute(ctx_,
                              "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
                              "data BLOB, flag INTEGER) STRICT",
                              {}));
  }
  void TearDown() override {
    // A test that has already closed the adapter resets db_, which skips this second Close.
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }

  int64_t Count(IDbAdapter& db) {
    // Starts at -1, so a failed read cannot pass for an empty table.
    int64_t n = -1;
    EXPECT_FALSE(db.Row(ctx_, "SELECT count(*) FROM items", {}, {&n}));
    return n;
  }
  int64_t Count() { return Count(*db_); }

  // A second adapter over its own connection to the same file, with a short
  // time limit.
  std::unique_ptr<SQLDBAdapter> ShortLimitAdapter(std::chrono::milliseconds limit) {
    auto config = sqlite::ParseDsn(db_->DSN());
    EXPECT_TRUE(config.ok());
    auto pool = std::make_shared<sqlite::SqlitePool>(*config, 0s);
    // The final argument makes this adapter the pool's owner, so closing it closes the second
    // connection and leaves db_ alone. It gets neither a check nor a log.
    return std::make_unique<SQLDBAdapter>(pool, db_->DSN(), limit, WriteCheck(), true);
  }

  Context ctx_;
  hollvane::testing::TempDir dir_;
  hollvane::testing::DbTestLog log_;
  std::shared_ptr<adapters::IFsAdapter> files_ = adapters::NewFsAdapter();
  std::string path_;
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
  // Both sentinels match because the error joins them; callers may test for either.
  EXPECT_TRUE(errors::Is(err, ErrNoRows));
  EXPECT_EQ(err.Message(), "empty data: sql: no rows in result set: not found");

  Error in_tx;
  ASSERT_FALSE(db_->Transaction(ctx_, [&](IDbTransaction& tx) {
    // The error is carried out in a variable so that the transaction itself can succeed and
    // commit.
    in_tx = tx.Row(ctx_, "SELECT name FROM items WHERE name = ?", {"zzz"}, {&name});
    return Error();
  }));
  EXPECT_EQ(in_tx, consts::ErrNotFound);  // the sentinel itself, not wrapped
}

// The text of a failure reaches the user's screen: it names the database
// file and the engine's cause, never the statement, which goes to the log at
// debug level. The arguments go nowhere: they carry write-scope tokens and
// people's names and notes.
TEST_F(SqlDbAdapterTest, FailureNamesTheFileAndCauseAndLogsTheQueryButNoArgument) {
  const char* insert = "INSERT INTO items (name, flag) VALUES (?, ?)";
  ASSERT_FALSE(db_->Execute(ctx_, insert, {"a-secret", nullptr}));
  // Repeats a name that is already stored, which breaks the UNIQUE constraint.
  Error err = db_->Execute(ctx_, insert, {"a-secret", 7});
  EXPECT_EQ(err.Message(), "library database " + path_ + ": UNIQUE constraint failed: items.name");
  Error batch = db_->ExecuteBatch(ctx_, insert, {{"b-secret", 1}, {"a-secret", 1}});
  // A row failing inside a batch is reported just like a single failed statement.
  EXPECT_EQ(batch.Message(), err.Message());
  int failed = 0;
  for (const auto& record : log_.Records()) {
    const std::string text = record.message + record.value.dump();
    // Only the arguments contain this word, so finding it in any record would mean that a bound
    // value had leaked.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    if (record.message != "statement failed") continue;
    ++failed;
    EXPECT_EQ(record.level, "DEBUG");
    EXPECT_EQ(record.value["query"], insert);
    EXPECT_EQ(record.value["err"], "UNIQUE constraint failed: items.name");
  }
  // One record from Execute and one from the batch; the first insert succeeded and logged nothing.
  EXPECT_EQ(failed, 2);
  // The engine's error must stay reachable beneath the added file name, with both its primary and
  // its extended code.
  const SqliteError* engine = errors::As<SqliteError>(err);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->code, SQLITE_CONSTRAINT);
  EXPECT_EQ(engine->extended_code, SQLITE_CONSTRAINT_UNIQUE);

  // A placeholder left without a value would silently bind NULL.
  err = db_->Execute(ctx_, "INSERT INTO items (name, flag) VALUES (?, ?)", {"b"});
  EXPECT_NE(err.Message().find("sql: expected 2 arguments, got 1"), std::string::npos) << err.Message();
  // Only the first insert is stored: the batch took its new row back, and the statement with a
  // missing argument inserted nothing.
  EXPECT_EQ(Count(), 1);
}

// The arguments are shared out across the script in order: "a" goes to the first statement, "b"
// and 1 to the second.
TEST_F(SqlDbAdapterTest, ExecuteRunsEveryStatementOfAScript) {
  ASSERT_FALSE(db_->Execute(ctx_,
                            "INSERT INTO items (name) VALUES (?); -- first\n"
                            "INSERT INTO items (name, flag) VALUES (?, ?);",
                            {"a", "b", 1}));
  EXPECT_EQ(Count(), 2);
}

TEST_F(SqlDbAdapterTest, ExecuteTxAppliesAllOrNothing) {
  struct Case {
    const char* name;
    std::vector<Statement> statements;
    bool fails;
    int64_t rows_after;
  };
  // The cases run in order on one table, so each count builds on the one before. The last case
  // inserts "c", fails on the "a" left by the second case and never reaches "d"; undoing "c"
  // leaves the count at 2.
  const std::vector<Case> cases = {
      {"empty list", {}, false, 0},
      {"all succeed",
       {{"INSERT INTO items (name) VALUES (?)", {"a"}}, {"INSERT INTO items (name) VALUES (?)", {"b"}}},
       false,
       2},
      {"middle one fails",
       {{"INSERT INTO items (name) VALUES (?)", {"c"}},
        {"INSERT INTO items (name) VALUES (?)", {"a"}},
        {"INSERT INTO items (name) VALUES (?)", {"d"}}},
       true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = db_->ExecuteTx(ctx_, c.statements);
    EXPECT_EQ(static_cast<bool>(err), c.fails) << err.Message();
    EXPECT_EQ(Count(), c.rows_after);
  }
}

TEST_F(SqlDbAdapterTest, ExecuteBatchRunsEveryRowInOneTransaction) {
  const char* insert = "INSERT INTO items (name, flag) VALUES (?, ?)";
  EXPECT_FALSE(db_->ExecuteBatch(ctx_, insert, {}));
  ASSERT_FALSE(db_->ExecuteBatch(ctx_, insert, {{"a", 1}, {"b", 0}, {"c", nullptr}}));
  EXPECT_EQ(Count(), 3);

  // "d" goes in, "a" is a duplicate and ends the batch, and "e" is never tried. The rollback
  // removes "d", so the count stays at 3.
  Error err = db_->ExecuteBatch(ctx_, insert, {{"d", 1}, {"a", 1}, {"e", 1}});
  EXPECT_EQ(err.Message(), "library database " + path_ + ": UNIQUE constraint failed: items.name");
  EXPECT_EQ(Count(), 3);

  err = db_->ExecuteBatch(ctx_, "INSERT INTO nope VALUES (?)", {{1}});
  // Preparing fails before any row is bound, and this path adds its own prefix instead of the
  // file's name.
  EXPECT_EQ(err.Message(), "failed to prepare batch stmt: no such table: nope");
}

TEST_F(SqlDbAdapterTest, TransactionReturnsTheFunctionsErrorAndRollsBack) {
  const Error refused = errors::New("refused");
  Error err = db_->Transaction(ctx_, [&](IDbTransaction& tx) -> Error {
    HV_RETURN_IF_ERROR(tx.Execute(ctx_, "INSERT INTO items (name) VALUES (?)", {"a"}));
    return refused;
  });
  // Compares with the very error the function returned, so any wrapping by Transaction would fail
  // the test.
  EXPECT_EQ(err, refused);
  EXPECT_EQ(Count(), 0);

  ASSERT_FALSE(db_->Transaction(ctx_, [&](IDbTransaction& tx) -> Error {
    HV_RETURN_IF_ERROR(tx.Execute(ctx_, "INSERT INTO items (name) VALUES (?)", {"a"}));
    int64_t n = 0;
    HV_RETURN_IF_ERROR(tx.Row(ctx_, "SELECT count(*) FROM items", {}, {&n}));
    EXPECT_EQ(n, 1);  // sees its own uncommitted row
    return Error();
  }));
  EXPECT_EQ(Count(), 1);
}

// Adds checked_, a twin of db_ on the same connection whose check counts its calls, registers one
// callback, may insert an 'audit' row and then returns refusal_. The tests steer it through audit_
// and refusal_ before they write.
class WriteCheckTest : public SqlDbAdapterTest {
 protected:
  void SetUp() override {
    SqlDbAdapterTest::SetUp();
    checked_ = db_->WithWriteCheck([this](const Context& ctx, IDbTransaction& tx,
                                          const RegisterCallback& reg) -> Error {
      ++checks_;
      reg([this] {
        // Runs once the connection is free again, so it may read through
        // the adapter itself.
        callback_rows_ = Count(*db_);
      });
      // Goes through the transaction it was handed, so the row stands or falls with the write
      // being checked. The name is UNIQUE, so a second audited write fails unless the earlier
      // 'audit' row has gone.
      if (audit_) HV_RETURN_IF_ERROR(tx.Execute(ctx, "INSERT INTO items (name) VALUES ('audit')", {}));
      return refusal_;
    });
  }

  std::shared_ptr<IDbAdapter> checked_;
  int checks_ = 0;
  // Stays at -1 until a callback has run, which tells "never ran" from "saw no rows".
  int64_t callback_rows_ = -1;
  bool audit_ = false;
  // Empty by default, which lets the write proceed.
  Error refusal_;
};

TEST_F(WriteCheckTest, RefusalLeavesDatabaseUnchangedAndStillRunsCallbacks) {
  refusal_ = errors::New("write scope stale");
  // The check writes before it refuses, so there is something to roll back.
  audit_ = true;
  using Write = std::function<Error(IDbAdapter&)>;
  // Covers the four ways to write, since each must reach the check by its own route.
  const std::vector<std::pair<const char*, Write>> writes = {
      {"Execute", [&](IDbAdapter& db) { return db.Execute(ctx_, "INSERT INTO items (name) VALUES ('x')", {}); }},
      {"ExecuteTx",
       [&](IDbAdapter& db) { return db.ExecuteTx(ctx_, {{"INSERT INTO items (name) VALUES ('x')", {}}}); }},
      {"ExecuteBatch",
       [&](IDbAdapter& db) { return db.ExecuteBatch(ctx_, "INSERT INTO items (name) VALUES (?)", {{"x"}}); }},
      {"Transaction",
       [&](IDbAdapter& db) {
         return db.Transaction(ctx_, [&](IDbTransaction& tx) {
           // The check comes before the body, so a refusal must keep this function from being
           // called at all.
           ADD_FAILURE() << "ran after a refusing check";
           return tx.Execute(ctx_, "INSERT INTO items (name) VALUES ('x')", {});
         });
       }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    // Reset for each case, or the values left by the previous write would satisfy the expectations
    // below.
    checks_ = 0;
    callback_rows_ = -1;
    EXPECT_EQ(write(*checked_), refusal_);  // unchanged, not wrapped
    EXPECT_EQ(checks_, 1);
    EXPECT_EQ(callback_rows_, 0);  // the check's own write was rolled back too
    EXPECT_EQ(Count(), 0);
  }
}

TEST_F(WriteCheckTest, CheckAndWriteShareOneTransaction) {
  audit_ = true;
  ASSERT_FALSE(checked_->Execute(ctx_, "INSERT INTO items (name) VALUES ('a')", {}));
  EXPECT_EQ(Count(), 2);  // 'audit' and 'a'
  // The callback already sees both rows, so it ran after the commit.
  EXPECT_EQ(callback_rows_, 2);

  // The write fails: the check's insert goes with it.
  ASSERT_FALSE(db_->Execute(ctx_, "DELETE FROM items WHERE name = 'audit'", {}));
  Error err = checked_->Execute(ctx_, "INSERT INTO items (name) VALUES ('a')", {});
  EXPECT_NE(err.Message().find("UNIQUE constraint failed"), std::string::npos) << err.Message();
  EXPECT_EQ(Count(), 1);
}

// Rows are read without a transaction, and empty lists return before one is opened, so the counter
// must stay at 0.
TEST_F(WriteCheckTest, ReadsAndEmptyWritesNeverCallTheCheck) {
  int64_t n = 0;
  EXPECT_FALSE(checked_->Row(ctx_, "SELECT count(*) FROM items", {}, {&n}));
  auto reader = checked_->Rows(ctx_, "SELECT name FROM items", {});
  ASSERT_TRUE(reader.ok());
  (*reader)->Close();
  EXPECT_FALSE(checked_->ExecuteTx(ctx_, {}));
  EXPECT_FALSE(checked_->ExecuteBatch(ctx_, "INSERT INTO items (name) VALUES (?)", {}));
  EXPECT_EQ(checks_, 0);
}

TEST_F(WriteCheckTest, ClosingTheTwinLeavesTheConnectionOpen) {
  // The twin does not own the pool, so this must have no effect on db_.
  EXPECT_FALSE(checked_->Close());
  EXPECT_FALSE(db_->Execute(ctx_, "INSERT INTO items (name) VALUES ('a')", {}));
  EXPECT_EQ(Count(), 1);

  // Closing the owner does end the shared connection, for the twin as well.
  ASSERT_FALSE(db_->Close());
  EXPECT_TRUE(errors::Is(checked_->Execute(ctx_, "DELETE FROM items", {}), ErrDatabaseClosed));
  EXPECT_TRUE(errors::Is(db_->Row(ctx_, "SELECT 1", {}, {&callback_rows_}), ErrDatabaseClosed));
  // Already closed above; without this, TearDown would close it a second time.
  db_.reset();
}

TEST_F(SqlDbAdapterTest, RowsIterateInOrderAndHoldTheConnectionUntilClosed) {
  ASSERT_FALSE(db_->ExecuteBatch(ctx_, "INSERT INTO items (name) VALUES (?)", {{"b"}, {"a"}, {"c"}}));
  // The bound string is a temporary that dies with this statement, before the first Next, so the
  // query only works because the reader's values are copied.
  auto reader = db_->Rows(ctx_, "SELECT name FROM items WHERE name <> ? ORDER BY name", {std::string("b")});
  ASSERT_TRUE(reader.ok()) << reader.error().Message();
  std::vector<std::string> names;
  while ((*reader)->Next()) {
    std::string name;
    ASSERT_FALSE((*reader)->Scan({&name}));
    names.push_back(name);
  }
  // Next also returns false on failure, so the loop's end alone does not prove that all rows were
  // read.
  EXPECT_FALSE((*reader)->Err());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));

  // Still open: everyone else waits for the one connection.
  auto [short_ctx, cancel] = ctx_.WithTimeout(50ms);
  int64_t n = 0;
  // The reader holds the only connection, so this call spends its 50ms waiting for a lease and
  // returns the context's error unwrapped.
  EXPECT_EQ(db_->Row(short_ctx, "SELECT count(*) FROM items", {}, {&n}), context_errors::ErrDeadlineExceeded);
  cancel();
  (*reader)->Close();
  EXPECT_EQ(Count(), 3);

  auto bad = db_->Rows(ctx_, "SELECT * FROM nope", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "failed to fetch data from db: no such table: nope");
}

TEST_F(SqlDbAdapterTest, ScanConvertsColumnsAndRefusesWhatDoesNotFit) {
  // The destinations start with values, so the checks below show that NULL clears them rather than
  // leaving them untouched.
  std::optional<int64_t> opt_int = 5;
  std::optional<std::string> opt_text = "x";
  int64_t plain_int = 0;
  std::string text;
  Bytes bytes{9};
  EXPECT_FALSE(db_->Row(ctx_, "SELECT NULL, NULL, NULL", {}, {&opt_int, &opt_text, &bytes}));
  EXPECT_FALSE(opt_int.has_value());
  EXPECT_FALSE(opt_text.has_value());
  EXPECT_TRUE(bytes.empty());

  EXPECT_FALSE(db_->Row(ctx_, "SELECT 42, 'x'", {}, {&text, &opt_text}));
  // An integer column read into a string arrives as its decimal text.
  EXPECT_EQ(text, "42");
  EXPECT_EQ(opt_text, "x");

  struct Case {
    const char* query;
    std::string message;
  };
  // Each query is scanned into a single int64, which cannot hold NULL or "abc" and is one
  // destination short for the two-column query.
  const std::vector<Case> cases = {
      {"SELECT NULL AS v", "sql: Scan error on column index 0, name \"v\": converting NULL to int64 is unsupported"},
      {"SELECT 'abc' AS v",
       "sql: Scan error on column index 0, name \"v\": converting text \"abc\" to int64 is unsupported"},
      {"SELECT 1, 2", "sql: expected 2 destination arguments in Scan, not 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(db_->Row(ctx_, c.query, {}, {&plain_int}).Message(), c.message);
  }
}

TEST_F(SqlDbAdapterTest, ValuesBindWithTheirStorageClass) {
  // STRICT tables refuse text in a BLOB column, so bytes must bind as bytes,
  // and empty bytes must not turn into NULL.
  ASSERT_FALSE(db_->Execute(ctx_, "INSERT INTO items (name, data) VALUES (?, ?)", {"a", Bytes{}}));
  std::string type;
  ASSERT_FALSE(db_->Row(ctx_, "SELECT typeof(data) FROM items", {}, {&type}));
  EXPECT_EQ(type, "blob");
  // Text in the BLOB column has to fail, which shows that the insert above was accepted because
  // its value bound as a blob.
  EXPECT_TRUE(db_->Execute(ctx_, "INSERT INTO items (name, data) VALUES (?, ?)", {"b", "text"}));
  // An empty optional binds as NULL.
  std::optional<int64_t> none;
  ASSERT_FALSE(db_->Execute(ctx_, "INSERT INTO items (name, flag) VALUES (?, ?)", {"c", none}));
  ASSERT_FALSE(db_->Row(ctx_, "SELECT typeof(flag) FROM items WHERE name = 'c'", {}, {&type}));
  EXPECT_EQ(type, "null");
}

TEST_F(SqlDbAdapterTest, EndedContextInterruptsRunningStatement) {
  auto limited = ShortLimitAdapter(100ms);
  Error err = limited->Execute(ctx_, kEndless, {});
  EXPECT_TRUE(errors::Is(err, context_errors::ErrDeadlineExceeded)) << err.Message();
  // A search limited to position 0 checks that the message starts with the file's name.
  EXPECT_EQ(err.Message().rfind("library database " + path_ + ": ", 0), 0u) << err.Message();

  err = limited->Transaction(ctx_, [&](IDbTransaction& tx) { return tx.Execute(ctx_, kEndless, {}); });
  // Through a transaction the deadline error comes back bare, unlike the wrapped one from Execute
  // above.
  EXPECT_EQ(err, context_errors::ErrDeadlineExceeded);

  // Single-row reads and readers have no limit of their own: the caller's
  // context ends them, here by cancellation from another thread.
  auto [cancellable, cancel] = ctx_.WithCancel();
  // The init capture copies the cancel function; a structured binding cannot be captured by its
  // plain name before C++20.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  int64_t n = 0;
  EXPECT_EQ(limited->Row(cancellable, kEndless, {}, {&n}), context_errors::ErrCanceled);
  canceller.join();

  auto [reading, stop] = ctx_.WithTimeout(100ms);
  auto reader = limited->Rows(reading, kEndless, {});
  // Opening succeeds even for this query because Rows only prepares and binds. The work starts
  // with the first Next, which runs until the deadline interrupts it.
  ASSERT_TRUE(reader.ok());
  EXPECT_FALSE((*reader)->Next());
  EXPECT_EQ((*reader)->Err(), context_errors::ErrDeadlineExceeded);
  (*reader)->Close();
  stop();

  // The connection is usable afterwards.
  EXPECT_FALSE(limited->Row(ctx_, "SELECT 1", {}, {&n}));
  EXPECT_FALSE(limited->Close());
}

TEST_F(SqlDbAdapterTest, TransactionOutlivingItsLimitIsRolledBack) {
  auto limited = ShortLimitAdapter(100ms);
  Error err = limited->Transaction(ctx_, [&](IDbTransaction& tx) -> Error {
    HV_RETURN_IF_ERROR(tx.Execute(ctx_, "INSERT INTO items (name) VALUES ('a')", {}));
    // Sleeps past the 100ms limit with no statement running, so there is nothing to interrupt. The
    // body reports success, and only the context check before COMMIT can catch the overrun.
    std::this_thread::sleep_for(150ms);
    return Error();
  });
  EXPECT_EQ(err, context_errors::ErrDeadlineExceeded);
  EXPECT_FALSE(limited->Close());
  // Counted through db_, a separate connection, so this is the state of the file itself.
  EXPECT_EQ(Count(), 0);
}

TEST_F(SqlDbAdapterTest, ConcurrentCallersTakeTurnsOnTheOneConnection) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Thread and index together make each name unique, for example "3-17", so a failure cannot
        // come from the UNIQUE constraint.
        std::string name = std::to_string(t) + "-" + std::to_string(i);
        Error err = i % 2 == 0 ? db_->Execute(ctx_, "INSERT INTO items (name) VALUES (?)", {name})
                               : db_->Transaction(ctx_, [&](IDbTransaction& tx) {
                                   return tx.Execute(ctx_, "INSERT INTO items (name) VALUES (?)", {name});
                                 });
        if (err) ++failures;
        // The reader is dropped without Close at the end of the iteration. Its destructor has to
        // give the connection back, or the next call would wait for it without end.
        auto reader = db_->Rows(ctx_, "SELECT id FROM items LIMIT 3", {});
        if (!reader.ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads times 25 inserts give 200 rows, from plain and transactional writes alike.
  EXPECT_EQ(Count(), kThreads * kPerThread);
}

TEST(SqlitePoolTest, ReopenedConnectionAppliesItsPragmasAgain) {
  hollvane::testing::TempDir dir;
  std::string path = (dir.path() / "idle.db").string();
  auto config = sqlite::ParseDsn(SqliteDsn(path));
  ASSERT_TRUE(config.ok());
  sqlite::SqlitePool pool(*config, 1ms);
  {
    auto lease = pool.Acquire(Context());
    ASSERT_TRUE(lease.ok());
    // A temporary table lives only as long as its connection, so its absence later proves that a
    // new one was opened.
    ASSERT_FALSE(lease->conn().Exec("CREATE TEMP TABLE marker (x INTEGER)", {}));
    // Moves the setting away from the expected 1, so finding 1 later means that it was applied
    // afresh.
    ASSERT_FALSE(lease->conn().Exec("PRAGMA foreign_keys = 0", {}));
  }
  // Well beyond the 1ms given to the pool, with the lease already returned by the block's end.
  std::this_thread::sleep_for(10ms);
  auto lease = pool.Acquire(Context());
  ASSERT_TRUE(lease.ok());
  int64_t temp_tables = -1, foreign_keys = -1, synchronous = -1, busy = -1;
  std::string journal;
  ASSERT_TRUE(*lease->conn().QueryRow("SELECT count(*) FROM sqlite_temp_schema", {}, {&temp_tables}));
  ASSERT_TRUE(*lease->conn().QueryRow("PRAGMA foreign_keys", {}, {&foreign_keys}));
  ASSERT_TRUE(*lease->conn().QueryRow("PRAGMA synchronous", {}, {&synchronous}));
  ASSERT_TRUE(*lease->conn().QueryRow("PRAGMA busy_timeout", {}, {&busy}));
  ASSERT_TRUE(*lease->conn().QueryRow("PRAGMA journal_mode", {}, {&journal}));
  EXPECT_EQ(temp_tables, 0);  // a new connection
  EXPECT_EQ(foreign_keys, 1);
  EXPECT_EQ(synchronous, 2);
  EXPECT_EQ(busy, 5000);
  EXPECT_EQ(journal, "wal");
}

TEST(SqlitePoolTest, ConnectionReopenedAfterIdleNeverRecreatesAVanishedFile) {
  hollvane::testing::TempDir dir;
  std::string path = (dir.path() / "gone.db").string();
  auto config = sqlite::ParseDsn(SqliteDsn(path));
  ASSERT_TRUE(config.ok());
  sqlite::SqlitePool pool(*config, 1ms);
  // The lease is a temporary and goes back at the end of this statement, leaving the connection
  // idle.
  ASSERT_TRUE(pool.Acquire(Context()).ok());
  std::filesystem::remove(path);
  // The write-ahead log and shared-memory files go too, so nothing of the database is left beside
  // the path.
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(pool.Acquire(Context()).ok());
  // A failed Acquire is not enough: SQLite can create a missing file on opening, and an empty
  // database must not take the place of the lost one.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace hollvane::adapters
