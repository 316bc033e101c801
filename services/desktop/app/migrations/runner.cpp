#include "services/desktop/app/migrations/runner.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/db/sqlite_connection.h"
#include "core/data/adapters/db/untouched_reader.h"
#include "services/desktop/app/migrations/source.h"

namespace hollvane::migrations {

const Error ErrLegacySchemaMigrations = errors::New(
    "the schema_migrations table belongs to an earlier, incompatible edition of hollvane; "
    "delete the database file and run again");
const Error ErrSchemaNewer = errors::New(
    "the database was written by a newer version of hollvane: use that version, or a newer one, to open it");

namespace {

using adapters::sqlite::SqliteConnection;

struct Version {
  uint64_t version = 0;
  bool dirty = false;
};

// The connection the migrations run on: a second one of its own for a file
// database; for an in-memory database the adapter's own, since a second
// connection would open another, empty database.
class MigrationConnection {
 public:
  static Result<MigrationConnection> Open(adapters::SqliteAdapter& db) {
    MigrationConnection out;
    if (db.Path() == ":memory:") {
      HV_ASSIGN_OR_RETURN(out.lease_, db.ReserveConnection(Context()));
      out.conn_ = &out.lease_.conn();
      return out;
    }
    // The adapter's own settings: its pragmas, and its health, which this
    // connection's statements report damage to.
    HV_ASSIGN_OR_RETURN(out.owned_, SqliteConnection::Open(db.Config(), false));
    out.conn_ = out.owned_.get();
    return out;
  }
  SqliteConnection& conn() const { return *conn_; }

