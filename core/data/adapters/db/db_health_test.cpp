#include "core/data/adapters/db/db_health.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/data/adapters/db/library_stamp.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

namespace fs = std::filesystem;

void ExecScript(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << ": " << sql;
}

// A library-like file in WAL mode, everything checkpointed into it: a
// table over many pages, an index over it, and a second table. Its rows
// follow from `album`, so that each case is the same at every run.
void MakeLibrary(const std::string& path, int rows, const std::string& album) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ExecScript(db, "PRAGMA journal_mode=WAL;"
           "CREATE TABLE app_state (key TEXT PRIMARY KEY, value TEXT, updated_at TEXT NOT NULL) STRICT, WITHOUT ROWID;"
           "CREATE TABLE photos (id INTEGER PRIMARY KEY, rel_path TEXT NOT NULL, file_hash TEXT NOT NULL);"
           "CREATE INDEX photos_file_hash ON photos (file_hash);"
           "CREATE TABLE notes (x TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) + ") "
           "INSERT INTO photos (rel_path, file_hash) SELECT '" + album + "/p' || i || '.jpg', "
           "printf('%064d', (i * 2654435761 + " + std::to_string(album.size()) + ") % 4294967296) FROM n;"
           "PRAGMA wal_checkpoint(TRUNCATE);");
  sqlite3_close(db);
}

int64_t FirstInt(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t out = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      out = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// Every value of the first column, as text.
std::vector<std::string> Column(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

std::string FirstText(const std::string& path, const std::string& sql) {
  std::vector<std::string> all = Column(path, sql);
  return all.empty() ? "" : all.front();
}

int64_t FirstIntOf(IDbAdapter& db, const std::string& sql) {
  int64_t out = -1;
  Error err = db.Row(Context(), sql, {}, {&out});
  EXPECT_FALSE(err) << err.Message();
  return out;
}

void ZeroPage(const std::string& path, int64_t page) {
  ASSERT_GT(page, 1);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string zeros(4096, '\0');
  EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), (page - 1) * 4096), 4096);
  ::close(fd);
}

// Leaves beside `path` the -wal of another library like it, with the last
// few changes that library made and never copied into its own file (as a
// crash leaves them), as when one library file was put in the place of
// another.
void PutForeignWal(const testing::TempDir& dir, const std::string& path) {
  const std::string other = (dir.path() / "other.db").string();
  MakeLibrary(other, 3000, "elsewhere");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  ExecScript(db, "UPDATE photos SET file_hash = printf('%064d', id * 3) WHERE id IN (7, 1500);"
           "INSERT INTO notes VALUES ('theirs');");
  sqlite3_close(db);
  fs::copy_file(other + "-wal", path + "-wal");
}

// The bytes of the database, of its -wal and of its -shm, and which of the
// companions are there at all. Read only while no connection of this
// process is open on the database: closing a descriptor of the file drops
// the engine's locks on it.
struct LibraryBytes {
  std::string db, wal, shm;
  bool has_wal = false, has_shm = false;
  friend bool operator==(const LibraryBytes&, const LibraryBytes&) = default;
  // What the library holds: the database and its -wal, where an empty
  // -wal, which the connection leaves, holds as little as none.
  bool SameContent(const LibraryBytes& o) const { return db == o.db && wal == o.wal; }
};
LibraryBytes BytesOf(const std::string& path) {
  LibraryBytes out{testing::ReadFile(path), testing::ReadFile(path + "-wal"), testing::ReadFile(path + "-shm")};
  out.has_wal = fs::exists(path + "-wal");
  out.has_shm = fs::exists(path + "-shm");
  return out;
}

class DatabaseHealthTest : public ::testing::Test {
 protected:
  std::shared_ptr<SqliteAdapter> Open(bool check) {
    return NewSqliteAdapter(Context(), path_, log_.logger(), NewFsAdapter(), check);
  }

  testing::TempDir dir_;
  std::string path_ = (dir_.path() / "library.db").string();
  testing::DbTestLog log_;
};

