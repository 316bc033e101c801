/*
 * Checks the migration runner against SQLite files in a temporary folder and one in-memory
 * database. Most runner tests put a starting state in place, open it through the adapter, call
 * Run, and read the schema, the version row and the log back. Refusals are compared with a
 * snapshot taken after opening, because opening may already change the file. The tests of
 * CheckBeforeOpen compare the file itself and its folder instead, since that check comes before
 * opening. The lock tests hold the write lock from another process, another thread or a plain
 * flock and watch how long the call waits.
 */
#include "services/desktop/app/migrations/runner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "core/data/adapters/db/sqlite_adapter.h"
#include "services/desktop/app/migrations/source.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::migrations {
namespace {

using namespace std::chrono_literals;
using adapters::IDbAdapter;
using adapters::NewSqliteAdapter;
using adapters::SqliteAdapter;

// Writes a database the way another program (or an older edition) left it,
// over a raw connection.
void Prepare(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // A failed ASSERT leaves only this function, not the test that called it; the test then goes on
  // with whatever file is there.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

// The first `count` embedded migrations as one script, recorded as applied.
std::string MigrationsUpTo(uint64_t count) {
  // `count` is compared with the version numbers and also recorded as the version, so it has to be
  // the number of an embedded migration. The runner leaves a database alone when its recorded
  // version lies between the known ones and no migration carries it.
  auto all = EmbeddedMigrations();
  EXPECT_TRUE(all.ok());
  std::string sql =
      "CREATE TABLE schema_migrations (version uint64,dirty bool);"
      "CREATE UNIQUE INDEX version_unique ON schema_migrations (version);";
  for (const Migration& m : *all) {
    // The newline keeps a script that ends in a line comment from swallowing the start of the next
    // one.
    if (m.version <= count) sql += std::string(m.sql) + "\n";
  }
  return sql + "INSERT INTO schema_migrations VALUES (" + std::to_string(count) + ", 0);";
}

// Gives each test its own folder, database path, log and file adapter. The database is not opened
// here, so that a test can first write a starting state to path_.
class RunnerTest : public ::testing::Test {
 protected:
  std::shared_ptr<SqliteAdapter> Open() {
    auto db = NewSqliteAdapter(Context(), path_, log_.logger(), files_);
    // EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_NE(db, nullptr);
    return db;
  }

  int64_t Int(IDbAdapter& db, const std::string& sql) {
    // Starts at -1, which no count or flag expected in these tests equals.
    int64_t n = -1;
    Error err = db.Row(Context(), sql, {}, {&n});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return n;
  }

  // Every object of the schema with its SQL, to see that nothing changed.
  std::string Schema(IDbAdapter& db) {
    // Indexes that SQLite makes by itself have a NULL sql, and NULL joined with || would turn the
    // whole line into NULL. The order by name makes two snapshots comparable as text.
    auto reader = db.Rows(Context(), "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_schema ORDER BY name", {});
    EXPECT_TRUE(reader.ok());
    std::string out;
    while ((*reader)->Next()) {
      std::string line;
      EXPECT_FALSE((*reader)->Scan({&line}));
      out += line + "\n";
    }
    return out;
  }

  std::string MigrationRow(IDbAdapter& db) {
    // Joins the rows instead of reading the first, so that a leftover row would show: "14,0;15,0"
    // rather than "15,0".
    std::string row;
    EXPECT_FALSE(db.Row(Context(), "SELECT group_concat(version || ',' || dirty, ';') FROM schema_migrations", {},
                        {&row}));
    return row;
  }

  // RunHeld logs this record last, after Migrate has succeeded, so a run that ended in an error
  // leaves none. A run that found nothing to apply logs it too.
  std::optional<hollvane::testing::DbLogRecord> Applied() { return log_.Find("Migrations applied"); }

  // Has to stay declared before path_, whose initializer reads it: members are initialized in the
  // order of their declaration.
  hollvane::testing::TempDir dir_;
  std::string path_ = (dir_.path() / "photos.db").string();
  hollvane::testing::DbTestLog log_;
  std::shared_ptr<adapters::IFsAdapter> files_ = adapters::NewFsAdapter();
};

// With no schema_migrations there is no recorded version, so Migrate creates the table and starts
// from the first embedded migration.
TEST_F(RunnerTest, EmptyDatabaseReachesTheLastVersionWithEveryTable) {
  auto db = Open();
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the run
  // succeeded.
  ASSERT_FALSE(migrations::Run(*db, *log_));
  ASSERT_TRUE(Applied().has_value());
  // The last version is written out as 15 here and in other tests, so adding a migration means
  // changing those numbers along with the table list and the trigger count below. Tests that use
  // LastVersion() follow by themselves.
  EXPECT_EQ(Applied()->value, (nlohmann::json{{"db", db->DSN()}, {"version", 15}}));
  EXPECT_EQ(MigrationRow(*db), "15,0");

  const std::vector<std::string> tables = {
      "account_client", "account_network_versions", "album_subfolders", "albums", "app_state",
      "diagnostic_events", "face_rejections", "faces", "faces_revision_counter", "library_access",
      "library_exclusions", "library_lock_identity", "library_moves", "library_registration_counter",
      "library_write_scope", "people", "photo_folder_counts", "photos"};
  for (const std::string& t : tables) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Int(*db, "SELECT strict FROM pragma_table_list WHERE schema = 'main' AND name = '" + t + "'"), 1);
  }
  // The loop above finds a listed table that is missing or not STRICT; this count finds a table
  // that the list does not name. schema_migrations is left out because the runner creates it
  // without STRICT.
  EXPECT_EQ(Int(*db, "SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND name NOT LIKE 'sqlite_%' "
                     "AND name <> 'schema_migrations'"),
            static_cast<int64_t>(tables.size()));
  EXPECT_EQ(Int(*db, "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'"), 32);
  for (const char* index : {"photos_album_id", "photos_file_hash", "photos_album_folder_filename", "faces_photo_id",
                            "faces_person_id", "face_rejections_person_id", "version_unique"}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Int(*db, std::string("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = '") + index +
                           "'"),
              1);
  }

  // The rows that exist from the start.
  std::string text;
  // Reads the starting rows as one text with '|' between the tables. The coalesce calls matter,
  // since a single NULL would make the whole text NULL. In the second part, "110NULL" is id 1,
  // generation 1, auto_sign_in 0 and no pending value.
  ASSERT_FALSE(db->Row(Context(),
                       "SELECT (SELECT format_version || generation || mode || hex(key_set) FROM library_access) || '|' ||"
                       " (SELECT id || generation || auto_sign_in || coalesce(pending, 'NULL') FROM account_client) || '|' ||"
                       " (SELECT n FROM faces_revision_counter) || '|' ||"
                       " (SELECT id || revision FROM library_registration_counter) || '|' ||"
                       " (SELECT generation || coalesce(token, 'NULL') || albums || '[' || operation_id || ']'"
                       "  FROM library_write_scope WHERE id = 1) || '|' ||"
                       " (SELECT count(*) FROM library_lock_identity)",
                       {}, {&text}));
  EXPECT_EQ(text, "11guest7B7D|110NULL|0|11|0NULL[][]|0");
  EXPECT_FALSE(db->Close());
}