 private:
  std::unique_ptr<SqliteConnection> owned_;
  adapters::sqlite::SqlitePool::Lease lease_;
  SqliteConnection* conn_ = nullptr;
};

// Runs fn between BEGIN and COMMIT; rolls back on any failure.
template <class Fn>
Error InTransaction(SqliteConnection& conn, Fn fn) {
  HV_RETURN_IF_ERROR(conn.ExecSimple("BEGIN"));
  Error err = fn();
  if (!err) err = conn.ExecSimple("COMMIT");
  // The rollback's own error adds nothing to the one being returned.
  if (err && conn.InTransaction()) (void)conn.ExecSimple("ROLLBACK");
  return err;
}

// A migration that failed half-way, or one under way in another process.
const Error ErrDirty = errors::New("dirty schema version");

Error DirtyError(const Version& v) {
  return errors::WrapWithMessage(ErrDirty,
                                 "Dirty database version " + std::to_string(v.version) + ". Fix and force version.");
}

// A version above every embedded migration belongs to a newer program, whose
// schema this one cannot know: writing to it could break that program's data.
Error NewerError(uint64_t version, const std::vector<Migration>& all) {
  if (all.empty() || version <= all.back().version) return Error();
  return errors::WrapWithMessage(ErrSchemaNewer, "schema version " + std::to_string(version) +
                                                     " is newer than this hollvane knows (" +
                                                     std::to_string(all.back().version) + "): " +
                                                     ErrSchemaNewer.Message());
}

// Creates schema_migrations and its index when missing. A table of another
// layout is reported, not altered.
Error EnsureVersionTable(SqliteConnection& conn) {
  return InTransaction(conn, [&]() -> Error {
    HV_RETURN_IF_ERROR(conn.ExecSimple("CREATE TABLE IF NOT EXISTS schema_migrations (version uint64,dirty bool);"));
    int64_t version = 0;
    bool dirty = false;
    HV_RETURN_IF_ERROR(
        conn.QueryRow("SELECT version, dirty FROM schema_migrations LIMIT 1", {}, {&version, &dirty}).error());
    return conn.ExecSimple("CREATE UNIQUE INDEX IF NOT EXISTS version_unique ON schema_migrations (version);");
  });
}

// None for an empty database; a table that cannot be read counts as none.
std::optional<Version> ReadVersion(SqliteConnection& conn) {
  int64_t version = 0;
  bool dirty = false;
  auto found = conn.QueryRow("SELECT version, dirty FROM schema_migrations LIMIT 1", {}, {&version, &dirty});
  if (!found.ok() || !*found || version < 0) return std::nullopt;
  return Version{static_cast<uint64_t>(version), dirty};
}

// The recorded version before anything is created: none when there is no
// schema_migrations yet; the engine's error for a table of another layout.
Result<std::optional<Version>> InspectVersion(SqliteConnection& conn) {
  int64_t tables = 0;
  HV_RETURN_IF_ERROR(conn.QueryRow("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND "
                                   "name = 'schema_migrations'",
                                   {}, {&tables})
                         .error());
  if (tables == 0) return std::optional<Version>();
  int64_t version = 0;
  bool dirty = false;
  HV_ASSIGN_OR_RETURN(bool found,
                      conn.QueryRow("SELECT version, dirty FROM schema_migrations LIMIT 1", {}, {&version, &dirty}));
  if (!found || version < 0) return std::optional<Version>();
  return std::optional<Version>(Version{static_cast<uint64_t>(version), dirty});
}

Error SetVersion(SqliteConnection& conn, uint64_t version, bool dirty) {
  return InTransaction(conn, [&]() -> Error {
    HV_RETURN_IF_ERROR(conn.ExecSimple("DELETE FROM schema_migrations"));
    return conn.Exec("INSERT INTO schema_migrations (version, dirty) VALUES (?, ?)",
                     {static_cast<int64_t>(version), dirty});
  });
}

Error Apply(SqliteConnection& conn, const Migration& m) {
  HV_RETURN_IF_ERROR(SetVersion(conn, m.version, true));
  Error err = InTransaction(conn, [&] { return conn.Exec(m.sql, {}); });
  if (err) return errors::Wrap(err, "migration " + std::string(m.name) + " failed");
  return SetVersion(conn, m.version, false);
}

// Whether schema_migrations and its index are both there already, so that
// a current schema is looked at without a write.
Result<bool> VersionTableComplete(SqliteConnection& conn) {
  int64_t found = 0;
  HV_RETURN_IF_ERROR(conn.QueryRow("SELECT count(*) FROM sqlite_schema WHERE (type = 'table' AND "
                                   "name = 'schema_migrations') OR (type = 'index' AND name = 'version_unique')",
                                   {}, {&found})
                         .error());
  return found == 2;
}

// Whether a migration comes after `current` (none: an empty database).
bool Pending(const std::optional<Version>& current, const std::vector<Migration>& all) {
  if (!current) return !all.empty();
  bool known = false;
  for (const Migration& m : all) {
    if (m.version == current->version) known = true;
    if (m.version > current->version && known) return true;
  }
  return false;
}

// Applies every migration after the recorded version; the version reached.
// `writable` runs before the first write: a database found damaged is
// refused before anything is written to it.
Result<uint64_t> Migrate(SqliteConnection& conn, const std::vector<Migration>& all,
                         const std::function<Error()>& writable) {
  // A refused database must not even get the version table's index.
  HV_ASSIGN_OR_RETURN(std::optional<Version> seen, InspectVersion(conn));
  if (seen && seen->dirty) return DirtyError(*seen);
  if (seen) HV_RETURN_IF_ERROR(NewerError(seen->version, all));
  HV_ASSIGN_OR_RETURN(bool complete, VersionTableComplete(conn));
  if (complete && !Pending(seen, all)) return seen ? seen->version : 0;
  HV_RETURN_IF_ERROR(writable());
  HV_RETURN_IF_ERROR(EnsureVersionTable(conn));
  while (true) {
    std::optional<Version> current = ReadVersion(conn);
    if (current && current->dirty) return DirtyError(*current);
    const Migration* next = nullptr;
    if (!current) {
      if (!all.empty()) next = &all.front();
    } else {
      bool known = false;
      for (const Migration& m : all) {
        if (m.version == current->version) known = true;
        if (m.version > current->version && next == nullptr) next = &m;
      }
      // A version between the known ones that no migration carries: nothing
      // here knows what would come next, so the database is used as it is.
      if (!known) return current->version;
    }
    if (next == nullptr) return current ? current->version : 0;
    HV_RETURN_IF_ERROR(Apply(conn, *next));
  }
}

bool IsLegacyLayout(const std::string& text) {
  return text.find("no such column: dirty") != std::string::npos ||
         text.find("no column named dirty") != std::string::npos;
}

// The failure named by the database file (the data source name's pragmas
// mean nothing to whoever reads it); a damage says itself which file.
Error WrapFailure(const std::string& path, const Error& err) {
  if (errors::As<adapters::DatabaseDamageError>(err) != nullptr) return err;
  const std::string text = err.Message();
  if (IsLegacyLayout(text)) {
    return errors::WrapWithMessage(errors::Join(ErrLegacySchemaMigrations, err),
                                   "migrate " + path + ": " + ErrLegacySchemaMigrations.Message() + ": " + text);
  }
  return errors::Wrap(err, "migrate " + path);
}

// A wait that ended says which lock file another process holds.
Error OwnershipError(const std::string& path, const Error& err) {
  if (errors::Is(err, context_errors::ErrDeadlineExceeded) || errors::Is(err, context_errors::ErrCanceled)) {
    return errors::Wrap(err, "migration ownership: " + path + " is in use by another process: its lock file " +
                                 adapters::DbWriteLockPath(path) + " stayed locked");
  }
  return errors::Wrap(err, "migration ownership");
}

// ---- looking before opening ----

// The dirty flag as any writer of the table may have stored it.
bool DirtyValue(sqlite3_stmt* stmt, int col) {
  if (sqlite3_column_type(stmt, col) == SQLITE_INTEGER) return sqlite3_column_int64(stmt, col) != 0;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  std::string v = text == nullptr ? "" : text;
  return v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
}

// A connection to look at the file at `path` without changing any of its
// files; null when it cannot be opened (opening the database tells why).
// With a -wal beside it, what its next writer would see, the -wal applied
// in memory; while another program has it open, as a reader beside that
// program. Otherwise the file holds the whole database and is read as
// immutable: no locks, no -shm.
struct LookingConnection {
  adapters::sqlite::UntouchedReader untouched;
  sqlite3* shared = nullptr;
  ~LookingConnection() { sqlite3_close_v2(shared); }
  sqlite3* get() const { return shared != nullptr ? shared : untouched.get(); }
};

std::unique_ptr<LookingConnection> OpenToLook(const std::string& path) {
  using adapters::sqlite::UntouchedReader;
  auto out = std::make_unique<LookingConnection>();
  std::error_code ec;
  const bool wal = std::filesystem::exists(path + "-wal", ec);
  if (!wal && !std::filesystem::exists(path + "-journal", ec)) {
    auto alone = UntouchedReader::FileAlone(path);
    if (!alone.ok()) return nullptr;
    out->untouched = std::move(alone).value();
    return out;
  }
  if (wal) {
    auto through = UntouchedReader::ThroughWal(path);
    if (through.ok()) {
      out->untouched = std::move(through).value();
      return out;
    }
    const auto* engine = errors::As<adapters::SqliteError>(through.error());
    if (engine == nullptr || engine->code != SQLITE_BUSY) return nullptr;
  }
  const std::string uri = adapters::sqlite::FileUri(path) + "?mode=ro";
  if (sqlite3_open_v2(uri.c_str(), &out->shared, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  return out;
}

// The refusal Run would give for the file at `path` (dirty, newer, of an
// earlier edition's layout), read without writing anything; no error when
// there is none or the file cannot be read (opening it reports that).
Error Refusal(const std::string& path) {
  std::unique_ptr<LookingConnection> looking = OpenToLook(path);
  if (!looking) return Error();
  sqlite3* db = looking->get();
  Error refusal;
  sqlite3_stmt* stmt = nullptr;
  const char* has_table = "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'schema_migrations'";
  bool table = sqlite3_prepare_v2(db, has_table, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  stmt = nullptr;
  if (table) {
    const char* row = "SELECT version, dirty FROM schema_migrations LIMIT 1";
    if (sqlite3_prepare_v2(db, row, -1, &stmt, nullptr) != SQLITE_OK) {
      // Only the earlier edition's layout is refused here; anything else
      // is left to the runner, which reports it before it creates anything.
      std::string text = sqlite3_errmsg(db);
      if (IsLegacyLayout(text)) refusal = errors::New(text);
    } else if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int64(stmt, 0) >= 0) {
      const auto version = static_cast<uint64_t>(sqlite3_column_int64(stmt, 0));
      if (DirtyValue(stmt, 1)) {
        refusal = DirtyError(Version{version, true});
      } else if (Result<std::vector<Migration>> all = EmbeddedMigrations(); all.ok()) {
        refusal = NewerError(version, *all);
      }
    }
    sqlite3_finalize(stmt);
  }
  if (!refusal) return Error();
  return WrapFailure(path, refusal);
}



}  // namespace

Error Run(adapters::IDbAdapter& db, adapters::ILoggerAdapter& log) {
  auto [ctx, cancel] = Context::Background().WithTimeout(kLockWait);
  Error err = Run(ctx, db, log);
  cancel();
  return err;
}

Error Run(const Context& ctx, adapters::IDbAdapter& db, adapters::ILoggerAdapter& log) {
  auto* sqlite = dynamic_cast<adapters::SqliteAdapter*>(&db);
  if (sqlite == nullptr) return errors::New("migrations need the SQLite database adapter");
  auto release = sqlite->WriteLock().Lock(ctx);
  if (!release.ok()) return OwnershipError(sqlite->Path(), release.error());
  Error err = RunHeld(db, log);
  (*release)();
  return err;
}

Error RunHeld(adapters::IDbAdapter& db, adapters::ILoggerAdapter& log) {
  auto* sqlite = dynamic_cast<adapters::SqliteAdapter*>(&db);
  if (sqlite == nullptr) return errors::New("migrations need the SQLite database adapter");
  const std::string dsn = db.DSN();
  const std::string& path = sqlite->Path();
  auto all = EmbeddedMigrations();
  if (!all.ok()) return errors::Wrap(all.error(), "migrations source");
  auto conn = MigrationConnection::Open(*sqlite);
  if (!conn.ok()) return WrapFailure(path, conn.error());

  // A migration waits, like every write, for the database's check.
  auto writable = [sqlite] { return sqlite->Health().AwaitWritable(Context::Background()); };
  auto reached = Migrate(conn->conn(), *all, writable);
  if (!reached.ok()) return WrapFailure(path, reached.error());
  log.Info("Migrations applied", {{"db", dsn}, {"version", *reached}});
  return Error();
}

Error RefuseNewer(uint64_t version) {
  Result<std::vector<Migration>> all = EmbeddedMigrations();
  if (!all.ok()) return all.error();
  return NewerError(version, *all);
}

Error AnotherInstanceStarting(const std::string& path, const Error& waited) {
  std::string text = "migrate " + path +
                     ": another Hollvane is starting with this library: use its window, or try again once it has "
                     "closed";
  return waited ? errors::WrapWithMessage(waited, std::move(text)) : errors::New(std::move(text));
}

Error CheckBeforeOpen(const Context& ctx, const std::string& path, adapters::IFsAdapter& fs) {
  if (path == ":memory:") return Error();
  // A path that cannot be resolved, a folder, a device or nothing at all:
  // opening the database reports it.
  auto canonical = fs.CanonicalFile(path);
  if (!canonical.ok()) return Error();
  auto target = fs.CheckLockTarget(*canonical);
  if (!target.ok() || !*target) return Error();
  const Error seen = Refusal(*canonical);
  if (!seen) return Error();
  // A copy of the program that is applying a migration right now shows its
  // version as dirty for a moment: the refusal stands only under the lock.
  auto lock = fs.LockFile(ctx, adapters::DbWriteLockPath(*canonical));
  if (!lock.ok()) {
    const bool waited = errors::Is(lock.error(), context_errors::ErrDeadlineExceeded);
    return waited && errors::Is(seen, ErrDirty) ? AnotherInstanceStarting(*canonical, lock.error())
                                                 : OwnershipError(*canonical, lock.error());
  }
  Error refusal = Refusal(*canonical);
  lock->Unlock();
  return refusal;
}

}  // namespace hollvane::migrations