// The damage cases found on copies of real libraries. Each is found before
// anything is written, every write is refused with which file and what to
// do, and neither the file nor a -wal beside it changes, closing included
// (no checkpoint copies a foreign -wal into the file).
TEST_F(DatabaseHealthTest, DamageIsFoundBeforeAWriteAndNothingIsWrittenAfter) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    bool in_wal;
  };
  const Case cases[] = {
      {"a zeroed page of a table",
       [](const std::string& p) {
         ZeroPage(p, FirstInt(p, "SELECT pageno FROM dbstat WHERE name = 'photos' AND pagetype = 'leaf' "
                            "ORDER BY pageno LIMIT 1 OFFSET 5"));
       },
       false},
      // Nothing that reads only the table meets this one.
      {"a zeroed root of an index",
       [](const std::string& p) {
         ZeroPage(p, FirstInt(p, "SELECT rootpage FROM sqlite_schema WHERE name = 'photos_file_hash'"));
       },
       false},
      {"a -wal of another library", [this](const std::string& p) { PutForeignWal(dir_, p); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    fs::remove(path_ + "-wal");
    fs::remove(path_ + "-shm");
    MakeLibrary(path_, 3000, "ours");
    c.damage(path_);
    const LibraryBytes before = BytesOf(path_);

    auto db = Open(true);
    ASSERT_NE(db, nullptr);
    Error found = db->Health().AwaitWritable(Context());
    const auto* damage = errors::As<DatabaseDamageError>(found);
    ASSERT_NE(damage, nullptr) << found.Message();
    EXPECT_EQ(damage->Path, path_);
    EXPECT_EQ(damage->Damaged, c.in_wal ? path_ + "-wal" : path_);
    EXPECT_FALSE(damage->Detail.empty());
    EXPECT_NE(found.Message().find(damage->Damaged), std::string::npos) << found.Message();
    EXPECT_FALSE(db->Health().Verified());

    int64_t id = 0;
    const Error writes[] = {
        db->Execute(Context(), "INSERT INTO notes VALUES (?)", {"mine"}),
        db->Transaction(Context(), [](IDbTransaction&) { return Error(); }),
        db->ExecuteBatch(Context(), "INSERT INTO notes VALUES (?)", {{"a"}, {"b"}}),
        // A write through a read call.
        db->Row(Context(), "INSERT INTO notes VALUES (?) RETURNING rowid", {"c"}, {&id}),
    };
    for (const Error& w : writes) {
      EXPECT_TRUE(IsDamage(w)) << w.Message();
      EXPECT_EQ(w.Message(), found.Message());
    }
    EXPECT_TRUE(log_.Find("library database damaged"));
    EXPECT_FALSE(db->Close());
    EXPECT_TRUE(BytesOf(path_).SameContent(before)) << "the damaged library was written";
  }
}

TEST_F(DatabaseHealthTest, ASoundLibraryIsCheckedOnceAndWritten) {
  MakeLibrary(path_, 3000, "ours");
  auto db = Open(true);
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->Health().AwaitWritable(Context()));
  EXPECT_FALSE(db->Execute(Context(), "INSERT INTO notes VALUES (?)", {"mine"}));
  EXPECT_FALSE(db->Health().AwaitChecked(Context()));
  EXPECT_TRUE(db->Health().Verified());
  for (const char* message : {"library database checked", "library database checked in full"}) {
    auto checked = log_.Find(message);
    ASSERT_TRUE(checked) << message;
    EXPECT_EQ(checked->value["db"], path_);
    EXPECT_TRUE(checked->value["ms"].is_number());
  }
  EXPECT_FALSE(db->Close());
  EXPECT_FALSE(fs::exists(path_ + "-wal")) << "a verified library is checkpointed when it closes";
  EXPECT_EQ(FirstInt(path_, "SELECT count(*) FROM notes"), 1);
}

// Without the check (or before it has run), the first statement that meets
// the damage stops every later write, also those to sound pages.
TEST_F(DatabaseHealthTest, TheFirstStatementThatMeetsDamageStopsEveryWrite) {
  MakeLibrary(path_, 3000, "ours");
  ZeroPage(path_, FirstInt(path_, "SELECT rootpage FROM sqlite_schema WHERE name = 'photos_file_hash'"));
  auto db = Open(false);
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->Health().Damage()) << "nothing has met it yet";
  int64_t n = 0;
  EXPECT_FALSE(db->Row(Context(), "SELECT count(*) FROM notes", {}, {&n})) << "a sound page reads";
  Error met = db->Row(Context(), "SELECT count(*) FROM photos WHERE file_hash > ''", {}, {&n});
  ASSERT_TRUE(IsDamage(met)) << met.Message();
  ASSERT_NE(errors::As<DatabaseDamageError>(met), nullptr) << met.Message();
  Error after = db->Execute(Context(), "INSERT INTO notes VALUES (?)", {"mine"});
  EXPECT_NE(errors::As<DatabaseDamageError>(after), nullptr) << after.Message();
  EXPECT_EQ(db->Health().Damage().Message(), after.Message());
  EXPECT_FALSE(db->Close());
  EXPECT_EQ(FirstInt(path_, "SELECT count(*) FROM notes"), 0);
}


