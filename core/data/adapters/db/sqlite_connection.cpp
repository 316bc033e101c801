#include "core/data/adapters/db/sqlite_connection.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/data/adapters/db/db_health.h"
#include "core/data/adapters/db/library_stamp.h"
#include "core/data/adapters/db/new_database_files.h"
#include "core/data/consts/quote.h"

namespace hollvane::adapters::sqlite {
namespace {

// How many virtual-machine steps pass between two looks at the contexts.
constexpr int kProgressSteps = 1000;
// The engine's own default: a checkpoint once the -wal holds this many
// frames. The stamping hook takes the place of the engine's, so it runs them.
constexpr int kAutoCheckpointFrames = 1000;
// Beyond this many cached statements, idle ones are dropped.
constexpr std::size_t kMaxCachedStatements = 128;

bool IsBlank(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') return false;
  }
  return true;
}

Error ArgCountError(std::size_t want, std::size_t got) {
  return errors::New("sql: expected " + std::to_string(want) + " arguments, got " +
                     std::to_string(got));
}

// ---- reading columns ----

std::string ColumnText(sqlite3_stmt* stmt, int i) {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
  int n = sqlite3_column_bytes(stmt, i);
  return p == nullptr ? std::string() : std::string(p, static_cast<std::size_t>(n));
}

std::string TypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "NULL";
  }
}

template <class T>
std::string DestName() {
  if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else return "bytes";
}

template <class T>
bool ParseNumber(const std::string& s, T& out) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end && !s.empty();
}

// Converts the (non-NULL) column i to T; false when it does not fit.
template <class T>
bool ReadColumn(sqlite3_stmt* stmt, int i, int type, T& out) {
  if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, int>) {
    std::int64_t v = 0;
    if (type == SQLITE_INTEGER) {
      v = sqlite3_column_int64(stmt, i);
    } else if (type == SQLITE_FLOAT) {
      double d = sqlite3_column_double(stmt, i);
      if (std::trunc(d) != d || std::fabs(d) >= 9.2e18) return false;
      v = static_cast<std::int64_t>(d);
    } else if (type != SQLITE_TEXT || !ParseNumber(ColumnText(stmt, i), v)) {
      return false;
    }
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (type == SQLITE_INTEGER) {
      std::int64_t v = sqlite3_column_int64(stmt, i);
      if (v != 0 && v != 1) return false;
      out = v == 1;
      return true;
    }
    if (type != SQLITE_TEXT) return false;
    std::string s = ColumnText(stmt, i);
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
      out = true;
    } else if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
      out = false;
    } else {
      return false;
    }
    return true;
  } else if constexpr (std::is_same_v<T, double>) {
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      out = sqlite3_column_double(stmt, i);
      return true;
    }
    return type == SQLITE_TEXT && ParseNumber(ColumnText(stmt, i), out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = ColumnText(stmt, i);  // numbers read as their text, like the engine prints them
    return true;
  } else {
    static_assert(std::is_same_v<T, Bytes>);
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
    int n = sqlite3_column_bytes(stmt, i);
    out.assign(p, p + (p == nullptr ? 0 : n));
    return true;
  }
}

template <class T>
struct Unoptional {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Unoptional<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

}  // namespace

// ---- DSN ----

