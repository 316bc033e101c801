// Other SQLite clients meet the program's open database: a plain reader that
// opens and closes the file must never take it for abandoned, and a kill of
// the program must keep every committed row.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "testing/db_fixtures.h"
#include "testing/proc_locks.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

namespace fs = std::filesystem;

// A forked child that writes through the program's adapter: one committed
// row after another, each under the database write lock (as every library
// write scope takes it), reporting each committed count on a pipe.
class WriterProcess {
 public:
  explicit WriterProcess(const std::string& path) {
    if (pipe(report_) != 0) return;
    pid_ = fork();
    if (pid_ != 0) {
      ::close(report_[1]);
      report_[1] = -1;
      return;
    }
    ::close(report_[0]);
    testing::DbTestLog log;
    auto db = NewSqliteAdapter(Context(), path, log.logger(), NewFsAdapter());
    if (!db || db->Execute(Context(), "CREATE TABLE rows (n INTEGER NOT NULL)", {})) _exit(3);
    for (int64_t n = 1;; ++n) {
      auto hold = db->WriteLock().LockOwned(Context());
      if (!hold.ok()) _exit(4);
      Error err = db->Execute(Context(), "INSERT INTO rows (n) VALUES (?)", {n});
      hold->Release();
      if (err) _exit(5);
      if (write(report_[1], &n, sizeof(n)) != static_cast<ssize_t>(sizeof(n))) _exit(6);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~WriterProcess() { Kill(); }

  pid_t pid() const { return pid_; }

  // Reads reports until at least `rows` rows are committed; the latest count.
  int64_t WaitFor(int64_t rows) {
    while (committed_ < rows) {
      int64_t n = 0;
      if (read(report_[0], &n, sizeof(n)) != static_cast<ssize_t>(sizeof(n))) break;
      committed_ = n;
    }
    return committed_;
  }

  // SIGKILL, then every report the child managed to send: the rows it saw committed.
  int64_t Kill() {
    if (pid_ <= 0) return committed_;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    int64_t n = 0;
    while (read(report_[0], &n, sizeof(n)) == static_cast<ssize_t>(sizeof(n))) committed_ = n;
    ::close(report_[0]);
    return committed_;
  }

 private:
  int report_[2] = {-1, -1};
  pid_t pid_ = -1;
  int64_t committed_ = 0;
};

// What an outside `sqlite3 hollvane.db "select count(*) from rows"` does.
int64_t OutsideCount(const std::string& path) {
  sqlite3* db = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM rows", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      count = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return count;
}

TEST(SqliteOutsideClientTest, OutsideReaderThenKillKeepsEveryCommittedRow) {
  testing::TempDir dir;
  const std::string path = (fs::canonical(dir.path()) / "hollvane.db").string();
  WriterProcess writer(path);
  ASSERT_GT(writer.pid(), 0);
  ASSERT_GE(writer.WaitFor(20), 20) << "the writer did not start";

  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // SQLite keeps a shared lock on the database file while it is open; losing
  // it is what lets a closing client take the write-ahead log away.
  EXPECT_TRUE(testing::HoldsPosixLock(writer.pid(), st.st_ino)) << "the program's lock on the database file is gone";

  EXPECT_GE(OutsideCount(path), 20);
  EXPECT_TRUE(fs::exists(path + "-wal")) << "the outside reader took the -wal file away";
  EXPECT_TRUE(fs::exists(path + "-shm"));

  const int64_t before = writer.WaitFor(writer.WaitFor(0) + 40);
  const int64_t committed = writer.Kill();
  ASSERT_GE(committed, before);
  // A commit may have been reported lost only by the kill, never the reverse.
  const int64_t kept = OutsideCount(path);
  EXPECT_GE(kept, committed);
  EXPECT_LE(kept, committed + 1);
}

}  // namespace
}  // namespace hollvane::adapters
