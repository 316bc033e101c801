/*
 * Runs the start-up's migration step, a whole first start and the account-publish reconciliation
 * against real database files in temporary directories. Contention for the library lock comes from
 * a separate process that holds it, started at a chosen moment: as this process releases the lock,
 * before a migration, or just before the database is opened. The migration tests then compare the
 * error with the recorded "version,dirty" row, so they notice both a wrong answer and an unwanted
 * change to the schema. The reconciliation test needs no rival: it plants an unfinished publish
 * note and reads back which handle survives.
 */
#include "services/desktop/app/startup_services.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/app/migrations/source.h"
#include "core/data/repositories/library_access_repository.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "services/desktop/app/container.h"
#include "testing/account_fixtures.h"
#include "testing/app_container.h"
#include "testing/db_fixtures.h"
#include "testing/fs_forwarding_adapter.h"
#include "testing/temp_dir.h"

namespace hollvane::app {
namespace {

// Hands the library lock to another instance the moment this process first
// gives it back: a second instance that starts right then.
class StartupHandOverFs final : public testing::ForwardingFsAdapter {
 public:
  explicit StartupHandOverFs(std::string db_path) : db_path_(std::move(db_path)) {}

  // Counts the locks that were really obtained and swaps each one's Unlock for a wrapper. A failed
  // attempt is passed through uncounted.
  Result<adapters::FileLock> LockFile(const Context& ctx, const std::string& path) override {
    Result<adapters::FileLock> lock = ForwardingFsAdapter::LockFile(ctx, path);
    if (!lock.ok()) return lock;
    ++locks_;
    // The original Unlock is copied into the closure before the member is overwritten; calling
    // lock->Unlock from inside would call the wrapper itself. The closure also keeps a plain
    // pointer to this adapter, so the adapter must outlive every lock it gave out.
    lock->Unlock = [this, unlock = lock->Unlock] {
      // The real release comes first, because the other process can take the lock only once it is
      // free.
      unlock();
      if (!other_) other_ = std::make_unique<testing::DbLockHolderProcess>(db_path_);
    };
    return lock;
  }

  int locks() const { return locks_; }
  testing::DbLockHolderProcess* other() const { return other_.get(); }

 private:
  const std::string db_path_;
  int locks_ = 0;
  // Null until the first release; later releases find it set and start no second process.
  std::unique_ptr<testing::DbLockHolderProcess> other_;
};

// Gives the schema state as one string, such as "12,0" for version 12 and not dirty. If the query
// fails, the expectation reports it.
std::string StartupSchemaRow(adapters::IDbAdapter& db) {
  std::string row;
  EXPECT_FALSE(db.Row(Context(), "SELECT version || ',' || dirty FROM schema_migrations", {}, {&row}));
  return row;
}

// Takes the last embedded migration as the newest, and gives 0 when the list cannot be loaded or
// is empty.
uint64_t StartupLastVersion() {
  auto all = migrations::EmbeddedMigrations();
  return all.ok() && !all->empty() ? all->back().version : 0;
}

TEST(MigrateUnlessHeldTest, HoldsTheLockOnceAcrossTheCheckAndTheRun) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "hollvane.db").string();
  testing::DbTestLog log;
  auto fs = std::make_shared<StartupHandOverFs>(path);
  auto db = adapters::NewSqliteAdapter(Context(), path, log.logger(), fs);
  ASSERT_NE(db, nullptr);

  Error err = MigrateUnlessHeld(*db, *log);
  EXPECT_FALSE(err) << err.Message();
  // The adapter was opened over the same file system object, so the count covers the opening as
  // well as the migrations. A check and a run under separate locks would make it 2, with the other
  // instance let in between them.
  EXPECT_EQ(fs->locks(), 1) << "the lock was given back between the check and the run";
  EXPECT_EQ(StartupSchemaRow(*db), std::to_string(StartupLastVersion()) + ",0");
  ASSERT_NE(fs->other(), nullptr);
  EXPECT_TRUE(fs->other()->holding()) << "the other instance gets the lock once the migrations are done";
  fs->other()->Release();
  EXPECT_FALSE(db->Close());
}