TEST_F(RunnerTest, SecondRunAppliesNothing) {
  auto db = Open();
  ASSERT_FALSE(migrations::Run(*db, *log_));
  ASSERT_FALSE(db->Execute(Context(), "INSERT INTO app_state (key, value, updated_at) VALUES ('k', 'v', 't')", {}));
  const std::string schema = Schema(*db);
  // SQLite changes this number with every schema change. It would therefore reveal an object
  // dropped and created again with the same SQL, which the text from Schema cannot show.
  const int64_t cookie = Int(*db, "PRAGMA schema_version");

  // A log of its own, because log_ already holds the record of the first run and would satisfy the
  // check below.
  hollvane::testing::DbTestLog second;
  ASSERT_FALSE(migrations::Run(*db, *second));
  ASSERT_TRUE(second.Find("Migrations applied").has_value());
  EXPECT_EQ(second.Find("Migrations applied")->value["version"], 15);
  EXPECT_EQ(Schema(*db), schema);
  EXPECT_EQ(Int(*db, "PRAGMA schema_version"), cookie);
  EXPECT_EQ(Int(*db, "SELECT count(*) FROM app_state"), 1);
  EXPECT_FALSE(db->Close());
}

// Starts at version 4, so the runner applies 5 to 15 over existing rows. The rows are chosen for
// what later migrations derive from them: a filled and an empty `died`, and photos with and
// without `missing_since`.
TEST_F(RunnerTest, OlderDatabaseGetsTheRestAndKeepsItsRows) {
  Prepare(path_, MigrationsUpTo(4) +
                     "INSERT INTO people (id, first_name, died, created_at) VALUES (1, 'Ann', '1990', 't'), "
                     "(2, 'Bob', '', 't');"
                     "INSERT INTO albums (id, path, title, created_at) VALUES (1, '/old', 'Old', 't'),"
                     " (2, '/two', 'Two', 't');"
                     "INSERT INTO photos (album_id, rel_path, folder, filename, file_hash, missing_since) VALUES"
                     " (1, 'r.jpg', '', 'r.jpg', 'h', NULL), (1, 'a/x.jpg', 'a', 'x.jpg', 'h', NULL),"
                     " (1, 'a/y.jpg', 'a', 'y.jpg', 'h', 't'), (2, 'a/z.jpg', 'a', 'z.jpg', 'h', 't');");
  auto db = Open();
  ASSERT_FALSE(migrations::Run(*db, *log_));
  EXPECT_EQ(MigrationRow(*db), "15,0");
  EXPECT_EQ(Int(*db, "SELECT deceased FROM people WHERE id = 1"), 1);
  EXPECT_EQ(Int(*db, "SELECT deceased FROM people WHERE id = 2"), 0);
  EXPECT_EQ(Int(*db, "SELECT revision FROM albums WHERE id = 1"), 1);  // registered before the revisions
  EXPECT_EQ(Int(*db, "SELECT items_revision FROM albums WHERE id = 1"), 0);
  // The folder figures start from the photo rows already there.
  std::string counts;
  // The inner ORDER BY fixes the order in which the rows are joined. Album 1 has r.jpg in the
  // empty folder name, giving "1::1:0", and x.jpg and y.jpg in folder a, of which y.jpg is
  // missing, giving "1:a:2:1". Album 2 has only the missing z.jpg, giving "2:a:1:1".
  ASSERT_FALSE(db->Row(Context(),
                       "SELECT group_concat(album_id || ':' || folder || ':' || total || ':' || missing, ' ')"
                       " FROM (SELECT * FROM photo_folder_counts ORDER BY album_id, folder)",
                       {}, {&counts}));
  EXPECT_EQ(counts, "1::1:0 1:a:2:1 2:a:1:1");
  EXPECT_FALSE(db->Close());
}

