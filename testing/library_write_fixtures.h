// The library's change-control schema (scope row, lock identity, move
// journal and the triggers that guard the library tables) for tests below
// the application layer, taken from the embedded migrations themselves, so
// that no schema change can drift past the tests. Only for test executables
// that link the application layer (they carry the migrations).
#pragma once

#include <string>

#include "core/data/adapters/db/sqlite_adapter.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"

namespace hollvane::testing {

// How many albums ApplyLibraryWriteSchema registers: ids 1 to kLibraryWriteAlbums.
inline constexpr int kLibraryWriteAlbums = 9;

// A library write that the schema's triggers guard: one scan exclusion of
// the album given as the one argument (each call a new path).
inline constexpr const char* kGuardedLibraryInsert =
    "INSERT INTO library_exclusions (album_id, rel_path, subtree) VALUES (?, 'x' || hex(randomblob(8)), 0)";
// The rows that kGuardedLibraryInsert added.
inline constexpr const char* kGuardedLibraryCount = "SELECT count(*) FROM library_exclusions";

// Migrates `db` to the newest schema and registers the albums 1 to
// kLibraryWriteAlbums, with no scope open.
inline Error ApplyLibraryWriteSchema(adapters::SqliteAdapter& db) {
  DbTestLog log;
  HV_RETURN_IF_ERROR(migrations::Run(db, *log));
  for (int id = 1; id <= kLibraryWriteAlbums; ++id) {
    HV_RETURN_IF_ERROR(db.Execute(Context(),
                                  "INSERT INTO albums (id, path, title, created_at) "
                                  "VALUES (?, '/albums/' || ?, 'Album ' || ?, '2026-01-02T03:04:05Z')",
                                  {int64_t{id}, int64_t{id}, int64_t{id}}));
  }
  return Error();
}

}  // namespace hollvane::testing
