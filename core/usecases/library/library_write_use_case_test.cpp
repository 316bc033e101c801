#include "core/usecases/library/library_write_use_case.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/consts/errors.h"
#include "testing/db_fixtures.h"
#include "testing/library_write_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases {
namespace {

constexpr const char* kRefused = "library write outside admitted album or move pending";

// A database file with the change-control tables, the use case over its
// write lock, and the write-checked adapter that the library repositories use.
struct Library {
  explicit Library(const std::string& path) {
    db = adapters::NewSqliteAdapter(Context(), path, log.logger(), adapters::NewFsAdapter());
    if (!db) return;
    repo = std::make_shared<repositories::LibraryWriteRepository>(db);
    scopes = std::make_unique<LibraryWriteUseCase>(db->WriteLock(), repo, log.logger(), adapters::LockFileHeld);
    checked = db->WithWriteCheck(scopes->AsWriteCheck());
  }
  ~Library() {
    checked.reset();
    if (db) (void)db->Close();
  }
  Error Insert(const Context& ctx, int64_t album) {
    return checked->Execute(ctx, hollvane::testing::kGuardedLibraryInsert, {album});
  }

  hollvane::testing::DbTestLog log;
  std::shared_ptr<adapters::SqliteAdapter> db;
  std::shared_ptr<repositories::LibraryWriteRepository> repo;
  std::unique_ptr<LibraryWriteUseCase> scopes;
  std::shared_ptr<adapters::IDbAdapter> checked;
};

class LibraryWriteUseCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = std::make_unique<Library>(path_);
    ASSERT_NE(lib_->db, nullptr);
    ASSERT_FALSE(hollvane::testing::ApplyLibraryWriteSchema(*lib_->db));
  }

  LibraryWriteScope Open(std::vector<int64_t> albums = {}, std::string op = "") {
    auto scope = lib_->scopes->Execute(Context(), albums, op);
    EXPECT_TRUE(scope.ok()) << (scope.ok() ? "" : scope.error().Message());
    return scope.ok() ? scope.value() : LibraryWriteScope{};
  }
  int64_t Int(const std::string& sql) {
    int64_t n = -1;
    EXPECT_FALSE(lib_->db->Row(Context(), sql, {}, {&n}));
    return n;
  }
  std::string Text(const std::string& sql) {
    std::string out;
    EXPECT_FALSE(lib_->db->Row(Context(), sql, {}, {&out}));
    return out;
  }
  Error AddMove(const std::string& op, int64_t album) {
    return lib_->db->Execute(Context(), "INSERT INTO library_moves VALUES (?, ?, 1, 'prepared', '{}')", {op, album});
  }

  hollvane::testing::TempDir dir_;
  std::string path_ = (dir_.path() / "photos.db").string();
  std::unique_ptr<Library> lib_;
};

TEST(LibraryWriteTokenTest, TwentySixBase32Characters) {
  auto a = NewLibraryWriteToken();
  auto b = NewLibraryWriteToken();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().size(), 26u);
  EXPECT_EQ(a.value().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_NE(a.value(), b.value());
}

