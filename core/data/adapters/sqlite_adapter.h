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

#include "core/data/adapters/db_open_deps.h"
#include "core/data/adapters/sql_db_adapter.h"

namespace hollvane::adapters {

using ReleaseFunc = std::function<void()>;

// One holder at a time may change the library. Lock waits while another
// holder has it, until ctx ends (then its error). The holder calls the
// release function exactly once.
class IDbWriteLock {
 public:
  virtual ~IDbWriteLock() = default;
  [[nodiscard]] virtual Result<ReleaseFunc> Lock(const Context& ctx) = 0;
};

// The data source name for a database path: "file:" + path + "?" + the
// connection pragmas; ":memory:" gives "file::memory:?" + pragmas (no WAL).
std::string SqliteDsn(const std::string& path);

class SqliteAdapter final : public SQLDBAdapter {
 public:
  // Use NewSqliteAdapter.
  SqliteAdapter(std::shared_ptr<sqlite::SqlitePool> pool, std::string dsn, std::string path,
                std::unique_ptr<IDbWriteLock> write_lock);

  // The canonical database path, or ":memory:".
  const std::string& Path() const { return path_; }
  IDbWriteLock& WriteLock() const { return *write_lock_; }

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
// created when it does not exist; an existing file is never truncated or
// replaced. Every failure is logged and gives null; the caller ends the run.
std::shared_ptr<SqliteAdapter> NewSqliteAdapter(const Context& ctx, const std::string& path,
                                                IDbLog& log, IDbFiles& fs);

}  // namespace hollvane::adapters