// Takes the last element as the highest version, as NewerError does, so both depend on the list
// being in ascending order. Gives 0 when the list is empty or cannot be loaded.
uint64_t LastVersion() {
  auto all = EmbeddedMigrations();
  return all.ok() && !all->empty() ? all->back().version : 0;
}

TEST_F(RunnerTest, NewerDatabaseIsRefusedUnchanged) {
  const uint64_t last = LastVersion();
  const std::string newer = std::to_string(last + 1);
  // Without the version table's index too: a refused database gets nothing.
  Prepare(path_, MigrationsUpTo(last) + "DROP INDEX version_unique; UPDATE schema_migrations SET version = " +
                     newer + "; CREATE TABLE from_the_future (x INTEGER);");
  auto db = Open();
  const std::string schema = Schema(*db);
  Error err = migrations::Run(*db, *log_);
  EXPECT_TRUE(errors::Is(err, ErrSchemaNewer)) << err.Message();
  EXPECT_EQ(err.Message(), "migrate " + db->Path() + ": schema version " + newer + " is newer than this hollvane " +
                               "knows (" + std::to_string(last) + "): " + ErrSchemaNewer.Message());
  EXPECT_FALSE(Applied().has_value());
  EXPECT_EQ(MigrationRow(*db), newer + ",0");
  // Fails if the version check ever moves behind EnsureVersionTable, because that step would
  // create the dropped version_unique again.
  EXPECT_EQ(Schema(*db), schema);
  EXPECT_FALSE(db->Close());
}

