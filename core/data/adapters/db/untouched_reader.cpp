#include "core/data/adapters/db/untouched_reader.h"

#include <utility>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/db/sqlite_connection.h"

namespace hollvane::adapters::sqlite {

UntouchedReader& UntouchedReader::operator=(UntouchedReader&& o) noexcept {
  if (this != &o) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

UntouchedReader::~UntouchedReader() { sqlite3_close_v2(db_); }

Error EngineError(sqlite3* db, int rc) {
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  const std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return errors::Make(SqliteError{rc & 0xff, extended, text});
}

Result<UntouchedReader> UntouchedReader::FileAlone(const std::string& path) {
  sqlite3* db = nullptr;
  const std::string uri = FileUri(path) + "?mode=ro&immutable=1";
  const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  UntouchedReader out(db);
  if (rc != SQLITE_OK) return EngineError(db, rc);
  return out;
}

Result<UntouchedReader> UntouchedReader::ThroughWal(const std::string& path) {
  sqlite3* db = nullptr;
  // Read-write only so that the exclusive lock can be taken: a read-only
  // descriptor cannot hold one, and without it the engine would put the
  // -wal's index into the -shm. query_only refuses any writing statement.
  const int rc = sqlite3_open_v2(FileUri(path).c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  UntouchedReader out(db);
  if (rc != SQLITE_OK) return EngineError(db, rc);
  if (sqlite3_db_readonly(db, "main") == 1) {
    return errors::Make(SqliteError{SQLITE_READONLY, SQLITE_READONLY, "database file is read-only: " + path});
  }
  // Set before anything reads: the locking mode decides where the index of
  // the -wal lives when the -wal is first opened.
  for (const char* sql : {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA query_only=1"}) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return EngineError(db, sqlite3_errcode(db));
  }
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
    return EngineError(db, sqlite3_errcode(db));
  }
  // No busy wait: a database in use elsewhere is that program's to check.
  if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return EngineError(db, sqlite3_errcode(db));
  }
  return out;
}

}  // namespace hollvane::adapters::sqlite