// Writes the recorded schema version straight into a migrated database.
void StartupSetVersion(const std::string& path, uint64_t version) {
  // A connection of its own goes around the adapter and its migrations. The update touches only
  // the version, so the dirty mark stays as the finished run left it.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  const std::string sql = "UPDATE schema_migrations SET version = " + std::to_string(version);
  EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
}

TEST(MigrateUnlessHeldTest, WhileAnotherInstanceHoldsTheLibraryOnlyTheCurrentSchemaIsUsed) {
  const uint64_t last = StartupLastVersion();
  struct Case {
    const char* name;
    uint64_t version;
    std::string err;  // after "migrate <path>: "; empty: the run goes on
  };
  // If the newest version were 12, the rows would record 12, 13 and 11. Only the first may go on
  // without the lock; a newer schema is refused with its own message, not as a library in use.
  const Case cases[] = {
      {"current", last, ""},
      {"newer", last + 1,
       "schema version " + std::to_string(last + 1) + " is newer than this hollvane knows (" + std::to_string(last) +
           "): " + migrations::ErrSchemaNewer.Message()},
      {"outdated", last - 1, "the library is in use by another running Hollvane: close it, then try again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = (dir.path() / "hollvane.db").string();
    testing::DbTestLog log;
    {
      // A full migration first gives a real schema at the newest version. This adapter is closed
      // before the version is rewritten, and a fresh one is opened afterwards.
      auto db = adapters::NewSqliteAdapter(Context(), path, log.logger(), adapters::NewFsAdapter());
      ASSERT_NE(db, nullptr);
      ASSERT_FALSE(migrations::Run(*db, *log));
      ASSERT_FALSE(db->Close());
    }
    StartupSetVersion(path, c.version);
    auto db = adapters::NewSqliteAdapter(Context(), path, log.logger(), adapters::NewFsAdapter());
    ASSERT_NE(db, nullptr);
    // The rival takes the lock only after this adapter is open, so the migration step is what
    // meets it.
    testing::DbLockHolderProcess other(path);
    ASSERT_TRUE(other.holding());
    Error err = MigrateUnlessHeld(*db, *log);
    other.Release();
    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_TRUE(log.Find("migrations skipped: the library is in use by another running instance"));
    } else {
      EXPECT_EQ(err.Message(), "migrate " + db->Path() + ": " + c.err);
    }
    // Skipped or refused, the step must leave the row as it was set: no case may raise the version
    // or leave a dirty mark.
    EXPECT_EQ(StartupSchemaRow(*db), std::to_string(c.version) + ",0");
    EXPECT_FALSE(db->Close());
  }
}

// The real start's container, with another copy of the program starting on
// the same library just before this one opens it: the other one makes the
// database and holds the write lock for its migrations, after this start
// found no file there.
class StartupRacedContainer final : public IStartupContainer {
 public:
  StartupRacedContainer(std::unique_ptr<IStartupContainer> real, std::function<void()> other_starts)
      : real_(std::move(real)), other_starts_(std::move(other_starts)) {}
  void BuildLogger() override { real_->BuildLogger(); }
  std::shared_ptr<IStartupDatabase> BuildDB() override {
    // The order makes the race: the file appears after the start began but before the real
    // container opens it.
    other_starts_();
    return real_->BuildDB();
  }
  std::shared_ptr<IStartupUpdateInstall> BuildAppUpdateInstallUseCase() override {
    return real_->BuildAppUpdateInstallUseCase();
  }
  std::shared_ptr<IStartupClosable> BuildLibraryAccessReadUseCase() override {
    return real_->BuildLibraryAccessReadUseCase();
  }
  std::shared_ptr<IStartupClosable> BuildAccountOperationUseCase() override {
    return real_->BuildAccountOperationUseCase();
  }
  void CloseDiagnostics() override { real_->CloseDiagnostics(); }

 private:
  std::unique_ptr<IStartupContainer> real_;
  std::function<void()> other_starts_;
};