TEST_F(RunnerTest, DirtyAndLegacyStatesAreRefusedUnchanged) {
  struct Case {
    const char* name;
    std::string setup;
    std::string message;  // after "migrate <path>: "
    bool legacy;
  };
  const std::vector<Case> cases = {
      {"dirty version 7", MigrationsUpTo(7) + "UPDATE schema_migrations SET dirty = 1;",
       "Dirty database version 7. Fix and force version.", false},
      // The version table of a refused database does not even get its index.
      {"dirty version 3 without the index",
       "CREATE TABLE schema_migrations (version uint64,dirty bool); INSERT INTO schema_migrations VALUES (3, 1);",
       "Dirty database version 3. Fix and force version.", false},
      {"table without a dirty column",
       "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY); INSERT INTO schema_migrations VALUES (3);"
       "CREATE TABLE albums (id INTEGER PRIMARY KEY, path TEXT);",
       ErrLegacySchemaMigrations.Message() + ": no such column: dirty", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share path_, and CREATE TABLE in the setup would fail on the schema_migrations
    // left by the case before.
    std::filesystem::remove(path_);
    Prepare(path_, c.setup);
    auto db = Open();
    const std::string schema = Schema(*db);
    Error err = migrations::Run(*db, *log_);
    EXPECT_EQ(err.Message(), "migrate " + db->Path() + ": " + c.message);
    // For the legacy case, reading the missing column fails in InspectVersion, and WrapFailure
    // recognizes SQLite's text and joins ErrLegacySchemaMigrations to it. The dirty cases must not
    // match that error, as callers tell the two apart by it.
    EXPECT_EQ(errors::Is(err, ErrLegacySchemaMigrations), c.legacy);
    EXPECT_EQ(Schema(*db), schema);
    EXPECT_FALSE(db->Close());
  }
  EXPECT_FALSE(Applied().has_value());
}

// The table already there makes the script of migration 11 fail. Apply commits (11, dirty) in a
// transaction of its own before the script runs, so rolling the script back leaves that mark in
// place.
TEST_F(RunnerTest, FailedMigrationIsUndoneAndLeavesItsVersionDirty) {
  // An object in the way of migration 11.
  Prepare(path_, MigrationsUpTo(10) + "CREATE TABLE library_lock_identity (x INTEGER);");
  auto db = Open();
  Error err = migrations::Run(*db, *log_);
  EXPECT_EQ(err.Message(), "migrate " + db->Path() +
                               ": migration 000011_library_moves.up.sql failed: table library_lock_identity already "
                               "exists");
  EXPECT_EQ(MigrationRow(*db), "11,1");
  // Nothing of migration 11 stayed.
  EXPECT_EQ(Int(*db, "SELECT count(*) FROM sqlite_schema WHERE name IN ('library_write_scope', 'library_moves')"), 0);
  // Columns added by ALTER TABLE are undone as well, since SQLite's schema changes are part of the
  // transaction.
  EXPECT_EQ(Int(*db, "SELECT count(*) FROM pragma_table_info('albums') WHERE name = 'revision'"), 0);

  // The second run stops at the dirty mark in InspectVersion and does not try migration 11 again,
  // even though that migration left nothing behind.
  err = migrations::Run(*db, *log_);
  EXPECT_EQ(err.Message(), "migrate " + db->Path() + ": Dirty database version 11. Fix and force version.");
  EXPECT_FALSE(db->Close());
}

TEST_F(RunnerTest, InMemoryDatabaseIsMigratedOnItsOwnConnection) {
  auto db = NewSqliteAdapter(Context(), ":memory:", log_.logger(), files_);
  ASSERT_NE(db, nullptr);
  ASSERT_FALSE(migrations::Run(*db, *log_));
  // Reads through the adapter on purpose: migrations run on a second ":memory:" connection would
  // have filled another database, and this one would have no version table.
  EXPECT_EQ(MigrationRow(*db), "15,0");
  EXPECT_EQ(Int(*db, "SELECT count(*) FROM library_access"), 1);
  EXPECT_FALSE(db->Close());
}

TEST_F(RunnerTest, RefusesAnAdapterWithoutWriteLock) {
  auto db = Open();
  auto twin = db->WithWriteCheck([](const Context&, adapters::IDbTransaction&, const adapters::RegisterCallback&) {
    return Error();
  });
  // Run returns an error when the cast to SqliteAdapter gives null, before it takes a lock or
  // reads anything. The count below is read through the original adapter and shows that not even
  // the version table was created.
  EXPECT_TRUE(migrations::Run(*twin, *log_));
  EXPECT_EQ(Int(*db, "SELECT count(*) FROM sqlite_schema"), 0);
  EXPECT_FALSE(db->Close());
}

TEST_F(RunnerTest, WaitsWhileAnotherProcessHoldsTheWriteLock) {
  auto db = Open();
  hollvane::testing::DbLockHolderProcess other(path_);
  ASSERT_TRUE(other.holding());
  // Runs on another thread because Run blocks until the lock is free, for at most kLockWait (10
  // seconds). The holder has to let go before get() is called, or the run would end with an error.
  auto run = std::async(std::launch::async, [&] { return migrations::Run(*db, *log_); });
  EXPECT_EQ(run.wait_for(200ms), std::future_status::timeout);
  other.Release();
  EXPECT_FALSE(run.get());
  EXPECT_EQ(MigrationRow(*db), "15,0");
  EXPECT_FALSE(db->Close());
}

TEST_F(RunnerTest, GivesUpWhenTheWriteLockStaysHeldByAnotherProcess) {
  auto db = Open();
  hollvane::testing::DbLockHolderProcess other(path_);
  ASSERT_TRUE(other.holding());
  auto [ctx, cancel] = Context::Background().WithTimeout(100ms);
  Error err = migrations::Run(ctx, *db, *log_);
  cancel();
  // The deadline error stays findable under the longer message, so a caller can tell a wait that
  // ended from a failed migration.
  EXPECT_TRUE(errors::Is(err, context_errors::ErrDeadlineExceeded)) << err.Message();
  EXPECT_EQ(err.Message(), "migration ownership: " + db->Path() + " is in use by another process: its lock file " +
                               db->Path() + ".library-lock stayed locked: context deadline exceeded");
  EXPECT_EQ(Int(*db, "SELECT count(*) FROM sqlite_schema"), 0) << "nothing was applied";
  EXPECT_FALSE(Applied().has_value());

  // The lock was given back: once the other process lets go, a run succeeds.
  other.Release();
  EXPECT_FALSE(migrations::Run(*db, *log_));
  EXPECT_EQ(MigrationRow(*db), "15,0");
  EXPECT_FALSE(db->Close());
}

// The holder here is in the same process and uses the same adapter, and Run waits for it just the
// same. Code that already holds this lock calls RunHeld instead.
TEST_F(RunnerTest, WaitsWhileAnotherHolderHasTheWriteLock) {
  auto db = Open();
  auto release = db->WriteLock().Lock(Context());
  ASSERT_TRUE(release.ok());
  auto run = std::async(std::launch::async, [&] { return migrations::Run(*db, *log_); });
  EXPECT_EQ(run.wait_for(100ms), std::future_status::timeout);
  (*release)();
  EXPECT_FALSE(run.get());
  EXPECT_EQ(MigrationRow(*db), "15,0");
  EXPECT_FALSE(db->Close());
}


namespace fs = std::filesystem;

// What a look at a database must leave alone: its bytes, mode and
// modification time, and which companion files exist beside it.
struct FileState {
  std::string bytes;
  fs::perms mode{};
  // Catches a write that put the same bytes back, which comparing the contents alone would miss.
  fs::file_time_type mtime{};
  std::vector<std::string> folder;  // every name in the file's folder
};

FileState StateOf(const std::string& path) {
  FileState s;
  s.bytes = hollvane::testing::ReadFile(path);
  s.mode = fs::status(path).permissions();
  s.mtime = fs::last_write_time(path);
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    s.folder.push_back(entry.path().filename().string());
  }
  // A directory iterator gives names in no fixed order, so two listings of the same folder could
  // differ without this.
  std::sort(s.folder.begin(), s.folder.end());
  return s;
}