// A gate a check's thread waits at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
};

// An adapter over the database at `path` with a health of the test's own,
// so that the test can hold the check's verdicts back: the `n`th verdict
// (counted from 1) waits at `gate`.
struct HeldCheck {
  std::shared_ptr<DatabaseHealth> health;
  std::shared_ptr<SQLDBAdapter> db;
  ~HeldCheck() {
    if (health) health->Stop();
    if (db) (void)db->Close();
  }
};
std::unique_ptr<HeldCheck> OpenHeld(const std::string& path, const std::shared_ptr<ILoggerAdapter>& log, Gate& gate,
                                    int n) {
  auto config = sqlite::ParseDsn(SqliteDsn(path));
  if (!config.ok()) return nullptr;
  auto out = std::make_unique<HeldCheck>();
  out->health = std::make_shared<DatabaseHealth>(path, log, true);
  auto seen = std::make_shared<int>(0);
  out->health->SetBeforeVerdict([&gate, seen, n] {
    if (++*seen == n) gate.Wait();
  });
  out->health->StartCheck();
  config->health = out->health;
  auto pool = std::make_shared<sqlite::SqlitePool>(std::move(config).value(), std::chrono::minutes(5));
  out->db = std::make_shared<SQLDBAdapter>(pool, SqliteDsn(path), SQLDBAdapter::kTimeout, WriteCheck(), true, log);
  return out;
}

// Whether `done` turns true, or someone waits for the health's verdict,
// within a few seconds.
bool WaitsForVerdict(const DatabaseHealth& health, const std::atomic<bool>& done) {
  for (int i = 0; i < 5000 && !done; ++i) {
    if (health.Waiting() > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Every statement that writes waits for the check's verdict, also one run
// through a read call (INSERT or DELETE with RETURNING): issued while the
// check runs over a damaged library, it is refused once the check finds the
// damage, and nothing of it reaches the file.
TEST_F(DatabaseHealthTest, AWriteThroughAReadCallWaitsForTheVerdict) {
  struct Case {
    const char* name;
    std::function<Error(IDbAdapter&)> write;
  };
  const Case cases[] = {
      {"INSERT … RETURNING through Row",
       [](IDbAdapter& db) {
         int64_t id = 0;
         return db.Row(Context(), "INSERT INTO notes VALUES (?) RETURNING rowid", {"early"}, {&id});
       }},
      {"DELETE … RETURNING through Rows",
       [](IDbAdapter& db) -> Error {
         auto rows = db.Rows(Context(), "DELETE FROM photos WHERE id <= 10 RETURNING id", {});
         if (!rows.ok()) return rows.error();
         while ((*rows)->Next()) {
         }
         return (*rows)->Err();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_ + suffix);
    MakeLibrary(path_, 3000, "ours");
    ZeroPage(path_, FirstInt(path_, "SELECT rootpage FROM sqlite_schema WHERE name = 'photos_file_hash'"));
    Gate gate;
    auto held = OpenHeld(path_, log_.logger(), gate, 1);
    ASSERT_NE(held, nullptr);
    std::atomic<bool> done{false};
    Error written;
    std::thread writer([&] {
      written = c.write(*held->db);
      done = true;
    });
    const bool waited = WaitsForVerdict(*held->health, done);
    EXPECT_TRUE(waited) << "the write did not wait for the check";
    EXPECT_FALSE(done) << "the write ran before the check's verdict";
    gate.Open();
    writer.join();
    EXPECT_NE(errors::As<DatabaseDamageError>(written), nullptr) << written.Message();
    held.reset();
    EXPECT_EQ(FirstInt(path_, "SELECT count(*) FROM notes"), 0);
    EXPECT_EQ(FirstInt(path_, "SELECT count(*) FROM photos WHERE id <= 10"), 10);
  }
}

// A library in rollback-journal mode keeps its header until the quick
// check has passed: a damaged one is never switched to write-ahead logging,
// a sound one is switched after the verdict.
TEST_F(DatabaseHealthTest, ARollbackJournalLibraryIsSwitchedOnlyAfterTheVerdict) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "sound");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_ + suffix);
    MakeLibrary(path_, 3000, "ours");
    {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
      ExecScript(raw, "PRAGMA journal_mode=DELETE;");
      sqlite3_close(raw);
    }
    if (damaged) ZeroPage(path_, FirstInt(path_, "SELECT rootpage FROM sqlite_schema WHERE name = 'photos_file_hash'"));
    const LibraryBytes before = BytesOf(path_);
    Gate gate;
    auto held = OpenHeld(path_, log_.logger(), gate, 1);
    ASSERT_NE(held, nullptr);
    // A read meanwhile opens a connection, and a connection opened after the
    // verdict switches the mode itself.
    int64_t notes = -1;
    std::atomic<bool> read{false};
    std::thread reader([&] {
      EXPECT_FALSE(held->db->Row(Context(), "SELECT count(*) FROM notes", {}, {&notes}));
      read = true;
    });
    EXPECT_FALSE(WaitsForVerdict(*held->health, read)) << "opening a connection waited for the verdict";
    EXPECT_TRUE(read);
    // Asking SQLite for the journal mode would wait for the verdict, and
    // reading the file here would drop the connections' locks: a library
    // switched to WAL has its -wal and -shm beside it while it is open.
    EXPECT_FALSE(fs::exists(path_ + "-wal") || fs::exists(path_ + "-shm")) << "switched before the verdict";
    gate.Open();
    reader.join();
    EXPECT_EQ(notes, 0);
    const Error verdict = held->health->AwaitWritable(Context());
    EXPECT_EQ(static_cast<bool>(verdict), damaged) << verdict.Message();
    const Error checked = held->health->AwaitChecked(Context());
    EXPECT_EQ(static_cast<bool>(checked), damaged) << checked.Message();
    held.reset();
    if (damaged) {
      EXPECT_TRUE(BytesOf(path_).SameContent(before)) << "the damaged library's header was rewritten";
    } else {
      // The header's read and write versions: 2 for write-ahead logging.
      const std::string file = testing::ReadFile(path_);
      ASSERT_GT(file.size(), 19u);
      EXPECT_EQ(file[18], 2);
      EXPECT_EQ(file[19], 2);
    }
  }
}

