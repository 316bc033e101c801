// Connections that look at a library database without changing any of its
// files: not the database, not a -wal beside it, not its -shm (not even by
// making one). Internal to the database adapters and the start-up checks.
//
// Thread safety: a reader is used by one thread at a time.
#pragma once

#include <sqlite3.h>

#include <string>

#include "core/lib/result.h"

namespace hollvane::adapters::sqlite {

// An open connection, closed with the object.
class UntouchedReader {
 public:
  UntouchedReader() = default;
  UntouchedReader(UntouchedReader&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  UntouchedReader& operator=(UntouchedReader&& o) noexcept;
  UntouchedReader(const UntouchedReader&) = delete;
  UntouchedReader& operator=(const UntouchedReader&) = delete;
  ~UntouchedReader();

  sqlite3* get() const { return db_; }

  // The file as it stood at its last checkpoint, a -wal beside it left
  // out: no locks and no -shm. What it reads of a file that a checkpoint
  // was copying into when it stopped may not hold together.
  static Result<UntouchedReader> FileAlone(const std::string& path);

  // The database as its next writer would see it, with a -wal beside it
  // applied. It holds the database file exclusively while open, so that the
  // engine keeps the -wal's index in its own memory instead of in a -shm;
  // it never writes and never checkpoints. Opening reads the schema once:
  // the engine's error when that fails, with SQLITE_BUSY when another
  // connection has the database open (then nothing of it was read).
  static Result<UntouchedReader> ThroughWal(const std::string& path);

 private:
  explicit UntouchedReader(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// The engine's error for a failed call on `db` (the connection's message, or
// the code's text without one).
Error EngineError(sqlite3* db, int rc);

}  // namespace hollvane::adapters::sqlite
