#include "services/desktop/app/migrations/runner.h"

#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/sqlite_adapter.h"
#include "core/data/adapters/sqlite_connection.h"
#include "services/desktop/app/migrations/source.h"

namespace hollvane::migrations {

const Error ErrLegacySchemaMigrations = errors::New(
    "the schema_migrations table belongs to an earlier, incompatible edition of hollvane; "
    "delete the database file and run again");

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
    HV_ASSIGN_OR_RETURN(adapters::sqlite::ConnectionConfig config, adapters::sqlite::ParseDsn(db.DSN()));
    HV_ASSIGN_OR_RETURN(out.owned_, SqliteConnection::Open(config, false));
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

// Applies every migration after the recorded version; the version reached.
Result<uint64_t> Migrate(SqliteConnection& conn, const std::vector<Migration>& all) {
  HV_RETURN_IF_ERROR(EnsureVersionTable(conn));
  while (true) {
    std::optional<Version> current = ReadVersion(conn);
    if (current && current->dirty) {
      return errors::New("Dirty database version " + std::to_string(current->version) +
                         ". Fix and force version.");
    }
    const Migration* next = nullptr;
    if (!current) {
      if (!all.empty()) next = &all.front();
    } else {
      bool known = false;
      for (const Migration& m : all) {
        if (m.version == current->version) known = true;
        if (m.version > current->version && next == nullptr) next = &m;
      }
      // Written by a newer program: use the database as it is.
      if (!known) return current->version;
    }
    if (next == nullptr) return current ? current->version : 0;
    HV_RETURN_IF_ERROR(Apply(conn, *next));
  }
}

Error WrapFailure(const std::string& dsn, const Error& err) {
  const std::string text = err.Message();
  if (text.find("no such column: dirty") != std::string::npos ||
      text.find("no column named dirty") != std::string::npos) {
    return errors::WrapWithMessage(errors::Join(ErrLegacySchemaMigrations, err),
                                   "migrate " + dsn + ": " + ErrLegacySchemaMigrations.Message() + ": " + text);
  }
  return errors::Wrap(err, "migrate " + dsn);
}

}  // namespace

Error Run(adapters::IDbAdapter& db, adapters::ILoggerAdapter& log) {
  auto* sqlite = dynamic_cast<adapters::SqliteAdapter*>(&db);
  if (sqlite == nullptr) return errors::New("migrations need the SQLite database adapter");
  const std::string dsn = db.DSN();

  auto release = sqlite->WriteLock().Lock(Context());
  if (!release.ok()) return errors::Wrap(release.error(), "migration ownership");
  struct ReleaseOnExit {
    adapters::ReleaseFunc fn;
    ~ReleaseOnExit() { fn(); }
  } unlock{*release};

  auto all = EmbeddedMigrations();
  if (!all.ok()) return errors::Wrap(all.error(), "migrations source");
  auto conn = MigrationConnection::Open(*sqlite);
  if (!conn.ok()) return errors::Wrap(conn.error(), "migrate " + dsn);

  auto reached = Migrate(conn->conn(), *all);
  if (!reached.ok()) return WrapFailure(dsn, reached.error());
  log.Info("Migrations applied", {{"db", dsn}, {"version", *reached}});
  return Error();
}

}  // namespace hollvane::migrations
