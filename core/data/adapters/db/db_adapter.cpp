/*
 * Holds the shared error values, and turns bound values and engine errors into text or yes/no
 * answers. The classifiers look for a SqliteError with errors::As and compare its primary code; an
 * error without one is no trouble of the database. The damage message picks its instructions by
 * which file is damaged.
 */
#include "core/data/adapters/db/db_adapter.h"

#include "core/data/adapters/db/query_adapter.h"

#include <sqlite3.h>

#include <charconv>

namespace hollvane::adapters {

const Error ErrNoRows = errors::New("sql: no rows in result set");
const Error ErrDatabaseClosed = errors::New("sql: database is closed");
const Error ErrContextTimeoutNotSet = errors::New("context timeout not set");

namespace {

std::string FormatDouble(double v) {
  // The shortest text that reads back as the same double takes at most 24 characters, as in
  // -2.2250738585072014e-308, so 32 are enough. to_chars writes no terminating zero, so the string
  // is built from the range.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

}  // namespace

std::string FormatArgs(DbArgs args) {
  std::string out = "[";
  bool first = true;
  for (const DbValue& arg : args) {
    if (!first) out += ' ';
    first = false;
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            out += "<nil>";
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            out += std::to_string(v);
          } else if constexpr (std::is_same_v<V, double>) {
            out += FormatDouble(v);
          } else if constexpr (std::is_same_v<V, std::string>) {
            // Text goes in unquoted: one argument "a b" reads the same as the two arguments "a"
            // and "b".
            out += v;
          } else {
            // Bytes is the one alternative left here; a type added to DbValue::Storage needs a
            // branch of its own above.
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
              if (i > 0) out += ' ';
              out += std::to_string(v[i]);
            }
            out += ']';
          }
        },
        arg.storage());
  }
  out += ']';
  return out;
}

std::string DatabaseTrouble(const Error& err) {
  const SqliteError* engine = errors::As<SqliteError>(err);
  if (engine == nullptr) return "";
  switch (engine->code) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
      return engine->message;
    // SQLITE_INTERRUPT ends here too: a statement that was cut short says nothing about the
    // database.
    default:
      return "";
  }
}

bool IsDiskFull(const Error& err) {
  const SqliteError* engine = errors::As<SqliteError>(err);
  return engine != nullptr && engine->code == SQLITE_FULL;
}

bool IsDamage(const Error& err) {
  // Tested first because damage found by the check at start has an empty Cause, so there is no
  // SqliteError to find.
  if (errors::As<DatabaseDamageError>(err) != nullptr) return true;
  const SqliteError* engine = errors::As<SqliteError>(err);
  return engine != nullptr && (engine->code == SQLITE_CORRUPT || engine->code == SQLITE_NOTADB);
}

std::string DatabaseDamageError::Message() const {
  const std::string found = Detail.empty() ? "" : " (" + Detail + ")";
  // Here the database file stays in place and only its companions move; the -shm goes too, as it
  // is the index of that -wal.
  if (InWal()) {
    return "the file " + Damaged + " beside the library database " + Path +
           " does not belong with it or is damaged" + found +
           "; it was not applied and nothing more is written to the library: move " + Damaged + " and " + Path +
           "-shm out of that folder, keeping them, and leave " + Path + " where it is; then start again";
  }
  // The -wal must not stay behind, or the engine could apply it to the backup put in the file's
  // place.
  return "the library database " + Path + " is damaged" + found +
         "; nothing more is written to it and it is left as it is: move it out of its folder together with " + Path +
         "-wal and " + Path + "-shm if they are there, keeping all of them; then put a backup copy of the library "
         "database in its place, under the same name and with no -wal or -shm beside it";
}

}  // namespace hollvane::adapters