std::string FileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<ConnectionConfig> ParseDsn(std::string_view dsn) {
  constexpr std::string_view kPrefix = "file:";
  std::size_t q = dsn.rfind('?');
  if (dsn.substr(0, kPrefix.size()) != kPrefix || q == std::string_view::npos) {
    return errors::New("malformed data source name " + consts::Quote(dsn));
  }
  ConnectionConfig config;
  config.path = std::string(dsn.substr(kPrefix.size(), q - kPrefix.size()));
  if (config.path.empty()) return errors::New("data source name without a path");
  std::string_view query = dsn.substr(q + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    constexpr std::string_view kPragma = "_pragma=";
    if (pair.substr(0, kPragma.size()) != kPragma) {
      return errors::New("unsupported data source parameter " + consts::Quote(pair));
    }
    config.pragmas.emplace_back(pair.substr(kPragma.size()));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return config;
}

// ---- StmtLease ----

StmtLease& StmtLease::operator=(StmtLease&& o) noexcept {
  if (this != &o) {
    Reset();
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

void StmtLease::Reset() {
  if (stmt_ == nullptr) return;
  // The result code repeats the last step's error, which was already reported.
  (void)sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  stmt_ = nullptr;
}

// ---- ActiveContexts ----

ActiveContexts::ActiveContexts(SqliteConnection& conn, const Context* a, const Context* b)
    : conn_(conn), saved_{conn.active_[0], conn.active_[1]} {
  conn.active_[0] = a;
  conn.active_[1] = b;
}

ActiveContexts::~ActiveContexts() {
  conn_.active_[0] = saved_[0];
  conn_.active_[1] = saved_[1];
}

// ---- SqliteConnection ----

SqliteConnection::SqliteConnection(sqlite3* db, std::shared_ptr<DatabaseHealth> health, std::string wal_path)
    : db_(db), health_(std::move(health)), wal_path_(std::move(wal_path)) {
  sqlite3_progress_handler(db_, kProgressSteps, &SqliteConnection::OnProgress, this);
  if (!wal_path_.empty()) sqlite3_wal_hook(db_, &SqliteConnection::OnWalCommit, this);
}

int SqliteConnection::OnWalCommit(void* self, sqlite3* db, const char* name, int frames) {
  auto* conn = static_cast<SqliteConnection*>(self);
  // The stamp's own commit comes back here.
  if (conn->stamping_) return SQLITE_OK;
  conn->StampWal();
  if (frames >= kAutoCheckpointFrames) {
    // As the engine's own hook: a checkpoint that cannot finish now is
    // tried again after a later commit.
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

void SqliteConnection::StampWal() {
  if (health_->Damage()) return;
  const WalHeader wal = ReadWalHeader(wal_path_);
  if (!wal.valid || wal.salts == stamped_salts_) return;
  // Another connection (of this program or another copy of it) may have
  // stamped this -wal already.
  stamping_ = true;
  Result<std::optional<LibraryStamp>> seen = ReadLibraryStamp(db_);
  if (seen.ok() && *seen && (*seen)->log == wal.salts) {
    stamped_salts_ = wal.salts;
  } else if (seen.ok() && WriteLibraryStamp(db_, wal.salts) == SQLITE_OK) {
    stamped_salts_ = wal.salts;
  }
  // A stamp that could not be written (a library without app_state yet,
  // a full disk) leaves this -wal unstamped: the check at the next start
  // then relies on the full integrity check alone.
  stamping_ = false;
}

SqliteConnection::~SqliteConnection() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  // The last connection to close copies the -wal into the file. A -wal
  // that is damaged, of another library, or not yet checked stays as it is
  // for the user to look at.
  if (health_ && !health_->Verified()) (void)sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(db_);
}

int SqliteConnection::OnProgress(void* self) {
  auto* conn = static_cast<SqliteConnection*>(self);
  for (const Context* ctx : conn->active_) {
    if (ctx != nullptr && ctx->Done()) return 1;
  }
  return 0;
}

namespace {

// A database file made by this process for a first run: removed again, with
// the companions the engine added beside it, unless kept (see
// NewDatabaseFiles). The file is made private (0600) from the start: the
// engine gives its "-wal" and "-shm" the database's own permissions, and a
// file first made readable could be held open by another user for ever after.
class CreatedDatabase {
 public:
  explicit CreatedDatabase(NewDatabaseFiles files) : files_(std::move(files)) {}
  CreatedDatabase(CreatedDatabase&& other) noexcept
      : files_(std::move(other.files_)), armed_(std::exchange(other.armed_, false)) {}
  CreatedDatabase(const CreatedDatabase&) = delete;
  CreatedDatabase& operator=(const CreatedDatabase&) = delete;
  ~CreatedDatabase() {
    if (armed_) files_.Remove();
  }
  void Keep() { armed_ = false; }

 private:
  NewDatabaseFiles files_;
  bool armed_ = true;
};

bool IsBusy(const Error& err) {
  const SqliteError* engine = errors::As<SqliteError>(err);
  return engine != nullptr && (engine->code == SQLITE_BUSY || engine->code == SQLITE_LOCKED);
}

// How long the opening of a connection tries again a statement that found
// the database busy. The engine answers a switch of the journal mode at
// once with "database is locked", without its busy wait, when another
// connection is about to switch it too (two copies of the program opening
// one new file at the same moment).
constexpr auto kOpenBusyWait = std::chrono::seconds(5);
constexpr auto kOpenBusyPause = std::chrono::milliseconds(10);

Error ExecWhileBusy(SqliteConnection& conn, const std::string& sql) {
  const auto deadline = std::chrono::steady_clock::now() + kOpenBusyWait;
  while (true) {
    Error err = conn.Exec(sql, {});
    if (!IsBusy(err) || std::chrono::steady_clock::now() >= deadline) return err;
    std::this_thread::sleep_for(kOpenBusyPause);
  }
}

}  // namespace

Result<std::unique_ptr<SqliteConnection>> SqliteConnection::Open(const ConnectionConfig& config,
                                                                bool allow_create) {
  // Even a reader would change sealed files: it makes or rewrites the
  // -shm, and reads a refused -wal as if it were part of the library.
  if (config.health && config.health->Sealed()) return config.health->Damage();
  const int base = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(config.path.c_str(), &db, base | (config.memory() ? SQLITE_OPEN_CREATE : 0),
                           nullptr);
  std::optional<CreatedDatabase> created;
  if (rc == SQLITE_CANTOPEN && !config.memory() && allow_create) {
    // Create only when nothing at all is there, so that an existing file that
    // merely failed to open is never replaced or truncated.
    struct stat st {};
    if (::lstat(config.path.c_str(), &st) != 0 && errno == ENOENT) {
      sqlite3_close_v2(db);
      db = nullptr;
      Result<NewDatabaseFiles> made = NewDatabaseFiles::Create(config.path);
      // Another copy of the program, started at the same moment, made it
      // first: it is opened as the existing file it now is.
      if (!made.ok() && !errors::Is(made.error(), NewDatabaseFiles::ErrMadeElsewhere)) {
        return errors::Make(SqliteError{SQLITE_CANTOPEN, SQLITE_CANTOPEN, made.error().Message()});
      }
      if (made.ok()) created.emplace(std::move(made).value());
      rc = sqlite3_open_v2(config.path.c_str(), &db, base, nullptr);
    }
  }
  if (rc != SQLITE_OK) {
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return errors::Make(SqliteError{rc & 0xff, rc, msg + ": " + config.path});
  }
  const bool stamps = !config.memory() && config.health && config.health->Stamps();
  std::unique_ptr<SqliteConnection> conn(new SqliteConnection(db, config.health, stamps ? config.path + "-wal" : ""));
  Error err;
  if (sqlite3_db_readonly(db, "main") == 1) err = errors::New("database file is read-only: " + config.path);
  // Switching a file in rollback-journal mode to write-ahead logging
  // rewrites its header: not before the check's verdict (the check switches
  // it then).
  const bool hold_journal_mode = config.health && !config.health->Writable();
  for (size_t i = 0; !err && i < config.pragmas.size(); ++i) {
    if (hold_journal_mode && config.pragmas[i].rfind("journal_mode", 0) == 0) continue;
    err = ExecWhileBusy(*conn, "PRAGMA " + config.pragmas[i]);
  }
  // Reading the schema proves that the file is a database at all.
  if (!err) err = ExecWhileBusy(*conn, "SELECT count(*) FROM sqlite_schema");
  if (!err) {
    if (created) created->Keep();
    return conn;
  }
  // A database this call made and could not set up (a full disk) goes
  // again, so that the next start does not find an empty file in its place;
  // one that is busy is in use by another copy of the program, which may
  // have opened it already, and stays.
  if (created && IsBusy(err)) created->Keep();
  conn.reset();
  return err;
}

Error SqliteConnection::ErrorFor(int rc) const {
  if ((rc & 0xff) == SQLITE_INTERRUPT) {
    for (const Context* ctx : active_) {
      if (ctx == nullptr) continue;
      if (Error e = ctx->Err()) return e;
    }
  }
  Error engine = errors::Make(SqliteError{rc & 0xff, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
  return health_ ? health_->Note(engine) : engine;
}

Result<StmtLease> SqliteConnection::Prepare(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    if (sqlite3_stmt_busy(it->second) == 0) return StmtLease(it->second);
    return errors::New("sql: statement already in use: " + std::string(sql));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &stmt, &tail);
  if (rc != SQLITE_OK) return ErrorFor(rc);
  if (stmt == nullptr) return errors::New("sql: empty query");
  const char* end = sql.data() + sql.size();
  if (!IsBlank(tail, end)) {
    sqlite3_stmt* next = nullptr;
    rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &next, nullptr);
    sqlite3_finalize(next);
    if (rc != SQLITE_OK || next != nullptr) {
      sqlite3_finalize(stmt);
      return errors::New("sql: query holds more than one statement");
    }
  }
  if (cache_.size() >= kMaxCachedStatements) {
    for (auto i = cache_.begin(); i != cache_.end();) {
      if (sqlite3_stmt_busy(i->second) == 0) {
        sqlite3_finalize(i->second);
        i = cache_.erase(i);
      } else {
        ++i;
      }
    }
  }
  cache_.emplace(std::string(sql), stmt);
  return StmtLease(stmt);
}

Error SqliteConnection::Bind(sqlite3_stmt* stmt, DbArgs args, bool copy) {
  int want = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(want) != args.size()) return ArgCountError(want, args.size());
  auto lifetime = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  for (int i = 0; i < want; ++i) {
    int rc = std::visit(
        [&](const auto& v) -> int {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            return sqlite3_bind_null(stmt, i + 1);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            return sqlite3_bind_int64(stmt, i + 1, v);
          } else if constexpr (std::is_same_v<V, double>) {
            return sqlite3_bind_double(stmt, i + 1, v);
          } else if constexpr (std::is_same_v<V, std::string>) {
            return sqlite3_bind_text64(stmt, i + 1, v.data(), v.size(), lifetime, SQLITE_UTF8);
          } else {
            // An empty vector may have no data pointer, which would bind NULL.
            if (v.empty()) return sqlite3_bind_zeroblob(stmt, i + 1, 0);
            return sqlite3_bind_blob64(stmt, i + 1, v.data(), v.size(), lifetime);
          }
        },
        args[i].storage());
    if (rc != SQLITE_OK) return ErrorFor(rc);
  }
  return Error();
}

Result<bool> SqliteConnection::Step(sqlite3_stmt* stmt) {
  // Whichever way a caller runs it (a read call with RETURNING, a script),
  // a statement that would write waits for the check's verdict and goes
  // nowhere once the database is known damaged. Ending a transaction still
  // reads as read-only and still runs.
  if (health_ && sqlite3_stmt_busy(stmt) == 0 && sqlite3_stmt_readonly(stmt) == 0) {
    const Context* ctx = active_[0] != nullptr ? active_[0] : active_[1];
    if (Error err = health_->AwaitWritable(ctx != nullptr ? *ctx : Context::Background())) return err;
  }
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return ErrorFor(rc);
}

Error SqliteConnection::Scan(sqlite3_stmt* stmt, DbDests dest) {
  int cols = sqlite3_column_count(stmt);
  if (static_cast<std::size_t>(cols) != dest.size()) {
    return errors::New("sql: expected " + std::to_string(cols) +
                       " destination arguments in Scan, not " + std::to_string(dest.size()));
  }
  for (int i = 0; i < cols; ++i) {
    int type = sqlite3_column_type(stmt, i);
    std::string problem;
    std::visit(
        [&](auto* target) {
          using D = std::remove_pointer_t<decltype(target)>;
          using T = typename Unoptional<D>::type;
          if (type == SQLITE_NULL) {
            if constexpr (Unoptional<D>::optional) {
              target->reset();
            } else if constexpr (std::is_same_v<T, Bytes>) {
              target->clear();
            } else {
              problem = "converting NULL to " + DestName<T>() + " is unsupported";
            }
            return;
          }
          T value{};
          if (!ReadColumn(stmt, i, type, value)) {
            problem = "converting " + TypeName(type) + " " + consts::Quote(ColumnText(stmt, i)) +
                      " to " + DestName<T>() + " is unsupported";
            return;
          }
          *target = std::move(value);
        },
        dest[i].target());
    if (!problem.empty()) {
      const char* name = sqlite3_column_name(stmt, i);
      return errors::New("sql: Scan error on column index " + std::to_string(i) + ", name " +
                         consts::Quote(name != nullptr ? name : "") + ": " + problem);
    }
  }
  return Error();
}

Error SqliteConnection::ExecOne(std::string_view sql, DbArgs args) {
  HV_ASSIGN_OR_RETURN(StmtLease lease, Prepare(sql));
  HV_RETURN_IF_ERROR(Bind(lease.get(), args, false));
  while (true) {
    HV_ASSIGN_OR_RETURN(bool row, Step(lease.get()));
    if (!row) return Error();
  }
}

Error SqliteConnection::Exec(std::string_view sql, DbArgs args) {
  if (cache_.find(sql) != cache_.end()) return ExecOne(sql, args);
  // Not cached yet: a one-statement text goes to the cache, a script runs
  // statement by statement, each taking its share of the arguments.
  const char* p = sql.data();
  const char* end = p + sql.size();
  std::size_t used = 0;
  while (p < end && !IsBlank(p, end)) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) return ErrorFor(rc);
    if (stmt == nullptr) break;  // only comments were left
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(stmt, sqlite3_finalize);
    if (p == sql.data() && IsBlank(tail, end)) {
      owned.reset();
      return ExecOne(sql, args);
    }
    std::size_t n = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt));
    if (used + n > args.size()) return ArgCountError(used + n, args.size());
    std::vector<DbValue> part(args.begin() + used, args.begin() + used + n);
    used += n;
    HV_RETURN_IF_ERROR(Bind(stmt, part, false));
    while (true) {
      HV_ASSIGN_OR_RETURN(bool row, Step(stmt));
      if (!row) break;
    }
    p = tail;
  }
  if (used != args.size()) return ArgCountError(used, args.size());
  return Error();
}

