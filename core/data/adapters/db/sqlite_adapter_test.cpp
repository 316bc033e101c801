/*
 * Opens SQLite databases through NewSqliteAdapter and takes the adapter's write lock, on real
 * files in temporary folders or in memory. No call passes check, so the opens here run without the
 * health check. A refused open shows as a null adapter plus a log record, which the tests find by
 * its message. Rivals for a database are made three ways: a thread, a second engine connection,
 * and a forked process for locks that must belong to another process. The lock tests share a
 * fixture that opens a fresh file database for each test and closes it afterwards.
 */
#include "core/data/adapters/db/sqlite_adapter.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "testing/db_fixtures.h"
#include "testing/fs_mounts.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

namespace fs = std::filesystem;
using hollvane::testing::DbTestLog;
using hollvane::testing::ReadFile;
using hollvane::testing::TempDir;

// Makes a small SQLite database with one row at path.
void MakeDatabase(const std::string& path) {
  // A plain connection leaves the file in rollback-journal mode, so an adapter opened on it later
  // has to switch it to write-ahead logging. A failed ASSERT here returns from this helper only;
  // the calling test carries on.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

// Asks through the adapter because busy_timeout, foreign_keys and synchronous belong to a
// connection, not to the file: a second connection would show its own values. Numbers come back as
// text, so 5000 gives "5000". An Error tests true when it holds a failure, so EXPECT_FALSE on a
// call means that it succeeded.
std::string PragmaText(IDbAdapter& db, const char* pragma) {
  std::string value;
  EXPECT_FALSE(db.Row(Context(), std::string("PRAGMA ") + pragma, {}, {&value}));
  return value;
}

TEST(NewSqliteAdapterTest, CreatesAMissingFileUnderItsResolvedFolder) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  DbTestLog log;
  std::shared_ptr<IFsAdapter> files = NewFsAdapter();
  auto db = NewSqliteAdapter(Context(), (dir.path() / "link" / "photos.db").string(), log.logger(), files);
  ASSERT_NE(db, nullptr);

  // The path is resolved before anything else uses it, so Path, the DSN and the log record must
  // all name the real folder and not the link.
  const std::string path = (dir.path() / "real" / "photos.db").string();
  EXPECT_EQ(db->Path(), path);
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(db->DSN(), "file:" + path +
                           "?_pragma=busy_timeout(5000)&_pragma=foreign_keys(1)&_pragma=synchronous(FULL)"
                           "&_pragma=journal_mode(WAL)");
  EXPECT_EQ(db->Timeout(), std::chrono::seconds(10));
  auto connecting = log.Find("Connecting to SQLite");
  ASSERT_TRUE(connecting.has_value());
  EXPECT_EQ(connecting->value, nlohmann::json::array({path}));

  EXPECT_EQ(PragmaText(*db, "busy_timeout"), "5000");
  EXPECT_EQ(PragmaText(*db, "foreign_keys"), "1");
  // The engine reports this setting as a number; 2 stands for FULL.
  EXPECT_EQ(PragmaText(*db, "synchronous"), "2");
  EXPECT_EQ(PragmaText(*db, "journal_mode"), "wal");
  EXPECT_FALSE(db->Close());
}