// A changed key in an index passes the quick check, so writes go ahead;
// the full check that follows finds it in the same run, and from then on
// nothing more is written: the file keeps its bytes, and the -wal keeps
// only what came before the verdict.
TEST_F(DatabaseHealthTest, IndexDamageIsFoundByTheFullCheckAndStopsTheWrites) {
  MakeLibrary(path_, 3000, "ours");
  ASSERT_TRUE(testing::ChangeIndexKey(path_, "photos_file_hash",
                                      FirstText(path_, "SELECT file_hash FROM photos WHERE id = 1500")));
  const std::string file_before = testing::ReadFile(path_);
  Gate gate;
  auto held = OpenHeld(path_, log_.logger(), gate, 2);
  ASSERT_NE(held, nullptr);
  ASSERT_FALSE(held->health->AwaitWritable(Context())) << "the quick check passes over it";
  EXPECT_FALSE(held->db->Execute(Context(), "INSERT INTO notes VALUES (?)", {"before the verdict"}));
  gate.Open();
  const Error found = held->health->AwaitChecked(Context());
  const auto* damage = errors::As<DatabaseDamageError>(found);
  ASSERT_NE(damage, nullptr) << found.Message();
  EXPECT_EQ(damage->Damaged, path_);
  EXPECT_NE(damage->Detail.find("missing from index photos_file_hash"), std::string::npos) << damage->Detail;
  const std::string wal_at_verdict = testing::ReadFile(path_ + "-wal");
  int64_t id = 0;
  for (const Error& w : {held->db->Execute(Context(), "INSERT INTO notes VALUES (?)", {"after"}),
                         held->db->Row(Context(), "INSERT INTO notes VALUES (?) RETURNING rowid", {"after"}, {&id})}) {
    EXPECT_EQ(w.Message(), found.Message());
  }
  EXPECT_TRUE(log_.Find("library database damaged"));
  held.reset();
  EXPECT_TRUE(testing::ReadFile(path_) == file_before) << "the damaged file was written";
  EXPECT_TRUE(testing::ReadFile(path_ + "-wal") == wal_at_verdict) << "the -wal was written after the verdict";
}

