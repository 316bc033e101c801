// SqliteAdapter: the database adapter over the archive's SQLite file, and the
// database write lock that owns the right to change the library.
//
// Thread safety: every operation may be called from any thread. The adapter
// is built once per process and closed once at shutdown; twins made with
// WithWriteCheck share its connection and never close it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/adapters/db/db_health.h"
#include "core/data/adapters/db/sql_db_adapter.h"
#include "core/data/models/library_write.h"

namespace hollvane::adapters {

using ReleaseFunc = std::function<void()>;

// A held write lock: give it back with Release, exactly once (later calls do
// nothing). Ownership.Validate tells at any time whether it still holds on
// the same files.
struct DbWriteLockHold {
  ReleaseFunc Release;
  models::FileLockOwnership Ownership;
};

// One holder at a time, across the threads of this process and across
// processes on the same database, may change the library: an in-process
// one-slot lock plus an advisory lock on the lock file beside the database
// (its path followed by ".library-lock", mode 0600, never written), both
// checked against the database file that was opened.
//
// Lock and LockOwned may be called from any thread; they wait while another
// holder has the lock, until ctx ends (then its error, with nothing held).
// A failure frees exactly what was taken.
class IDbWriteLock {
 public:
  virtual ~IDbWriteLock() = default;
  [[nodiscard]] virtual Result<ReleaseFunc> Lock(const Context& ctx) = 0;
  [[nodiscard]] virtual Result<DbWriteLockHold> LockOwned(const Context& ctx) = 0;
};

// The lock file of the write lock of the database at `path`.
std::string DbWriteLockPath(const std::string& path);

// The data source name for a database path: "file:" + path + "?" + the
// connection pragmas; ":memory:" gives "file::memory:?" + pragmas (no WAL).
std::string SqliteDsn(const std::string& path);

class SqliteAdapter final : public SQLDBAdapter {
 public:
  // Use NewSqliteAdapter.
  SqliteAdapter(std::shared_ptr<sqlite::SqlitePool> pool, std::string dsn, std::string path,
                std::unique_ptr<IDbWriteLock> write_lock, std::shared_ptr<ILoggerAdapter> log);

  // The canonical database path, or ":memory:".
  const std::string& Path() const { return path_; }
  IDbWriteLock& WriteLock() const { return *write_lock_; }
  // Whether the database may be written; shared by every connection of it
  // (the migrations' own among them, see Config).
  DatabaseHealth& Health() const { return *pool()->config().health; }
  // How the adapter opens its connections; another connection opened with
  // it (the migrations') reports damage to the same Health.
  const sqlite::ConnectionConfig& Config() const { return pool()->config(); }
  // Stops the health check (when one runs) and closes the connection.
  Error Close() override;

  // The adapter's own connection, reserved until the lease ends. Only for
  // work that must run on this exact connection (an in-memory database has
  // no other); everything else goes through IDbAdapter.
  Result<sqlite::SqlitePool::Lease> ReserveConnection(const Context& ctx) const {
    return pool()->Acquire(ctx);
  }

 private:
  const std::string path_;
  const std::unique_ptr<IDbWriteLock> write_lock_;
};

// Opens the database at `path` (":memory:" for an in-memory one): the file is
// created when it does not exist (also when its folder is reached through a
// symbolic link); an existing file is never truncated or replaced, and one
// that is not a writable SQLite database is refused. Every failure is logged
// and gives null; the caller ends the run.
//
// With `check` (the program's own database; see DatabaseHealth), an
// existing file is checked before anything writes to it: a -wal left
// beside it at once, before the first connection opens; otherwise the
// background check starts, and writes wait for its quick verdict. Its
// connections stamp every -wal they start. A file found damaged this way,
// or one that looks like a library database but cannot be read as one,
// still gives an adapter, with the damage in Health(): its files are then
// sealed and every operation fails with the damage.
std::shared_ptr<SqliteAdapter> NewSqliteAdapter(const Context& ctx, const std::string& path,
                                                std::shared_ptr<ILoggerAdapter> log, std::shared_ptr<IFsAdapter> fs,
                                                bool check = false);

}  // namespace hollvane::adapters