Error SqliteConnection::ExecSimple(const char* sql) { return Exec(sql, {}); }

Result<bool> SqliteConnection::QueryRow(std::string_view sql, DbArgs args, DbDests dest) {
  HV_ASSIGN_OR_RETURN(StmtLease lease, Prepare(sql));
  HV_RETURN_IF_ERROR(Bind(lease.get(), args, false));
  HV_ASSIGN_OR_RETURN(bool row, Step(lease.get()));
  if (!row) return false;
  HV_RETURN_IF_ERROR(Scan(lease.get(), dest));
  return true;
}

bool SqliteConnection::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- SqlitePool ----

SqlitePool::SqlitePool(ConnectionConfig config, std::chrono::steady_clock::duration idle_limit)
    : config_(std::move(config)), idle_limit_(idle_limit) {}

SqlitePool::~SqlitePool() = default;

SqlitePool::Lease& SqlitePool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Release();
    pool_ = o.pool_;
    o.pool_ = nullptr;
  }
  return *this;
}

void SqlitePool::Lease::Release() {
  if (pool_ == nullptr) return;
  pool_->Release();
  pool_ = nullptr;
}

Error SqlitePool::WaitForSlot(const Context& ctx) {
  // Registered before taking mu_: the callback takes mu_ itself.
  Context::Registration wake = ctx.OnCancel([this] {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  while (busy_ && !closed_) {
    if (Error e = ctx.Err()) return e;
    if (auto deadline = ctx.Deadline()) {
      cv_.wait_until(lock, *deadline);
    } else {
      cv_.wait(lock);
    }
  }
  if (closed_) return ErrDatabaseClosed;
  if (Error e = ctx.Err()) return e;
  busy_ = true;
  return Error();
}

Result<SqlitePool::Lease> SqlitePool::Acquire(const Context& ctx) {
  HV_RETURN_IF_ERROR(WaitForSlot(ctx));
  Lease lease(this);
  bool stale = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stale = conn_ && !config_.memory() && idle_limit_.count() > 0 &&
            std::chrono::steady_clock::now() - last_used_ >= idle_limit_;
  }
  if (stale) conn_.reset();
  if (!conn_) {
    // A database that vanished while the program ran is not made again
    // empty behind its back: only the first connection may create the file.
    auto opened = SqliteConnection::Open(config_, !opened_once_);
    if (!opened.ok()) return opened.error();  // the lease frees the slot
    conn_ = std::move(opened).value();
    opened_once_ = true;
  }
  return lease;
}

void SqlitePool::Release() {
  std::lock_guard<std::mutex> lock(mu_);
  busy_ = false;
  last_used_ = std::chrono::steady_clock::now();
  cv_.notify_all();
}

Error SqlitePool::Close() {
  if (Error err = WaitForSlot(Context::Background())) {
    return errors::Is(err, ErrDatabaseClosed) ? Error() : err;
  }
  conn_.reset();
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  busy_ = false;
  cv_.notify_all();
  return Error();
}

}  // namespace hollvane::adapters::sqlite