// Files as a run that ended without closing left them: copies of the
// database, its -wal and its -shm taken while the adapter is open.
void CopyCrashImage(const std::string& from, const fs::path& to) {
  fs::create_directories(to);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::copy_file(from + suffix, to / ("library.db" + std::string(suffix)), fs::copy_options::overwrite_existing);
  }
}

// A -wal left by a run that did not end cleanly is applied only to the
// file it was written for: this library's own, with or without its -shm,
// keeps every committed row; another library's, with or without its -shm,
// and this library's beside an older copy of its file are refused before
// anything opens the files, which keep every byte (and no -shm appears).
TEST_F(DatabaseHealthTest, ALeftoverWalIsAppliedOnlyToTheFileItWasWrittenFor) {
  // One run of the program over `path`: checked, written, closed cleanly;
  // with `crash`, the files are copied there before the close instead.
  auto run = [this](const std::string& path, const std::string& note, const fs::path& crash = {}) {
    auto db = NewSqliteAdapter(Context(), path, log_.logger(), NewFsAdapter(), true);
    ASSERT_NE(db, nullptr);
    ASSERT_FALSE(db->Health().AwaitChecked(Context()));
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(db->Execute(Context(), "INSERT INTO notes VALUES (?)", {note}));
    if (!crash.empty()) CopyCrashImage(path, crash);
    EXPECT_FALSE(db->Close());
  };
  const std::string ours = (dir_.path() / "ours.db").string();
  const std::string theirs = (dir_.path() / "theirs.db").string();
  // Another library made like this one: its -wal reads as a sound library
  // over this one's pages, and only the stamp tells them apart.
  const std::string alike = (dir_.path() / "alike.db").string();
  MakeLibrary(ours, 3000, "ours");
  MakeLibrary(theirs, 2000, "elsewhere");
  MakeLibrary(alike, 3000, "ours");
  run(ours, "first");
  fs::copy_file(ours, dir_.path() / "older.db");
  run(ours, "second");
  run(ours, "third", dir_.path() / "crash");
  run(theirs, "theirs", dir_.path() / "their-crash");
  run(alike, "third", dir_.path() / "alike-crash");
  const fs::path crash = dir_.path() / "crash", their = dir_.path() / "their-crash",
                 alike_crash = dir_.path() / "alike-crash";
  const char* unreadable = "applied to the file beside it, it leaves the library unreadable: database disk image is "
                           "malformed";

  struct Case {
    const char* name;
    fs::path db, wal, shm;  // shm empty: none beside the -wal
    const char* refusal;    // the detail; null when the -wal is applied
  };
  const Case cases[] = {
      {"this library's own -wal", crash / "library.db", crash / "library.db-wal", crash / "library.db-shm", nullptr},
      {"this library's own -wal without its -shm", crash / "library.db", crash / "library.db-wal", {}, nullptr},
      {"another library's -wal", crash / "library.db", their / "library.db-wal", their / "library.db-shm",
       unreadable},
      {"another library's -wal without its -shm", crash / "library.db", their / "library.db-wal", {}, unreadable},
      {"an alike library's -wal", crash / "library.db", alike_crash / "library.db-wal",
       alike_crash / "library.db-shm", "it was written by another library"},
      {"an alike library's -wal without its -shm", crash / "library.db", alike_crash / "library.db-wal", {},
       "it was written by another library"},
      {"this library's -wal beside an older copy", dir_.path() / "older.db", crash / "library.db-wal",
       crash / "library.db-shm", "it was written for a later state of this library than the file beside it"},
      {"this library's -wal without its -shm beside an older copy", dir_.path() / "older.db",
       crash / "library.db-wal", {}, "it was written for a later state of this library than the file beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_ + suffix);
    fs::copy_file(c.db, path_);
    fs::copy_file(c.wal, path_ + "-wal");
    if (!c.shm.empty()) fs::copy_file(c.shm, path_ + "-shm");
    const LibraryBytes before = BytesOf(path_);

    auto db = Open(true);
    ASSERT_NE(db, nullptr);
    const Error verdict = db->Health().AwaitChecked(Context());
    if (c.refusal == nullptr) {
      ASSERT_FALSE(verdict) << verdict.Message();
      EXPECT_EQ(FirstIntOf(*db, "SELECT count(*) FROM notes WHERE x = 'third'"), 3) << "committed rows were lost";
      EXPECT_FALSE(db->Close());
      EXPECT_FALSE(fs::exists(path_ + "-wal")) << "the -wal was not copied into the file";
      EXPECT_EQ(FirstInt(path_, "SELECT count(*) FROM notes WHERE x = 'third'"), 3);
      continue;
    }
    const auto* damage = errors::As<DatabaseDamageError>(verdict);
    ASSERT_NE(damage, nullptr) << verdict.Message();
    EXPECT_EQ(damage->Damaged, path_ + "-wal");
    EXPECT_EQ(damage->Detail, c.refusal);
    EXPECT_TRUE(db->Health().Sealed());
    int64_t n = 0;
    for (const Error& e : {db->Execute(Context(), "INSERT INTO notes VALUES (?)", {"mine"}),
                           db->Row(Context(), "SELECT count(*) FROM notes", {}, {&n})}) {
      EXPECT_EQ(e.Message(), verdict.Message());
    }
    EXPECT_FALSE(db->Close());
    EXPECT_TRUE(BytesOf(path_) == before) << "the library's files were changed";
  }
}

// A library made before the stamp existed, with a -wal an earlier version
// left, opens with every committed row and gets its stamp.
TEST_F(DatabaseHealthTest, AnUnstampedLibraryKeepsItsLeftoverWalAndGetsAStamp) {
  MakeLibrary(path_, 3000, "ours");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    ExecScript(raw, "INSERT INTO notes VALUES ('left in the -wal');");
    sqlite3_close(raw);
  }
  ASSERT_GT(fs::file_size(path_ + "-wal"), 0u);
  auto db = Open(true);
  ASSERT_NE(db, nullptr);
  ASSERT_FALSE(db->Health().AwaitChecked(Context()));
  EXPECT_EQ(FirstIntOf(*db, "SELECT count(*) FROM notes"), 1);
  EXPECT_FALSE(db->Execute(Context(), "INSERT INTO notes VALUES (?)", {"mine"}));
  EXPECT_FALSE(db->Close());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto stamp = sqlite::ReadLibraryStamp(raw);
  sqlite3_close(raw);
  ASSERT_TRUE(stamp.ok()) << stamp.error().Message();
  ASSERT_TRUE(stamp->has_value());
  EXPECT_EQ((*stamp)->identity.size(), 32u);
  EXPECT_EQ(FirstInt(path_, "SELECT count(*) FROM notes"), 2);
}

