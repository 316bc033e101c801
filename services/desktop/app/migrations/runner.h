// The schema migration runner: brings the database to the newest schema at
// start-up, before anything else touches it.
//
// It keeps the applied version in its own table, schema_migrations (columns
// version and dirty, at most one row). Every migration runs in one
// transaction between recording (version, dirty) and (version, clean), so a
// migration that failed half-way stays recorded as dirty and every later
// start refuses the database until it is repaired or deleted; the runner
// never forces a version. A database written by a newer program (a version
// no embedded file carries) is used as it is.
//
// Blocking: holds the database write lock for the whole run and waits for it
// as long as another holder keeps it.
#pragma once

#include "core/data/adapters/db_adapter.h"
#include "core/data/adapters/logger_adapter.h"
#include "core/lib/error.h"

namespace hollvane::migrations {

// schema_migrations was left by an earlier, incompatible edition.
extern const Error ErrLegacySchemaMigrations;

// `db` must be the SqliteAdapter (the runner needs its write lock and DSN).
// Logs "Migrations applied" with the DSN and the version reached.
Error Run(adapters::IDbAdapter& db, adapters::ILoggerAdapter& log);

}  // namespace hollvane::migrations
