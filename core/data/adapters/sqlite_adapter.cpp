#include "core/data/adapters/sqlite_adapter.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace hollvane::adapters {
namespace {

constexpr const char* kMemory = ":memory:";
// A file database's idle connection is closed after this long (and opened
// again, with its pragmas, on the next use); an in-memory one never is.
constexpr std::chrono::minutes kIdleLimit{5};

// A lock with one slot, private to one database: the in-process half of the
// write lock.
class SlotLock {
 public:
  Result<ReleaseFunc> Lock(const Context& ctx) {
    Context::Registration wake = ctx.OnCancel([this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu_);
    while (held_) {
      if (Error e = ctx.Err()) return e;
      if (auto deadline = ctx.Deadline()) {
        cv_.wait_until(lock, *deadline);
      } else {
        cv_.wait(lock);
      }
    }
    if (Error e = ctx.Err()) return e;
    held_ = true;
    return ReleaseFunc([this] {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = false;
      cv_.notify_all();
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;  // guarded by mu_
};

class SqliteWriteLock final : public IDbWriteLock {
 public:
  SqliteWriteLock(std::string path, FileRecheck validate)
      : path_(std::move(path)), validate_(std::move(validate)) {}

  Result<ReleaseFunc> Lock(const Context& ctx) override {
    HV_ASSIGN_OR_RETURN(ReleaseFunc release_local, local_.Lock(ctx));
    if (validate_) {
      // The database file was replaced or removed since it was opened.
      if (Error err = validate_()) {
        release_local();
        return err;
      }
    }
    return release_local;
  }

 private:
  SlotLock local_;
  const std::string path_;
  const FileRecheck validate_;  // empty for an in-memory database
};

}  // namespace

std::string SqliteDsn(const std::string& path) {
  std::string query = "_pragma=busy_timeout(5000)&_pragma=foreign_keys(1)&_pragma=synchronous(FULL)";
  if (path == kMemory) return "file::memory:?" + query;
  return "file:" + path + "?" + query + "&_pragma=journal_mode(WAL)";
}

SqliteAdapter::SqliteAdapter(std::shared_ptr<sqlite::SqlitePool> pool, std::string dsn, std::string path,
                             std::unique_ptr<IDbWriteLock> write_lock)
    : SQLDBAdapter(std::move(pool), std::move(dsn), kTimeout, WriteCheck(), true),
      path_(std::move(path)),
      write_lock_(std::move(write_lock)) {}

std::shared_ptr<SqliteAdapter> NewSqliteAdapter(const Context& ctx, const std::string& given_path,
                                                IDbLog& log, IDbFiles& fs) {
  std::string path = given_path;
  const bool memory = path == kMemory;
  if (!memory) {
    auto canonical = fs.CanonicalFile(path);
    if (!canonical.ok()) {
      log.Error("canonical database path", canonical.error().Message());
      return nullptr;
    }
    path = std::move(canonical).value();
    if (auto target = fs.CheckLockTarget(path); !target.ok()) {
      log.Error("database write ownership", target.error().Message());
      return nullptr;
    }
  }

  log.Info("Connecting to SQLite", nlohmann::json::array({path}));
  const std::string dsn = SqliteDsn(path);
  auto config = sqlite::ParseDsn(dsn);
  if (!config.ok()) {
    log.Error("failed to open sqlite", config.error().Message());
    return nullptr;
  }
  auto pool = std::make_shared<sqlite::SqlitePool>(
      std::move(config).value(),
      memory ? std::chrono::steady_clock::duration::zero() : std::chrono::steady_clock::duration(kIdleLimit));

  // Opening the first connection creates a missing file and proves that an
  // existing one is a writable database.
  if (auto ping = pool->Acquire(ctx); !ping.ok()) {
    log.Error("failed to ping sqlite", ping.error().Message());
    (void)pool->Close();  // nothing to report beyond the ping's error
    return nullptr;
  }

  FileRecheck validate;
  if (!memory) {
    auto target = fs.CheckLockTarget(path);
    Error err = target.ok() ? Error() : target.error();
    if (!err && !*target) err = errors::New("opened database no longer exists");
    if (err) {
      log.Error("opened database identity", err.Message());
      (void)pool->Close();
      return nullptr;
    }
    validate = std::move(target).value();
  }
  auto lock = std::make_unique<SqliteWriteLock>(path, std::move(validate));
  return std::make_shared<SqliteAdapter>(std::move(pool), dsn, path, std::move(lock));
}

}  // namespace hollvane::adapters