// The database holds people's names, notes and face embeddings: a new one
// and the companions the engine makes beside it are the user's alone,
// whatever the umask lets others read.
TEST(NewSqliteAdapterTest, ANewDatabaseAndItsCompanionsArePrivate) {
  TempDir dir;
  // With 022 a file made with the usual mode 0666 would come out as 0644, so only an explicit 0600
  // passes below. The umask belongs to the whole process, so it is put back before the first
  // assertion that could leave the test.
  const mode_t saved = ::umask(022);
  DbTestLog log;
  auto db = NewSqliteAdapter(Context(), (dir.path() / "photos.db").string(), log.logger(), NewFsAdapter());
  ::umask(saved);
  ASSERT_NE(db, nullptr);
  // A committed write makes sure that -wal and -shm exist. They have to be looked at before Close,
  // since the last connection to close normally removes both.
  ASSERT_FALSE(db->Execute(Context(), "CREATE TABLE t (x INTEGER)", {}));
  for (const char* name : {"photos.db", "photos.db-wal", "photos.db-shm"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(db->Close());
}

// With no room for the engine to set a new database up, the first run
// fails and leaves nothing that a later start would take for the library.
TEST(NewSqliteAdapterTest, ANewDatabaseThatCannotBeSetUpIsRemovedAgain) {
  TempDir dir;
  hollvane::testing::PrivateMounts mounts;
  if (!mounts.ok()) GTEST_SKIP() << "no private mount namespace";
  // The small file system is mounted over the temporary folder, so only this test runs out of
  // room.
  ASSERT_TRUE(mounts.Tmpfs(dir.str(), "64k"));
  {
    // 64k has room for at most 16 blocks of 4096 bytes; the loop ends when the stream reports a
    // failed write. The inner scope closes the file before the adapter is opened.
    std::ofstream filler(dir.path() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  DbTestLog log;
  // The empty database file can still be made, but setting it up fails. A full disk is not a busy
  // error, so Open does not keep the file it made, and its removal takes the companions along.
  auto db = NewSqliteAdapter(Context(), (dir.path() / "photos.db").string(), log.logger(), NewFsAdapter());
  EXPECT_EQ(db, nullptr);
  EXPECT_FALSE(fs::exists(dir.path() / "photos.db"));
  EXPECT_FALSE(fs::exists(dir.path() / "photos.db-wal"));
  EXPECT_FALSE(fs::exists(dir.path() / "photos.db-shm"));
  auto failed = log.Find("failed to ping sqlite");
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->value.dump().find("database or disk is full"), std::string::npos) << failed->value.dump();
}

// The file starts in rollback-journal mode, so opening it also switches the journal mode; the row
// has to survive that.
TEST(NewSqliteAdapterTest, OpensAnExistingDatabaseWithItsRows) {
  TempDir dir;
  const std::string path = (dir.path() / "photos.db").string();
  MakeDatabase(path);
  DbTestLog log;
  std::shared_ptr<IFsAdapter> files = NewFsAdapter();
  auto db = NewSqliteAdapter(Context(), path, log.logger(), files);
  ASSERT_NE(db, nullptr);
  int64_t x = 0;
  EXPECT_FALSE(db->Row(Context(), "SELECT x FROM t", {}, {&x}));
  EXPECT_EQ(x, 1);
  EXPECT_FALSE(db->Close());
}

// Every new in-memory connection starts with an empty database. The row can be read back only if
// all the calls share one connection, which is why the pool gets an idle limit of zero for it.
TEST(NewSqliteAdapterTest, InMemoryDatabaseKeepsItsDataOnTheOneConnection) {
  DbTestLog log;
  std::shared_ptr<IFsAdapter> files = NewFsAdapter();
  auto db = NewSqliteAdapter(Context(), ":memory:", log.logger(), files);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->Path(), ":memory:");
  EXPECT_EQ(db->DSN(), "file::memory:?_pragma=busy_timeout(5000)&_pragma=foreign_keys(1)&_pragma=synchronous(FULL)");
  EXPECT_EQ(PragmaText(*db, "journal_mode"), "memory");
  EXPECT_EQ(PragmaText(*db, "foreign_keys"), "1");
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
    // The group goes first: once the user has changed, the process may no longer change its group.
    // 100 here and 101 below for a child that did not exit normally stay apart from the results 0
    // to 3 of the caller's function.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    // _exit skips the destructors and exit handlers copied from the parent, which would otherwise
    // run a second time in the child.
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(NewSqliteAdapterTest, BadTargetsGiveNoAdapterAndLeaveFilesAsTheyWere) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);  // reachable for the unprivileged child
  fs::create_directory(dir.path() / "folder.db");
  const std::string not_sqlite = dir.Write("notes.db", "these are my notes, not a database\n").string();
  const std::string read_only = (dir.path() / "readonly.db").string();
  MakeDatabase(read_only);
  ::chmod(read_only.c_str(), 0444);

  struct Case {
    const char* name;
    std::string path;
    const char* logged;
    const char* cause;  // part of the logged error
    // Root may write to a file of mode 0444, so as root this case would open without an error.
    bool unprivileged;
  };
  // The rows stop at different steps: the folder at the lock-target check, the missing folder when
  // the path is made canonical, the last two at the first connection. An empty cause matches any
  // logged text.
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
    // Stays empty for a folder or a missing file, which skips the comparison of contents below.
    const std::string before = existed && fs::is_regular_file(c.path) ? ReadFile(c.path) : "";
    // Reports by number because it may run in a child, where a failed expectation would be lost to
    // the parent: 1 means an adapter was made, 2 no error record with that message, 3 another
    // cause.
    auto open = [&]() -> int {
      DbTestLog log;
      std::shared_ptr<IFsAdapter> files = NewFsAdapter();
      auto db = NewSqliteAdapter(Context(), c.path, log.logger(), files);
      if (db != nullptr) return 1;
      auto record = log.Find(c.logged);
      if (!record || record->level != "ERROR") return 2;
      if (record->value.get<std::string>().find(c.cause) == std::string::npos) return 3;
      return 0;
    };
    EXPECT_EQ(c.unprivileged ? RunAsUnprivilegedChild(open) : open(), 0);
    EXPECT_EQ(fs::exists(c.path), existed);
    if (!before.empty()) {
      EXPECT_EQ(ReadFile(c.path), before);
    }
    // Refused files must not gain companions either: a journal left beside a file would be taken
    // as part of it by a later open.
    EXPECT_FALSE(fs::exists(c.path + "-wal"));
    EXPECT_FALSE(fs::exists(c.path + "-journal"));
  }
}