void ExpectSameState(const FileState& before, const FileState& after) {
  // Compared inside EXPECT_TRUE so that a failure does not print two whole database files.
  EXPECT_TRUE(before.bytes == after.bytes) << "the file's bytes changed";
  EXPECT_EQ(before.mode, after.mode);
  EXPECT_TRUE(before.mtime == after.mtime) << "the file was written";
  EXPECT_EQ(before.folder, after.folder);
}

class CheckBeforeOpenTest : public RunnerTest {};

TEST_F(CheckBeforeOpenTest, RefusesWhatTheRunnerRefusesWithoutWriting) {
  struct Case {
    const char* name;
    std::string setup;
    std::string message;  // after "migrate <path>: "; empty when the file passes
  };
  const std::string table = "CREATE TABLE schema_migrations (version uint64,dirty bool);";
  // The text 'true' stays text in a column declared bool, because SQLite converts only what looks
  // like a number there; DirtyValue has to recognize it. The version table without a row passes,
  // since there is no version to refuse. 999 counts as newer only while the embedded versions stay
  // below it.
  const std::vector<Case> cases = {
      {"dirty without the index", table + "INSERT INTO schema_migrations VALUES (3, 1);",
       "Dirty database version 3. Fix and force version."},
      {"dirty flag stored as text", table + "INSERT INTO schema_migrations VALUES (5, 'true');",
       "Dirty database version 5. Fix and force version."},
      {"dirty at the last version", MigrationsUpTo(15) + "UPDATE schema_migrations SET dirty = 1;",
       "Dirty database version 15. Fix and force version."},
      {"table of an earlier edition",
       "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY); INSERT INTO schema_migrations VALUES (3);",
       ErrLegacySchemaMigrations.Message() + ": no such column: dirty"},
      {"clean", MigrationsUpTo(LastVersion()), ""},
      {"newer", MigrationsUpTo(LastVersion()) + "UPDATE schema_migrations SET version = 999;",
       "schema version 999 is newer than this hollvane knows (" + std::to_string(LastVersion()) +
           "): " + ErrSchemaNewer.Message()},
      {"empty version table", table, ""},
      {"no version table", "CREATE TABLE notes (x TEXT);", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that the listing holds nothing left by another one.
    hollvane::testing::TempDir dir;
    const std::string path = (dir.path() / "photos.db").string();
    Prepare(path, c.setup);
    ::chmod(path.c_str(), 0640);
    const FileState before = StateOf(path);
    Error err = CheckBeforeOpen(Context(), path, *files_);
    if (c.message.empty()) {
      EXPECT_FALSE(err) << err.Message();
      // Includes the folder: the lock file is created only after a first look has found a refusal,
      // so a database that passes gets no companion file.
      ExpectSameState(before, StateOf(path));
      continue;
    }
    // The message names the canonical path, which differs from `path` when the temporary folder is
    // reached through a symbolic link.
    EXPECT_EQ(err.Message(), "migrate " + *files_->CanonicalFile(path) + ": " + c.message);
    // The refusal was confirmed under the write lock, whose (empty) lock
    // file now exists beside the database.
    FileState want = before;
    want.folder = {"photos.db", "photos.db.library-lock"};
    // Has to come before the adapter is opened below, because opening for writing may switch the
    // journal mode and so change the file.
    ExpectSameState(want, StateOf(path));
    // The runner, after opening, says the same.
    auto db = NewSqliteAdapter(Context(), path, log_.logger(), files_);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(migrations::Run(*db, *log_).Message(), err.Message());
    EXPECT_FALSE(db->Close());
  }
}

// A missing file or a folder is turned away before any look at its contents. The text file fails
// at the first query, which counts as no refusal, and SQLite takes an empty file as a database
// without tables.
TEST_F(CheckBeforeOpenTest, LeavesEverythingElseToOpening) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // null: nothing there
  };
  const Case cases[] = {
      {"nothing there", nullptr},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"not a database", [](const fs::path& p) { std::ofstream(p) << "family photos, not a database\n"; }},
      {"an empty file", [](const fs::path& p) { std::ofstream{p}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hollvane::testing::TempDir dir;
    const fs::path path = dir.path() / "photos.db";
    if (c.make) c.make(path);
    const std::string before = fs::is_regular_file(path) ? hollvane::testing::ReadFile(path) : "";
    EXPECT_FALSE(CheckBeforeOpen(Context(), path.string(), *files_));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // The exact listing shows both that no lock file appeared and that a missing database was not
    // created by looking for it.
    EXPECT_EQ(names, c.make ? std::vector<std::string>{"photos.db"} : std::vector<std::string>{});
    if (fs::is_regular_file(path)) {
      EXPECT_TRUE(hollvane::testing::ReadFile(path) == before);
    }
  }
  EXPECT_FALSE(CheckBeforeOpen(Context(), ":memory:", *files_));
}

