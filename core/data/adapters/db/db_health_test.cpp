#include "core/data/adapters/db/db_health.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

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

// The bytes of the database and of its -wal; an empty -wal, which any
// reader may leave, holds as little as none.
struct LibraryBytes {
  std::string db, wal;
  friend bool operator==(const LibraryBytes&, const LibraryBytes&) = default;
};
LibraryBytes BytesOf(const std::string& path) {
  return {testing::ReadFile(path), fs::exists(path + "-wal") ? testing::ReadFile(path + "-wal") : ""};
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
    EXPECT_TRUE(BytesOf(path_) == before) << "the damaged library was written";
  }
}

TEST_F(DatabaseHealthTest, ASoundLibraryIsCheckedOnceAndWritten) {
  MakeLibrary(path_, 3000, "ours");
  auto db = Open(true);
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->Health().AwaitWritable(Context()));
  EXPECT_TRUE(db->Health().Verified());
  EXPECT_FALSE(db->Execute(Context(), "INSERT INTO notes VALUES (?)", {"mine"}));
  auto checked = log_.Find("library database checked");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->value["db"], path_);
  EXPECT_TRUE(checked->value["ms"].is_number());
  EXPECT_FALSE(db->Close());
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

}  // namespace
}  // namespace hollvane::adapters