TEST(NewSqliteAdapterTest, DatabaseLockedByAnotherProcessIsRefusedUnchanged) {
  TempDir dir;
  const std::string path = (dir.path() / "photos.db").string();
  MakeDatabase(path);
  const std::string before = ReadFile(path);
  // The child writes to ready once it holds its lock and keeps it until a byte arrives on done.
  // Without the first signal the adapter could open the file before it is locked.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    sqlite3* other = nullptr;
    char c = 'x';
    if (sqlite3_open(path.c_str(), &other) != SQLITE_OK ||
        sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // Still sends a byte, so that the parent fails at its check instead of waiting for one that
      // never comes.
      c = 'e';
    }
    (void)!write(ready[1], &c, 1);
    (void)!read(done[0], &c, 1);
    // Ends without closing the connection: the lock goes with the process, and the transaction has
    // written nothing.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'x');

  DbTestLog log;
  std::shared_ptr<IFsAdapter> files = NewFsAdapter();
  // Waits out the busy time-out, then gives up.
  auto db = NewSqliteAdapter(Context(), path, log.logger(), files);
  // A busy error is returned only once the 5 seconds of ExecWhileBusy are over, so this test takes
  // at least that long.
  EXPECT_EQ(db, nullptr);
  auto record = log.Find("failed to ping sqlite");
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->value.get<std::string>().find("database is locked"), std::string::npos) << record->value;

  (void)!write(done[1], &c, 1);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(ReadFile(path), before);
}

// Two copies of the program opening one new file at the same moment: while
// the one that made it writes its first page, the engine answers the other's
// switch to write-ahead logging at once with "database is locked", without
// its busy wait. That one opens the file once the first is done, instead of
// failing its start.
TEST(NewSqliteAdapterTest, AFileAnotherStartIsSettingUpOpensOnceItIsDone) {
  TempDir dir;
  const std::string path = (dir.path() / "photos.db").string();
  std::ofstream(path).flush();  // as the other start made it
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // Takes the write lock at once, although nothing has been written, so the adapter's switch of
  // the journal mode finds the database busy.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread done([other] {
    // 300 ms lies well within the 5 seconds for which Open repeats a busy statement, with pauses
    // of 10 ms between tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  });
  DbTestLog log;
  auto db = NewSqliteAdapter(Context(), path, log.logger(), NewFsAdapter());
  // Joined before anything can leave the test, as destroying a running std::thread ends the
  // program, and before the connection that the thread uses is closed.
  done.join();
  sqlite3_close(other);
  ASSERT_NE(db, nullptr) << (log.Find("failed to ping sqlite") ? log.Find("failed to ping sqlite")->value.dump() : "");
  std::string mode;
  EXPECT_FALSE(db->Row(Context(), "PRAGMA journal_mode", {}, {&mode}));
  // Shows that the switch was made in the end and not skipped.
  EXPECT_EQ(mode, "wal");
  EXPECT_FALSE(db->Close());
  EXPECT_TRUE(fs::exists(path));
}

class SqliteWriteLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = NewSqliteAdapter(Context(), path_, log_.logger(), NewFsAdapter());
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override { EXPECT_FALSE(db_->Close()); }

  // Whether the lock can be taken within a short time (and is given back).
  bool Free() {
    // The short limit turns waiting into an answer. False means held or refused, for example
    // because the database file was replaced, so a true result also shows that an earlier failure
    // gave back the in-process slot.
    auto [ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(100));
    auto hold = db_->WriteLock().LockOwned(ctx);
    cancel();
    if (hold.ok()) hold->Release();
    return hold.ok();
  }

  // The order of these members matters: path_ is built from dir_, and lock_path_ from path_.
  TempDir dir_;
  const std::string path_ = (dir_.path() / "photos.db").string();
  // Written out here, so a changed suffix in DbWriteLockPath makes these tests fail. Copies of the
  // program that used different names would not keep each other out.
  const std::string lock_path_ = path_ + ".library-lock";
  DbTestLog log_;
  std::shared_ptr<SqliteAdapter> db_;
};

TEST_F(SqliteWriteLockTest, HoldsTheLockFileBesideTheDatabase) {
  auto hold = db_->WriteLock().LockOwned(Context());
  ASSERT_TRUE(hold.ok()) << hold.error().Message();
  struct stat st {};
  ASSERT_EQ(::lstat(lock_path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);  // never written
  // The identity has to begin with the device and inode numbers of the lock file, each followed by
  // a colon; rfind from position 0 tests just the beginning.
  EXPECT_EQ(hold->Ownership.Identity.rfind(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":", 0), 0u)
      << hold->Ownership.Identity;
  EXPECT_FALSE(hold->Ownership.Validate());
  EXPECT_FALSE(Free());
  hold->Release();
  hold->Release();  // a second call does nothing
  EXPECT_TRUE(Free());
  EXPECT_TRUE(hold->Ownership.Validate());  // given back
}

TEST_F(SqliteWriteLockTest, SecondHolderInTheProcessWaitsOrGivesUpWithItsContext) {
  auto first = db_->WriteLock().LockOwned(Context());
  ASSERT_TRUE(first.ok());
  auto [short_ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(50));
  auto refused = db_->WriteLock().Lock(short_ctx);
  cancel();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), context_errors::ErrDeadlineExceeded);

  std::atomic<bool> got{false};
  // Blocks on the in-process slot until first is released. It gives its own lock back inside the
  // thread, through the release function that Lock returns.
  std::thread waiter([&] {
    auto second = db_->WriteLock().Lock(Context());
    got = second.ok();
    if (second.ok()) (*second)();
  });
  // A slow start of the thread cannot fail the check below, since the lock is out of reach until
  // first is released.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  first->Release();
  waiter.join();
  EXPECT_TRUE(got.load());
}

// The in-process slot is free here, so the wait happens at the lock file. When the time runs out,
// LockOwned has to give the slot back, or Free would fail after the other process lets go.
TEST_F(SqliteWriteLockTest, AnotherProcessHoldingTheLockMakesHoldersWait) {
  hollvane::testing::DbLockHolderProcess other(path_);
  ASSERT_TRUE(other.holding());
  auto [short_ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(150));
  auto refused = db_->WriteLock().LockOwned(short_ctx);
  cancel();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), context_errors::ErrDeadlineExceeded);
  other.Release();
  EXPECT_TRUE(Free());
}