TEST_F(CheckBeforeOpenTest, ConfirmsARefusalUnderTheWriteLock) {
  // Another copy that is migrating shows a dirty version for a moment: the
  // check waits for that copy's lock and looks again; at the end of its wait
  // it says that the other copy is starting.
  Prepare(path_, "CREATE TABLE schema_migrations (version uint64,dirty bool);"
                 "INSERT INTO schema_migrations VALUES (3, 1);");
  // Has to be the name that DbWriteLockPath builds, or the check would lock another file and never
  // wait.
  const std::string lock_path = path_ + ".library-lock";
  // O_CLOEXEC matters for the release: a program started meanwhile would otherwise inherit the
  // open file and keep the flock after the close below.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // flock excludes other open files of this process as well.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  auto [ctx, cancel] = Context::Background().WithTimeout(100ms);
  Error err = CheckBeforeOpen(ctx, path_, *files_);
  cancel();
  EXPECT_TRUE(errors::Is(err, context_errors::ErrDeadlineExceeded)) << err.Message();
  // This text needs both a dirty version in the first look and a deadline that ran out. For a
  // newer or legacy schema the same wait would end in the message that names the lock file.
  EXPECT_EQ(err.Message(), AnotherInstanceStarting(path_).Message());

  auto later = std::async(std::launch::async, [&] { return CheckBeforeOpen(Context(), path_, *files_); });
  // Besides showing that the check waits, this gives its first look time to see version 3 dirty
  // before the row changes. A look at the clean row would pass at once, without using the lock.
  EXPECT_EQ(later.wait_for(100ms), std::future_status::timeout);
  // Works while the lock is held, since the flock is on the separate lock file and this raw
  // connection does not ask for it. The row has to be clean before the close releases the lock, or
  // the second look could still find it dirty.
  Prepare(path_, "UPDATE schema_migrations SET version = 4, dirty = 0;");  // the holder finishes
  ::close(fd);
  // Under the lock the second look reads version 4, clean and not above the last embedded one, and
  // its result replaces the refusal seen first.
  EXPECT_FALSE(later.get());
}

}  // namespace
}  // namespace hollvane::migrations
