/*
 * Tests opening a SQLite database through NewSqliteAdapter, and the write lock that comes with the
 * adapter. The tests work on real files in temporary folders, apart from one on an in-memory
 * database. Failed opens are judged by the null result, by the logged record and by the file on
 * disk, which must stay as it was. Two tests fork: one to drop root's rights, the other to hold a
 * lock from a second process. What a child finds out reaches the test only through its exit status
 * or a pipe.
 */
#include "core/data/adapters/sqlite_adapter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

namespace fs = std::filesystem;
using hollvane::testing::DbTestFiles;
using hollvane::testing::DbTestLog;
using hollvane::testing::ReadFile;
using hollvane::testing::TempDir;

// Makes a small SQLite database with one row at path.
void MakeDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

std::string PragmaText(IDbAdapter& db, const char* pragma) {
  std::string value;
  EXPECT_FALSE(db.Row(Context(), std::string("PRAGMA ") + pragma, {}, {&value}));
  return value;
}

TEST(NewSqliteAdapterTest, CreatesAMissingFileUnderItsResolvedFolder) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  // Opening through the symlink makes the given path differ from the resolved one. Path, DSN and
  // the log must all show the folder `real`; were the link kept, one file could go by two names.
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  DbTestLog log;
  DbTestFiles files;
  auto db = NewSqliteAdapter(Context(), (dir.path() / "link" / "photos.db").string(), log, files);
  ASSERT_NE(db, nullptr);

  const std::string path = (dir.path() / "real" / "photos.db").string();
  EXPECT_EQ(db->Path(), path);
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(db->DSN(), "file:" + path +
                           "?_pragma=busy_timeout(5000)&_pragma=foreign_keys(1)&_pragma=synchronous(FULL)"
                           "&_pragma=journal_mode(WAL)");
  EXPECT_EQ(db->Timeout(), std::chrono::seconds(10));
  const auto* connecting = log.Find("Connecting to SQLite");
  ASSERT_NE(connecting, nullptr);
  EXPECT_EQ(connecting->value, nlohmann::json::array({path}));

  EXPECT_EQ(PragmaText(*db, "busy_timeout"), "5000");
  EXPECT_EQ(PragmaText(*db, "foreign_keys"), "1");
  // SQLite reports FULL as 2.
  EXPECT_EQ(PragmaText(*db, "synchronous"), "2");
  EXPECT_EQ(PragmaText(*db, "journal_mode"), "wal");
  EXPECT_FALSE(db->Close());
}

TEST(NewSqliteAdapterTest, OpensAnExistingDatabaseWithItsRows) {
  TempDir dir;
  const std::string path = (dir.path() / "photos.db").string();
  MakeDatabase(path);
  DbTestLog log;
  DbTestFiles files;
  auto db = NewSqliteAdapter(Context(), path, log, files);
  ASSERT_NE(db, nullptr);
  int64_t x = 0;
  EXPECT_FALSE(db->Row(Context(), "SELECT x FROM t", {}, {&x}));
  EXPECT_EQ(x, 1);
  EXPECT_FALSE(db->Close());
}

TEST(NewSqliteAdapterTest, InMemoryDatabaseKeepsItsDataOnTheOneConnection) {
  DbTestLog log;
  DbTestFiles files;
  auto db = NewSqliteAdapter(Context(), ":memory:", log, files);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->Path(), ":memory:");
  EXPECT_EQ(db->DSN(), "file::memory:?_pragma=busy_timeout(5000)&_pragma=foreign_keys(1)&_pragma=synchronous(FULL)");
  EXPECT_EQ(PragmaText(*db, "journal_mode"), "memory");
  EXPECT_EQ(PragmaText(*db, "foreign_keys"), "1");
  // Each connection to ":memory:" has a database of its own. The insert and the select find this
  // table only if they run on the connection that created it.
  ASSERT_FALSE(db->Execute(Context(), "CREATE TABLE t (x INTEGER)", {}));
  ASSERT_FALSE(db->Execute(Context(), "INSERT INTO t VALUES (7)", {}));
  int64_t x = 0;
  EXPECT_FALSE(db->Row(Context(), "SELECT x FROM t", {}, {&x}));
  EXPECT_EQ(x, 7);
  EXPECT_FALSE(db->Close());
}