TEST(FinishLibraryWriteTest, JoinsOperationAndCloseErrors) {
  const Error op = errors::New("op failed");
  const Error close = errors::New("close failed");
  struct Case {
    const char* name;
    Error op, close;
    std::string message;
  } cases[] = {
      {"neither", Error(), Error(), ""},
      {"operation only", op, Error(), "op failed"},
      {"close only", Error(), close, "close failed"},
      {"both", op, close, "op failed\nclose failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = c.op;
    int calls = 0;
    FinishLibraryWrite(err, [&] { ++calls; return c.close; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(static_cast<bool>(err), !c.message.empty());
    if (err) {
      EXPECT_EQ(err.Message(), c.message);
    }
    if (c.op) {
      EXPECT_TRUE(errors::Is(err, c.op));
    }
    if (c.close) {
      EXPECT_TRUE(errors::Is(err, c.close));
    }
  }
}

TEST_F(LibraryWriteUseCaseTest, WritesRunOnlyInsideALiveScope) {
  EXPECT_TRUE(errors::Is(lib_->Insert(Context(), 1), consts::ErrWriteScopeStale));

  LibraryWriteScope scope = Open({1});
  EXPECT_FALSE(lib_->Insert(scope.ctx, 1));
  // The database's own barrier refuses an album outside the scope.
  Error outside = lib_->Insert(scope.ctx, 2);
  ASSERT_TRUE(outside);
  EXPECT_NE(outside.Message().find(kRefused), std::string::npos);
  // Reads need no scope.
  EXPECT_EQ(Int(hollvane::testing::kGuardedLibraryCount), 1);

  Error err;
  FinishLibraryWrite(err, scope.close);
  EXPECT_FALSE(err);
  EXPECT_FALSE(scope.close());  // every later call returns the same result
  EXPECT_TRUE(errors::Is(lib_->Insert(scope.ctx, 1), consts::ErrWriteScopeStale));
  EXPECT_EQ(Int("SELECT count(*) FROM library_write_scope WHERE token IS NULL AND albums = '[]'"), 1);
}

TEST_F(LibraryWriteUseCaseTest, ScopeOfAnotherUseCaseIsRefused) {
  LibraryWriteScope scope = Open();
  LibraryWriteUseCase other(lib_->db->WriteLock(), lib_->repo);
  auto checked = lib_->db->WithWriteCheck(other.AsWriteCheck());
  EXPECT_TRUE(errors::Is(checked->Execute(scope.ctx, hollvane::testing::kGuardedLibraryInsert, {int64_t{1}}),
                         consts::ErrWriteScopeStale));
  EXPECT_FALSE(scope.close());
}

TEST_F(LibraryWriteUseCaseTest, PendingMoveOfAnotherOperationBlocksItsAlbum) {
  ASSERT_FALSE(AddMove("m1", 3));
  struct Case {
    const char* name;
    std::vector<int64_t> albums;
    std::string op;
    bool blocked;
  } cases[] = {
      {"album being moved", {3}, "", true},
      {"whole library", {}, "", true},
      {"other albums", {1, 2}, "", false},
      {"the move's own operation", {3}, "m1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scope = lib_->scopes->Execute(Context(), c.albums, c.op);
    if (c.blocked) {
      ASSERT_FALSE(scope.ok());
      EXPECT_TRUE(errors::Is(scope.error(), consts::ErrMoveRecoveryRequired));
      // Closed at once: the row is cleared and the lock is free again.
      EXPECT_EQ(Int("SELECT count(*) FROM library_write_scope WHERE token IS NULL"), 1);
    } else {
      ASSERT_TRUE(scope.ok());
      EXPECT_FALSE(scope.value().close());
    }
  }
}

TEST_F(LibraryWriteUseCaseTest, MoveArisingDuringScopeRefusesNextWrite) {
  LibraryWriteScope scope = Open({3});
  EXPECT_FALSE(lib_->Insert(scope.ctx, 3));
  // Another process's move, written past this scope (its file lock is
  // advisory, and the plain adapter has no write check).
  ASSERT_FALSE(AddMove("m9", 3));
  EXPECT_TRUE(errors::Is(lib_->Insert(scope.ctx, 3), consts::ErrMoveRecoveryRequired));
  EXPECT_EQ(Int(hollvane::testing::kGuardedLibraryCount), 1);
  EXPECT_FALSE(scope.close());
}

// Replaces the lock file beside the database with a new file, as a user who
// deleted it (or restored the data folder from a copy) does.
// The old file stays linked under another name: were its inode freed, a lock
// file of a test running beside this one could take the same number and
// look like the old file still held.
void ReplaceLockFile(const std::string& db_path) {
  const std::string lock_path = db_path + ".library-lock";
  const std::string fresh = lock_path + ".new";
  const std::string kept = lock_path + ".replaced";
  std::filesystem::remove(kept);
  if (std::filesystem::exists(lock_path)) std::filesystem::create_hard_link(lock_path, kept);
  std::ofstream(fresh).put('\n');
  ASSERT_EQ(std::rename(fresh.c_str(), lock_path.c_str()), 0);
}

TEST_F(LibraryWriteUseCaseTest, ReplacedLockFileRefusesTheOpenScopeAndIsTakenOverByTheNext) {
  LibraryWriteScope scope = Open();
  const std::string before = Text("SELECT identity FROM library_lock_identity");
  ReplaceLockFile(path_);
  EXPECT_TRUE(lib_->Insert(scope.ctx, 1)) << "a scope on the old lock file writes nothing more";
  EXPECT_EQ(Int(hollvane::testing::kGuardedLibraryCount), 0);
  EXPECT_FALSE(scope.close());

  // Nothing can depend on the old file any more: the next scope binds the
  // library to the new one and says so.
  LibraryWriteScope later = Open({1});
  EXPECT_FALSE(lib_->Insert(later.ctx, 1));
  EXPECT_FALSE(later.close());
  EXPECT_EQ(Int(hollvane::testing::kGuardedLibraryCount), 1);
  EXPECT_NE(Text("SELECT identity FROM library_lock_identity"), before);
  auto warned = lib_->log.Find("library lock file replaced: the library now uses the new one");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->level, "WARN");
  EXPECT_EQ(warned->value["old"], before);
  EXPECT_FALSE(Open().close()) << "later scopes open as usual";
}

TEST_F(LibraryWriteUseCaseTest, ReplacedLockFileWithAMoveLeftByAKilledProcessIsRefusedUntilRecovery) {
  EXPECT_FALSE(Open().close());
  const std::string before = Text("SELECT identity FROM library_lock_identity");
  const std::string row = Text("SELECT generation || ifnull(token, '-') FROM library_write_scope");
  // A process killed in the middle of a move left its journal behind.
  ASSERT_FALSE(AddMove("DEAD", 1));
  ReplaceLockFile(path_);

  for (const std::vector<int64_t>& albums : {std::vector<int64_t>{}, std::vector<int64_t>{2}}) {
    auto refused = lib_->scopes->Execute(Context(), albums, "");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(errors::Is(refused.error(), consts::ErrLockFileReplaced));
    EXPECT_EQ(refused.error().Message(),
              "the library's lock file was replaced while a move was left unfinished: restart Hollvane so that it "
              "finishes the move, then try again");
  }
  EXPECT_EQ(Text("SELECT identity FROM library_lock_identity"), before);
  EXPECT_EQ(Text("SELECT generation || ifnull(token, '-') FROM library_write_scope"), row);
  EXPECT_FALSE(lib_->log.Find("library lock file replaced: the library now uses the new one"));

  // The recovery of that move (its own operation) may take the new file over.
  LibraryWriteScope recovery = Open({1}, "DEAD");
  EXPECT_FALSE(lib_->Insert(recovery.ctx, 1));
  EXPECT_FALSE(recovery.close());
  EXPECT_NE(Text("SELECT identity FROM library_lock_identity"), before);
}

// A child process of the test opens a scope and stops there; `kill` ends it
// with SIGKILL once the scope is open, else it keeps the scope until told.
class ScopeHolderChild {
 public:
  ScopeHolderChild(const std::string& path, bool kill) {
    if (pipe(ready_) != 0 || pipe(go_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      Library child(path);
      auto scope = child.db ? child.scopes->Execute(Context(), {1}, "") : Result<LibraryWriteScope>(Error());
      char c = scope.ok() ? 'r' : 'e';
      (void)!write(ready_[1], &c, 1);
      (void)!read(go_[0], &c, 1);
      _exit(0);
    }
    char c = 0;
    holding_ = pid_ > 0 && read(ready_[0], &c, 1) == 1 && c == 'r';
    if (kill && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~ScopeHolderChild() {
    if (pid_ > 0) {
      (void)!write(go_[1], "g", 1);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) ::close(fd);
  }
  bool holding() const { return holding_; }

 private:
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holding_ = false;
};

TEST_F(LibraryWriteUseCaseTest, ScopeLeftInTheRowBlocksTheTakeOverOnlyWhileItsProcessLives) {
  EXPECT_FALSE(Open().close());
  const std::string before = Text("SELECT identity FROM library_lock_identity");
  {
    // Alive and holding the old lock file: it may still be writing.
    ScopeHolderChild other(path_, false);
    ASSERT_TRUE(other.holding());
    ReplaceLockFile(path_);
    auto refused = lib_->scopes->Execute(Context(), {2}, "");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(errors::Is(refused.error(), consts::ErrLockFileReplaced));
    EXPECT_EQ(refused.error().Message(),
              "the library's lock file was replaced while another running Hollvane may still be changing the "
              "library: close every other Hollvane, then try again");
    EXPECT_EQ(Text("SELECT identity FROM library_lock_identity"), before);
  }
  // Killed with its scope open: the token stays in the row, nobody holds the
  // old file, and the next scope takes the new one over.
  std::filesystem::remove(path_ + ".library-lock");
  EXPECT_FALSE(Open().close());  // binds to a fresh lock file once more
  const std::string bound = Text("SELECT identity FROM library_lock_identity");
  ScopeHolderChild killed(path_, true);
  ASSERT_TRUE(killed.holding());
  EXPECT_NE(Text("SELECT ifnull(token, '-') FROM library_write_scope"), "-");
  ReplaceLockFile(path_);
  LibraryWriteScope scope = Open({2});
  EXPECT_FALSE(lib_->Insert(scope.ctx, 2));
  EXPECT_FALSE(scope.close());
  EXPECT_NE(Text("SELECT identity FROM library_lock_identity"), bound);
}

// A chmod or new times on the lock file change its change time only; the
// same file must keep admitting scopes.
TEST_F(LibraryWriteUseCaseTest, LockFileMetadataChangeKeepsScopesWorking) {
  EXPECT_FALSE(Open().close());
  const std::string lock_path = path_ + ".library-lock";
  ASSERT_EQ(::chmod(lock_path.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(lock_path.c_str(), 0600), 0);
  LibraryWriteScope scope = Open({1});
  EXPECT_FALSE(lib_->Insert(scope.ctx, 1));
  EXPECT_FALSE(scope.close());
}

TEST_F(LibraryWriteUseCaseTest, OneScopeAtATimeAcrossThreads) {
  LibraryWriteScope first = Open();
  auto [short_ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(50));
  auto waited = lib_->scopes->Execute(short_ctx, {}, "");
  cancel();
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(errors::Is(waited.error(), context_errors::ErrDeadlineExceeded));

  std::atomic<bool> closed{false};
  std::thread second([&] {
    auto scope = lib_->scopes->Execute(Context(), {}, "");
    EXPECT_TRUE(closed.load());
    ASSERT_TRUE(scope.ok());
    EXPECT_FALSE(scope.value().close());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  closed = true;
  EXPECT_FALSE(first.close());
  second.join();
}

TEST_F(LibraryWriteUseCaseTest, CloseWaitsForAdmittedTransactions) {
  LibraryWriteScope scope = Open();
  std::atomic<bool> released{false};
  std::atomic<bool> inside{false};
  std::thread writer([&] {
    Error err = lib_->checked->Transaction(scope.ctx, [&](adapters::IDbTransaction& tx) {
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Error e = tx.Execute(scope.ctx, hollvane::testing::kGuardedLibraryInsert, {int64_t{1}});
      released = true;  // set just before the connection is given back
      return e;
    });
    EXPECT_FALSE(err);
  });
  while (!inside) std::this_thread::yield();
  EXPECT_FALSE(scope.close());
  EXPECT_TRUE(released.load());
  writer.join();
  EXPECT_EQ(Int(hollvane::testing::kGuardedLibraryCount), 1);
}

// Two processes on one database file: while one holds a scope the other's
// open waits; once it closes, the other opens and the generation has grown.
TEST_F(LibraryWriteUseCaseTest, OneScopeAtATimeAcrossProcesses) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int code = 1;
    {
      Library child(path_);
      if (child.db) {
        auto scope = child.scopes->Execute(Context(), {1}, "");
        if (scope.ok() && !child.Insert(scope.value().ctx, 1)) {
          char c = 'r';
          (void)!write(ready[1], &c, 1);
          (void)!read(go[0], &c, 1);
          code = scope.value().close() ? 3 : 0;
        } else {
          code = 2;
        }
      }
    }
    _exit(code);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);

  auto [short_ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(100));
  auto refused = lib_->scopes->Execute(short_ctx, {}, "");
  cancel();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(errors::Is(refused.error(), context_errors::ErrDeadlineExceeded));

  ASSERT_EQ(write(go[1], "g", 1), 1);
  auto scope = lib_->scopes->Execute(Context(), {}, "");
  ASSERT_TRUE(scope.ok());
  EXPECT_EQ(Int("SELECT generation FROM library_write_scope"), 2);
  EXPECT_FALSE(lib_->Insert(scope.value().ctx, 2));
  EXPECT_FALSE(scope.value().close());
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Int(hollvane::testing::kGuardedLibraryCount), 2);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

}  // namespace
}  // namespace hollvane::usecases
