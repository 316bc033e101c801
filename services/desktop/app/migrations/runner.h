// The schema migration runner: brings the database to the newest schema at
// start-up, before anything else touches it.
//
// It keeps the applied version in its own table, schema_migrations (columns
// version and dirty, at most one row). Every migration runs in one
// transaction between recording (version, dirty) and (version, clean), so a
// migration that failed half-way stays recorded as dirty and every later
// start refuses the database until it is repaired or deleted; the runner
// never forces a version. A database written by a newer program (a version
// above every embedded file) is refused before anything is written to it.
//
// Blocking: holds the database write lock for the whole run. Another holder
// (a second copy of the program, busy with the same library) is waited for
// only as long as the caller's context allows, so a start-up never hangs.
#pragma once

#include <chrono>
#include <string>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::migrations {

// schema_migrations was left by an earlier, incompatible edition.
extern const Error ErrLegacySchemaMigrations;
// The schema version is above every migration this program carries.
extern const Error ErrSchemaNewer;

// How long the start-up waits for the write lock before it gives up.
inline constexpr std::chrono::seconds kLockWait{10};

// `db` must be the SqliteAdapter (the runner needs its write lock and DSN).
// Logs "Migrations applied" with the DSN and the version reached. The wait
// for the write lock ends with `ctx`; the error then names the lock file.
// A dirty or foreign schema_migrations is refused before anything is
// written to the database.
Error Run(const Context& ctx, adapters::IDbAdapter& db, adapters::ILoggerAdapter& log);
// Run with a wait of kLockWait.
Error Run(adapters::IDbAdapter& db, adapters::ILoggerAdapter& log);
// ErrSchemaNewer, with both versions in its text, for a recorded version
// above every embedded migration; no error otherwise.
Error RefuseNewer(uint64_t version);
// Run for a caller that holds the database write lock already and keeps it
// until this returns, so that no other instance can slip in between a look
// at the schema and the migrations.
Error RunHeld(adapters::IDbAdapter& db, adapters::ILoggerAdapter& log);

// The refusal of a start while another copy of the program holds the
// library's write lock with its schema not there yet or a migration under
// way: that copy is starting on it. `waited`: the end of the wait for the
// lock, kept for Is.
Error AnotherInstanceStarting(const std::string& path, const Error& waited = Error());

// Refuses, without writing anything, a database file that Run would refuse
// for its schema version (dirty, newer, or a schema_migrations of another
// layout), so that the refusal comes before the database is opened for
// writing, which already switches its journal mode. Everything else (no
// file, not a database, unreadable, clean) passes: opening the database
// reports those. `ctx` bounds the wait for the write lock, taken only to confirm a
// refusal against a copy of the program that is migrating right now (which
// creates the empty lock file beside the database when it is missing).
Error CheckBeforeOpen(const Context& ctx, const std::string& path, adapters::IFsAdapter& fs);

}  // namespace hollvane::migrations