// Runs fn in a child process; its exit status is the result. As root the
// child first becomes "nobody", so that file permissions apply to it.
int RunAsUnprivilegedChild(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: after setuid the process no longer has the right to change it.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 100 means the rights could not be dropped, 101 that the child did not exit normally. Both lie
  // outside the 0 to 3 that the caller's function returns, so a failed comparison shows which step
  // went wrong.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(NewSqliteAdapterTest, BadTargetsGiveNoAdapterAndLeaveFilesAsTheyWere) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // reachable for the unprivileged child
  fs::create_directory(dir.path() / "folder.db");
  const std::string not_sqlite = dir.Write("notes.db", "these are my notes, not a database\n").string();
  const std::string read_only = (dir.path() / "readonly.db").string();
  // A valid database, so that only its permissions can be the reason for the refusal.
  MakeDatabase(read_only);
  ::chmod(read_only.c_str(), 0444);

  struct Case {
    const char* name;
    std::string path;
    const char* logged;
    const char* cause;  // part of the logged error
    bool unprivileged;
  };
  // The cases stop at different steps of the open: the missing folder at CanonicalFile, the folder
  // at CheckLockTarget, and the last two only when the first connection is made.
  const std::vector<Case> cases = {
      {"a folder", (dir.path() / "folder.db").string(), "database write ownership",
       "lock target must be a regular file", false},
      {"a missing folder", (dir.path() / "nowhere" / "photos.db").string(), "canonical database path", "", false},
      {"not a database", not_sqlite, "failed to ping sqlite", "file is not a database", false},
      {"a read-only file", read_only, "failed to ping sqlite", "read-only", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool existed = fs::exists(c.path);
    const std::string before = existed && fs::is_regular_file(c.path) ? ReadFile(c.path) : "";
    // Returns a code instead of using test macros, since a failure recorded in a forked child
    // would be lost with it: 1 for an adapter that opened, 2 for a missing or wrong-level record,
    // 3 for another cause.
    auto open = [&]() -> int {
      DbTestLog log;
      DbTestFiles files;
      auto db = NewSqliteAdapter(Context(), c.path, log, files);
      if (db != nullptr) return 1;
      const auto* record = log.Find(c.logged);
      if (record == nullptr || record->level != "ERROR") return 2;
      if (record->value.get<std::string>().find(c.cause) == std::string::npos) return 3;
      return 0;
    };
    EXPECT_EQ(c.unprivileged ? RunAsUnprivilegedChild(open) : open(), 0);
    EXPECT_EQ(fs::exists(c.path), existed);
    if (!before.empty()) {
      EXPECT_EQ(ReadFile(c.path), before);
    }
    // A leftover -wal or -journal file would show that the refused open had begun to change the
    // database or its journal mode.
    EXPECT_FALSE(fs::exists(c.path + "-wal"));
    EXPECT_FALSE(fs::exists(c.path + "-journal"));
  }
}

TEST(NewSqliteAdapterTest, DatabaseLockedByAnotherProcessIsRefusedUnchanged) {
  TempDir dir;
  const std::string path = (dir.path() / "photos.db").string();
  MakeDatabase(path);
  const std::string before = ReadFile(path);
  // `ready` tells the parent that the child has its lock, `done` tells the child to leave. Without
  // the first, the adapter could open the file before it is locked.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    sqlite3* other = nullptr;
    char c = 'x';
    // EXCLUSIVE takes the lock at once; a plain BEGIN would wait for the first read or write. A
    // failure here is sent as 'e', which the parent's assertion on 'x' catches.
    if (sqlite3_open(path.c_str(), &other) != SQLITE_OK ||
        sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      c = 'e';
    }
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    // The transaction wrote nothing, and the system drops the file lock when the process ends.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'x');

  DbTestLog log;
  DbTestFiles files;
  // Waits out the busy time-out, then gives up.
  auto db = NewSqliteAdapter(Context(), path, log, files);
  EXPECT_EQ(db, nullptr);
  const auto* record = log.Find("failed to ping sqlite");
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->value.get<std::string>().find("database is locked"), std::string::npos) << record->value;

  (void)!write(done[1], &c, 1);
  // Waits until the lock holder is gone before the file is compared.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(ReadFile(path), before);
}

TEST(SqliteWriteLockTest, SerialisesHoldersAndRefusesAReplacedDatabase) {
  TempDir dir;
  const std::string path = (dir.path() / "photos.db").string();
  DbTestLog log;
  DbTestFiles files;
  auto db = NewSqliteAdapter(Context(), path, log, files);
  ASSERT_NE(db, nullptr);

  auto first = db->WriteLock().Lock(Context());
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // The slot is still held by `first`, so this attempt waits out its 50 ms and returns the
  // context's error.
  auto [short_ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(50));
  auto second = db->WriteLock().Lock(short_ctx);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), context_errors::ErrDeadlineExceeded);
  cancel();
  (*first)();

  // Same path, another file: the lock is refused and nothing stays held.
  fs::rename(path, path + ".old");
  // The rename keeps the original file, with the adapter's connection open on it, under the other
  // name. The path now leads to a valid database that is not the one opened, so checking the name
  // or the format alone would miss the change.
  MakeDatabase(path);
  auto replaced = db->WriteLock().Lock(Context());
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().Message(), "file identity changed");
  fs::remove(path);
  fs::rename(path + ".old", path);
  // The original file is back under its name, so the identity check passes again. Had the refused
  // attempt kept the slot, this call would wait for it instead of succeeding.
  auto again = db->WriteLock().Lock(Context());
  ASSERT_TRUE(again.ok()) << again.error().Message();
  (*again)();
  EXPECT_FALSE(db->Close());
}

}  // namespace
}  // namespace hollvane::adapters