// A file whose header the engine cannot read, but that is a library's (its
// header zeroed, its first page zeroed, cut short), still gives an adapter
// whose every operation names the damage, and is left as it is; a file
// that is no database at all gives none.
TEST_F(DatabaseHealthTest, AnUnreadableLibraryIsDamageAndAnyOtherFileIsNoDatabase) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool library;
  };
  auto zero = [](const std::string& p, size_t bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string zeros(bytes, '\0');
    EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(bytes));
    ::close(fd);
  };
  const Case cases[] = {
      {"a zeroed header", [&](const std::string& p) { zero(p, 100); }, true},
      {"a zeroed first page", [&](const std::string& p) { zero(p, 4096); }, true},
      {"a file cut short", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); }, true},
      {"notes, not a database",
       [](const std::string& p) {
         fs::remove(p);
         std::ofstream(p) << "family photos, not a database\n";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_ + suffix);
    MakeLibrary(path_, 3000, "ours");
    c.make(path_);
    const LibraryBytes before = BytesOf(path_);
    auto db = Open(true);
    if (!c.library) {
      EXPECT_EQ(db, nullptr);
    } else {
      ASSERT_NE(db, nullptr);
      const Error damage = db->Health().Damage();
      const auto* found = errors::As<DatabaseDamageError>(damage);
      ASSERT_NE(found, nullptr) << damage.Message();
      EXPECT_EQ(found->Damaged, path_);
      EXPECT_FALSE(found->Detail.empty());
      int64_t n = 0;
      EXPECT_EQ(db->Row(Context(), "SELECT count(*) FROM notes", {}, {&n}).Message(), damage.Message());
      EXPECT_FALSE(db->Close());
    }
    EXPECT_TRUE(BytesOf(path_).SameContent(before)) << "the file was changed";
  }
}

}  // namespace
}  // namespace hollvane::adapters
