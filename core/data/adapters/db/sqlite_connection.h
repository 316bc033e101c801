// One SQLite connection with its prepared-statement cache, and the one-slot
// pool that hands it out. Internal to the database adapters.
//
// Thread safety: a SqliteConnection is used by one thread at a time, the
// holder of the pool's lease. SqlitePool is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace hollvane::adapters {
class DatabaseHealth;
}  // namespace hollvane::adapters

namespace hollvane::adapters::sqlite {

// Where and how connections are opened: the file (or ":memory:") and the
// pragmas every new connection applies, in order ("busy_timeout(5000)" form).
struct ConnectionConfig {
  std::string path;
  std::vector<std::string> pragmas;
  // Told of every damage a connection's statement meets; a connection
  // closed while it is not verified keeps the -wal as it is. May be null.
  std::shared_ptr<DatabaseHealth> health{};
  bool memory() const { return path == ":memory:"; }
};

// A "file:" URI for an absolute path; every byte outside the unreserved set
// is percent-encoded, so no character of the name acts as URI syntax.
std::string FileUri(const std::string& path);

// Splits a DSN of the form "file:<path>?_pragma=a(1)&_pragma=b(2)" (or
// "file::memory:?...") into its parts. The path is taken literally: no URI
// decoding, so no character of a file name can change what is opened.
Result<ConnectionConfig> ParseDsn(std::string_view dsn);

class SqliteConnection;

// A cached prepared statement, reset (and its bindings cleared) when the
// lease ends. Valid while its connection lives.
class StmtLease {
 public:
  StmtLease() = default;
  explicit StmtLease(sqlite3_stmt* stmt) : stmt_(stmt) {}
  StmtLease(StmtLease&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  StmtLease& operator=(StmtLease&& o) noexcept;
  StmtLease(const StmtLease&) = delete;
  StmtLease& operator=(const StmtLease&) = delete;
  ~StmtLease() { Reset(); }

  sqlite3_stmt* get() const { return stmt_; }
  void Reset();

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// While alive, a running statement of `conn` is interrupted as soon as one of
// the given contexts ends (polled from SQLite's progress handler).
class ActiveContexts {
 public:
  ActiveContexts(SqliteConnection& conn, const Context* a, const Context* b = nullptr);
  ~ActiveContexts();
  ActiveContexts(const ActiveContexts&) = delete;
  ActiveContexts& operator=(const ActiveContexts&) = delete;

 private:
  SqliteConnection& conn_;
  const Context* saved_[2];
};

class SqliteConnection {
 public:
  // Opens an existing file read-write, creating it only when nothing exists
  // at the path, then applies the pragmas ("journal_mode" only once the
  // health allows writes). A file that opens read-only, is not a database,
  // or stays locked past the busy time-out is an error and is left as it
  // was; sealed files (DatabaseHealth::Sealed) are not opened at all.
  static Result<std::unique_ptr<SqliteConnection>> Open(const ConnectionConfig& config,
                                                        bool allow_create);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* handle() const { return db_; }

  // A prepared statement for `sql` from the cache (prepared on first use).
  // `sql` must hold exactly one statement.
  Result<StmtLease> Prepare(std::string_view sql);
  // Binds args to every placeholder; a count that differs is an error.
  // `copy` must be set when the statement outlives the argument values.
  Error Bind(sqlite3_stmt* stmt, DbArgs args, bool copy);
  // One sqlite3_step: true for a row, false when done.
  Result<bool> Step(sqlite3_stmt* stmt);
  // Reads the current row into dest.
  Error Scan(sqlite3_stmt* stmt, DbDests dest);

  // Runs every statement of `sql` in turn (arguments consumed in order),
  // discarding rows.
  Error Exec(std::string_view sql, DbArgs args);
  // Runs a statement that takes no arguments (BEGIN, COMMIT, ...).
  Error ExecSimple(const char* sql);
  // The first row of a one-statement query; false when there is none.
  Result<bool> QueryRow(std::string_view sql, DbArgs args, DbDests dest);

  bool InTransaction() const;
  // The error for a failed result code: the ended context's error for an
  // interrupt caused by one, else the engine's error.
  Error ErrorFor(int rc) const;

 private:
  friend class ActiveContexts;
  // `wal_path`: the -wal to stamp after each commit (see library_stamp.h);
  // empty for none.
  SqliteConnection(sqlite3* db, std::shared_ptr<DatabaseHealth> health, std::string wal_path);
  static int OnProgress(void* self);
  static int OnWalCommit(void* self, sqlite3* db, const char* name, int frames);
  // Stamps the -wal when the engine has started it afresh since the last
  // stamp this connection saw.
  void StampWal();
  Error ExecOne(std::string_view sql, DbArgs args);

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  sqlite3* db_ = nullptr;
  const std::shared_ptr<DatabaseHealth> health_;  // may be null
  const std::string wal_path_;                    // empty: nothing is stamped
  std::string stamped_salts_;                     // the -wal last seen stamped
  bool stamping_ = false;
  std::unordered_map<std::string, sqlite3_stmt*, StringHash, std::equal_to<>> cache_;
  const Context* active_[2] = {nullptr, nullptr};
};

// The one connection of a database, handed to one holder at a time. A file
// database's connection is closed after `idle_limit` without use and opened
// again (with its pragmas) on the next request; an in-memory one is kept.
class SqlitePool {
 public:
  class Lease;

  SqlitePool(ConnectionConfig config, std::chrono::steady_clock::duration idle_limit);
  ~SqlitePool();

  const ConnectionConfig& config() const { return config_; }

  // Waits until the connection is free or ctx ends (its error). Opens the
  // connection when there is none. ErrDatabaseClosed after Close.
  Result<Lease> Acquire(const Context& ctx);
  // Waits for the connection, then closes it for good.
  Error Close();

 private:
  // Takes the slot (busy_) without touching the connection.
  Error WaitForSlot(const Context& ctx);
  void Release();

  const ConnectionConfig config_;
  const std::chrono::steady_clock::duration idle_limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;     // guarded by mu_
  bool closed_ = false;   // guarded by mu_
  std::chrono::steady_clock::time_point last_used_;  // guarded by mu_
  // Touched only by the lease holder.
  std::unique_ptr<SqliteConnection> conn_;
  bool opened_once_ = false;
};

// The right to use the pool's connection until destroyed.
class SqlitePool::Lease {
 public:
  Lease() = default;
  Lease(Lease&& o) noexcept : pool_(o.pool_) { o.pool_ = nullptr; }
  Lease& operator=(Lease&& o) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { Release(); }

  SqliteConnection& conn() const { return *pool_->conn_; }
  void Release();

 private:
  friend class SqlitePool;
  explicit Lease(SqlitePool* pool) : pool_(pool) {}
  SqlitePool* pool_ = nullptr;
};

}  // namespace hollvane::adapters::sqlite