TEST_F(SqliteWriteLockTest, ReplacedDatabaseIsRefusedAndNothingStaysHeld) {
  // The path now leads to a different file from the one the adapter opened. The check before the
  // lock file is touched already sees this.
  fs::rename(path_, path_ + ".old");
  MakeDatabase(path_);
  auto refused = db_->WriteLock().LockOwned(Context());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(errors::Is(refused.error(), fs_errors::ErrFileIdentityChanged)) << refused.error().Message();
  EXPECT_FALSE(fs::exists(lock_path_));  // refused before the lock file was touched

  // Renaming keeps the original file itself, so its identity matches again and the same adapter
  // can take the lock.
  fs::remove(path_);
  fs::rename(path_ + ".old", path_);
  EXPECT_TRUE(Free());
}

// Ownership.Validate asks about the database file first and then about the lock file, so each
// replacement must give its own error.
TEST_F(SqliteWriteLockTest, OwnershipFailsOnceTheDatabaseOrTheLockFileIsReplaced) {
  struct Case {
    const char* name;
    std::string file;  // replaced by a new file while the lock is held
    Error want;
  };
  const std::vector<Case> cases = {
      {"database file", path_, fs_errors::ErrFileIdentityChanged},
      {"lock file", lock_path_, fs_errors::ErrLockIdentityChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hold = db_->WriteLock().LockOwned(Context());
    ASSERT_TRUE(hold.ok()) << hold.error().Message();
    fs::rename(c.file, c.file + ".old");
    // Puts an empty file under the old name: the path still exists, but leads to another file.
    dir_.Write(fs::path(c.file).filename().string(), "");
    Error err = hold->Ownership.Validate();
    EXPECT_TRUE(errors::Is(err, c.want)) << err.Message();
    // Releasing has to work although validation fails. The original then goes back, because the
    // next case takes the lock again through the same adapter.
    hold->Release();
    fs::remove(c.file);
    fs::rename(c.file + ".old", c.file);
  }
}

TEST_F(SqliteWriteLockTest, LockFileThatIsASymbolicLinkIsRefused) {
  const std::string target = dir_.Write("elsewhere", "keep me").string();
  // The link is met only after the in-process slot was taken and the database checked, so the
  // refusal must undo the first step and leave the link's target as it is.
  fs::create_symlink(target, lock_path_);
  auto refused = db_->WriteLock().LockOwned(Context());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(errors::Is(refused.error(), fs_errors::ErrLockFileNotRegular)) << refused.error().Message();
  EXPECT_EQ(ReadFile(target), "keep me");
  fs::remove(lock_path_);
  EXPECT_TRUE(Free());  // the in-process half was given back too
}

TEST(SqliteWriteLockMemoryTest, SerialisesHoldersWithoutAnyFile) {
  DbTestLog log;
  auto db = NewSqliteAdapter(Context(), ":memory:", log.logger(), NewFsAdapter());
  ASSERT_NE(db, nullptr);
  auto hold = db->WriteLock().LockOwned(Context());
  ASSERT_TRUE(hold.ok());
  // With no file behind it, the hold has a fixed identity and a Validate that reports success on
  // every call, even after the release.
  EXPECT_EQ(hold->Ownership.Identity, "memory");
  EXPECT_FALSE(hold->Ownership.Validate());
  auto [short_ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(50));
  EXPECT_EQ(db->WriteLock().Lock(short_ctx).error(), context_errors::ErrDeadlineExceeded);
  cancel();
  hold->Release();
  auto again = db->WriteLock().Lock(Context());
  ASSERT_TRUE(again.ok());
  (*again)();
  // The lock path made from ":memory:" would be a relative one, so a stray lock file would turn up
  // in the working directory.
  EXPECT_FALSE(fs::exists(":memory:.library-lock"));
  EXPECT_FALSE(db->Close());
}

}  // namespace
}  // namespace hollvane::adapters