// Two first starts at once: the one that comes second to the write lock
// says the other is starting, and takes nothing of the other's library
// away, though it found no database when it began; the other then sets up
// its library whole.
TEST(TwoFirstStarts, TheSecondSaysTheFirstIsStartingAndLeavesItsFiles) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "hollvane.db").string();
  testing::DbTestLog log;
  StartupServices services = DefaultStartupServices(testing::TestContainerSettings(log));
  std::unique_ptr<testing::DbLockHolderProcess> first;
  struct stat made {};
  // The original factory is copied into the closure before the member is replaced, so the wrapper
  // can still call it. The inner closure runs after this call has returned, in BuildDB, and
  // therefore holds its own copy of db_path.
  services.NewContainer = [&, real = services.NewContainer](const Context& ctx, const std::string& db_path) {
    return std::make_unique<StartupRacedContainer>(real(ctx, db_path), [&, db_path] {
      // A failed assertion here leaves only this closure, not the test; the later check that first
      // is set catches that.
      ASSERT_FALSE(std::filesystem::exists(db_path)) << "not a first start";
      first = std::make_unique<testing::DbLockHolderProcess>(db_path);
      ASSERT_EQ(::stat(db_path.c_str(), &made), 0);
    });
  };
  // Replaces the real window: reaching it means the refused start went on, which fails the test.
  services.RunWindow = [](const Options&) -> Error {
    ADD_FAILURE() << "the window opened";
    return Error();
  };
  RunIO io;
  io.args = {"-db", path};
  std::ostringstream out, err;
  io.out = &out;
  io.err = &err;
  EXPECT_EQ(Main(io, CurrentBuildStamp(), services), 1);
  EXPECT_EQ(err.str(), migrations::AnotherInstanceStarting(path).Message() + "\n");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->holding());
  struct stat now {};
  ASSERT_EQ(::stat(path.c_str(), &now), 0) << "the other start's database was removed";
  // A database deleted and made again would still exist at this path, so the inode number is
  // compared with the one recorded when the first start made the file.
  EXPECT_EQ(now.st_ino, made.st_ino);
  first->Release();

  // With the lock free, the same file must migrate to the newest version with dirty 0, which shows
  // that the refused start left nothing half done in it.
  auto db = adapters::NewSqliteAdapter(Context(), path, log.logger(), adapters::NewFsAdapter());
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(MigrateUnlessHeld(*db, *log));
  EXPECT_EQ(StartupSchemaRow(*db), std::to_string(StartupLastVersion()) + ",0");
  EXPECT_FALSE(db->Close());
}

// The library holds account 7's keys in both cases. A note for account 7 is finished, so its
// handle replaces the stored one; a note for account 8 is dropped and the stored handle stays.
TEST(ReconcileAccountPublish, AnInterruptedPublishKeepsItsHandleOnlyForTheLibrarysOwnAccount) {
  const struct {
    const char* name;
    int64_t noted_account;
    std::string want_handle;
  } cases[] = {{"the library holds the noted account's keys", 7, "ann.lee"},
               {"the library holds another account's keys", 8, "bob.ray"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::DbTestLog log;
    testing::MigratedContainer m = testing::NewMigratedContainer(dir.path() / "lib.db", log);
    ASSERT_NE(m.db, nullptr);
    repositories::LibraryAccessRepository access(m.db);
    ASSERT_TRUE(access.Replace(Context(), 1, testing::ProtectedKeySet(7)).ok());
    auto state = m.container->BuildAppStateRepository();
    // The stored handle differs from the noted one, so the result tells a finished publish from a
    // dropped one.
    ASSERT_FALSE(state->Set(Context(), usecases::kAccountNativeHandleKey, "bob.ray"));
    ASSERT_FALSE(state->Set(Context(), usecases::kAccountPublishingKey,
                            R"({"account_id":)" + std::to_string(c.noted_account) + R"(,"handle":"ann.lee"})"));

    ReconcileAccountPublish(*m.container);
    EXPECT_EQ(state->Get(Context(), usecases::kAccountNativeHandleKey)->value, c.want_handle);
    // The note is emptied in both cases, so the next start does not take it up again.
    EXPECT_EQ(state->Get(Context(), usecases::kAccountPublishingKey)->value, "") << "the note is gone";
    EXPECT_FALSE(m.db->Close());
  }
}

}  // namespace
}  // namespace hollvane::app
