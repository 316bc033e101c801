#include "core/data/adapters/db/sqlite_adapter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace hollvane::adapters {
namespace {

constexpr const char* kMemory = ":memory:";
constexpr const char* kLockSuffix = ".library-lock";
// A file database's idle connection is closed after this long (and opened
// again, with its pragmas, on the next use); an in-memory one never is.
constexpr std::chrono::minutes kIdleLimit{5};

// Whether the file at `path` looks like a library database that the engine
// cannot read (so is damaged), rather than some other file: it begins with
// the engine's header text, or its header was overwritten with zeros.
bool LooksLikeDatabase(const std::string& path) {
  static constexpr char kMagic[] = "SQLite format 3";  // with its NUL, 16 bytes
  constexpr size_t kHeader = 100;
  constexpr off_t kSmallestPage = 512;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  char head[kHeader] = {};
  const bool read = ::fstat(fd, &st) == 0 && ::pread(fd, head, kHeader, 0) == static_cast<ssize_t>(kHeader);
  ::close(fd);
  if (!read) return false;
  if (std::memcmp(head, kMagic, sizeof kMagic) == 0) return true;
  return st.st_size >= kSmallestPage && std::all_of(head, head + kHeader, [](char c) { return c == 0; });
}

// Runs fn on the first call only.
ReleaseFunc Once(ReleaseFunc fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, fn = std::move(fn)] {
    if (!done->exchange(true)) fn();
  };
}

class SqliteWriteLock final : public IDbWriteLock {
 public:
  SqliteWriteLock(std::shared_ptr<IAsyncAdapter> local, std::shared_ptr<IFsAdapter> disk, std::string path,
                  RecheckFunc validate)
      : local_(std::move(local)), disk_(std::move(disk)), path_(std::move(path)), validate_(std::move(validate)) {}

  Result<ReleaseFunc> Lock(const Context& ctx) override {
    HV_ASSIGN_OR_RETURN(DbWriteLockHold hold, LockOwned(ctx));
    return hold.Release;
  }

  Result<DbWriteLockHold> LockOwned(const Context& ctx) override {
    HV_ASSIGN_OR_RETURN(UnlockFunc unlock_local, local_->Lock(ctx));
    if (!validate_) {  // in memory: nothing on disk to lock or check
      return DbWriteLockHold{Once(unlock_local), {"memory", [] { return Error(); }}};
    }
    // The database file was replaced or removed since it was opened.
    if (Error err = validate_()) {
      unlock_local();
      return err;
    }
    auto file = disk_->LockFile(ctx, DbWriteLockPath(path_));
    if (!file.ok()) {
      unlock_local();
      return file.error();
    }
    FileLock lock = std::move(file).value();
    auto free_both = [unlock_file = lock.Unlock, unlock_local] {
      unlock_file();
      unlock_local();
    };
    Error err = disk_->CheckLockTarget(path_).error();
    if (!err) err = validate_();
    if (err) {
      free_both();
      return err;
    }
    models::FileLockOwnership ownership{
        lock.Ownership.Identity, [validate = validate_, file_validate = lock.Ownership.Validate]() -> Error {
          HV_RETURN_IF_ERROR(validate());
          return file_validate();
        }};
    return DbWriteLockHold{Once(free_both), std::move(ownership)};
  }

 private:
  const std::shared_ptr<IAsyncAdapter> local_;
  const std::shared_ptr<IFsAdapter> disk_;
  const std::string path_;
  const RecheckFunc validate_;  // empty for an in-memory database
};

}  // namespace

std::string DbWriteLockPath(const std::string& path) { return path + kLockSuffix; }

std::string SqliteDsn(const std::string& path) {
  std::string query = "_pragma=busy_timeout(5000)&_pragma=foreign_keys(1)&_pragma=synchronous(FULL)";
  if (path == kMemory) return "file::memory:?" + query;
  return "file:" + path + "?" + query + "&_pragma=journal_mode(WAL)";
}

SqliteAdapter::SqliteAdapter(std::shared_ptr<sqlite::SqlitePool> pool, std::string dsn, std::string path,
                             std::unique_ptr<IDbWriteLock> write_lock, std::shared_ptr<ILoggerAdapter> log)
    : SQLDBAdapter(std::move(pool), std::move(dsn), kTimeout, WriteCheck(), true, std::move(log)),
      path_(std::move(path)),
      write_lock_(std::move(write_lock)) {}

Error SqliteAdapter::Close() {
  // A check cut short leaves the database unverified: its -wal stays.
  Health().Stop();
  return SQLDBAdapter::Close();
}

std::shared_ptr<SqliteAdapter> NewSqliteAdapter(const Context& ctx, const std::string& given_path,
                                                std::shared_ptr<ILoggerAdapter> log, std::shared_ptr<IFsAdapter> fs,
                                                bool check) {
  std::string path = given_path;
  const bool memory = path == kMemory;
  if (!memory) {
    auto canonical = fs->CanonicalFile(path);
    if (!canonical.ok()) {
      log->Error("canonical database path", canonical.error());
      return nullptr;
    }
    path = std::move(canonical).value();
    if (auto target = fs->CheckLockTarget(path); !target.ok()) {
      log->Error("database write ownership", target.error());
      return nullptr;
    }
  }

  log->Info("Connecting to SQLite", std::vector<std::string>{path});
  const std::string dsn = SqliteDsn(path);
  auto config = sqlite::ParseDsn(dsn);
  if (!config.ok()) {
    log->Error("failed to open sqlite", config.error());
    return nullptr;
  }
  auto health = std::make_shared<DatabaseHealth>(path, log, /*guarded=*/check && !memory);
  config->health = health;
  // Only a file that was there before can hold damage; one made now is empty.
  const bool existed = !memory && fs->Exists(path);
  auto pool = std::make_shared<sqlite::SqlitePool>(
      std::move(config).value(),
      memory ? std::chrono::steady_clock::duration::zero() : std::chrono::steady_clock::duration(kIdleLimit));

  // Before the first connection: it would apply a -wal left beside the
  // file, and switch a file in rollback-journal mode to write-ahead logging.
  if (check && existed && !health->CheckLeftoverWal()) health->StartCheck();
  // Opening the first connection creates a missing file and proves that an
  // existing one is a writable database. Sealed files are not opened: the
  // adapter is still made, for the window to say what is wrong.
  if (!health->Sealed()) {
    if (auto ping = pool->Acquire(ctx); !ping.ok()) {
      // The check's connection goes first: reading the file's first bytes
      // here closes a descriptor of it, which drops the locks the process
      // holds on the file.
      if (check) health->Stop();
      if (!(check && existed && IsDamage(ping.error()) && LooksLikeDatabase(path))) {
        log->Error("failed to ping sqlite", ping.error());
        (void)pool->Close();  // nothing to report beyond the ping's error
        return nullptr;
      }
      health->Unreadable(ping.error());
    }
  }

  RecheckFunc validate;
  if (!memory) {
    auto target = fs->CheckLockTarget(path);
    Error err = target.ok() ? Error() : target.error();
    if (!err && !*target) err = errors::New("opened database no longer exists");
    if (err) {
      log->Error("opened database identity", err);
      (void)pool->Close();
      return nullptr;
    }
    validate = std::move(target).value();
  }
  auto lock = std::make_unique<SqliteWriteLock>(NewAsyncAdapter(), fs, path, std::move(validate));
  return std::make_shared<SqliteAdapter>(std::move(pool), dsn, path, std::move(lock), std::move(log));
}

}  // namespace hollvane::adapters
