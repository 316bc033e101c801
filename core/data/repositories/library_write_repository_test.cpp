/*
 * Runs the repository against a real SQLite file in a temporary directory, so the SQL, the
 * rollbacks and the JSON listing are exercised and not mocked. The tests open scopes through the
 * repository, try admission in a transaction that is undone afterwards, and read the stored rows
 * directly to see what was kept. Each test gets a new database whose generation starts at 0, which
 * is why the first open is expected to give 1.
 */
#include "core/data/repositories/library_write_repository.h"

#include <gtest/gtest.h>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/consts/errors.h"
#include "testing/db_fixtures.h"
#include "testing/library_write_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::repositories {
namespace {

using models::LibraryWriteOpen;
using models::LibraryWritePending;
using models::LibraryWriteRecord;

// Returned from a transaction body to force a rollback. Getting the same error back shows that the
// transaction ended for this reason and not through a failure of its own.
const Error kUndo = errors::New("undo");

// Holds one database and one repository per test, with helpers that build requests, open scopes,
// try admission and read the scope row.
class LibraryWriteRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = adapters::NewSqliteAdapter(Context(), (dir_.path() / "photos.db").string(), log_.logger(), files_);
    ASSERT_NE(db_, nullptr);
    // An Error tests true when it holds a failure, so ASSERT_FALSE and EXPECT_FALSE on a call mean
    // that it succeeded.
    ASSERT_FALSE(hollvane::testing::ApplyLibraryWriteSchema(*db_));
    repo_ = std::make_unique<LibraryWriteRepository>(db_);
  }
  void TearDown() override { EXPECT_FALSE(db_->Close()); }

  // Raw SQL for states that the repository has no method to create, such as a pending move or a
  // missing lock identity.
  Error Exec(const std::string& sql, adapters::DbArgs args = {}) { return db_->Execute(Context(), sql, args); }

  // The defaults form a valid request, so a test spells out only what it is about. In the
  // identity, the first two fields tell lock files apart; the last two may differ for the same
  // file.
  static LibraryWriteOpen Request(std::string token, std::vector<int64_t> albums = {}, std::string op = "",
                                  std::string identity = "5:7:100:1") {
    LibraryWriteOpen r;
    r.Token = std::move(token);
    r.Albums = std::move(albums);
    r.Operation = std::move(op);
    r.Identity = std::move(identity);
    return r;
  }

  // Uses EXPECT because ASSERT needs a function that returns void. After a failed open the caller
  // gets an empty record, and its later checks fail instead of reading a value that is not there.
  LibraryWriteRecord Opened(const LibraryWriteOpen& request) {
    auto opened = repo_->Open(Context(), request);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().Message());
    return opened.ok() ? opened.value().Record : LibraryWriteRecord{};
  }

  // Admission of record in a transaction that is then rolled back.
  Result<std::vector<LibraryWritePending>> Admit(const LibraryWriteRecord& record) {
    // Only a starting value: the body below replaces it with the real answer, which outlives the
    // rollback because it is kept outside the transaction.
    Result<std::vector<LibraryWritePending>> out = Error();
    Error err = db_->Transaction(Context(), [&](adapters::IDbTransaction& tx) {
      out = repo_->ReadAdmission(Context(), tx, record);
      // Returned even when admission succeeded, so trying a record leaves no trace in the
      // database.
      return kUndo;
    });
    EXPECT_EQ(err, kUndo);
    return out;
  }

  struct Row {
    // No stored row has -1, as a new database starts at 0; a failed read therefore cannot pass for
    // a real generation.
    int64_t generation = -1;
    // Optional because a closed scope stores NULL, which must stay distinct from an empty text.
    std::optional<std::string> token;
    std::string albums, operation;
  };
  // Reads without a WHERE clause, relying on the table holding a single row.
  Row ScopeRow() {
    Row r;
    EXPECT_FALSE(db_->Row(Context(), "SELECT generation, token, albums, operation_id FROM library_write_scope", {},
                          {&r.generation, &r.token, &r.albums, &r.operation}));
    return r;
  }

  // Members are destroyed in reverse order, so the repository and the database go before the file
  // adapter, the log and the directory that the database uses.
  hollvane::testing::TempDir dir_;
  hollvane::testing::DbTestLog log_;
  std::shared_ptr<adapters::IFsAdapter> files_ = adapters::NewFsAdapter();
  std::shared_ptr<adapters::SqliteAdapter> db_;
  std::unique_ptr<LibraryWriteRepository> repo_;
};

// Pins the exact text, since admission compares it as text: sorting or dropping repeats here would
// change what counts as the same scope.
TEST(EncodeLibraryAlbumsTest, ListOrderRepeatsNoSpaces) {
  EXPECT_EQ(EncodeLibraryAlbums({}), "[]");
  EXPECT_EQ(EncodeLibraryAlbums({3, 5}), "[3,5]");
  EXPECT_EQ(EncodeLibraryAlbums({4, 4, 1}), "[4,4,1]");
}

// The first scope is not closed before the second open, which shows that an open needs no free row
// and that the older record is then refused.
TEST_F(LibraryWriteRepositoryTest, OpenRecordsScopeAndSecondOpenReplacesFirst) {
  LibraryWriteRecord first = Opened(Request("AAAA", {3, 5}, "op"));
  EXPECT_EQ(first.Generation, 1);
  Row row = ScopeRow();
  EXPECT_EQ(row.token, "AAAA");
  EXPECT_EQ(row.albums, "[3,5]");
  EXPECT_EQ(row.operation, "op");
  EXPECT_TRUE(Admit(first).ok());

  LibraryWriteRecord second = Opened(Request("BBBB"));
  EXPECT_EQ(second.Generation, 2);
  EXPECT_TRUE(Admit(second).ok());
  auto stale = Admit(first);
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(errors::Is(stale.error(), consts::ErrWriteScopeStale));
}

// One bad value is enough, as in {1, 0}, where album 1 alone would be fine. The generation still
// being 0 afterwards shows that no part of a refused open was kept.
TEST_F(LibraryWriteRepositoryTest, InvalidRequestsRunNothing) {
  struct Case {
    const char* name;
    LibraryWriteOpen request;
  } cases[] = {
      {"empty token", Request("")},
      {"empty identity", Request("T", {}, "", "")},
      {"album 0", Request("T", {1, 0})},
      {"negative album", Request("T", {-2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = repo_->Open(Context(), c.request);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(errors::Is(opened.error(), consts::ErrWriteScopeStale));
    EXPECT_EQ(ScopeRow().generation, 0);
  }
  // The request part is valid and only the generation is left unset, so the refusal must come from
  // the record's own check.
  LibraryWriteRecord no_generation;
  no_generation.LibraryWriteOpen::operator=(Request("T"));
  EXPECT_TRUE(errors::Is(repo_->Close(Context(), no_generation), consts::ErrWriteScopeStale));
  EXPECT_TRUE(errors::Is(Admit(no_generation).error(), consts::ErrWriteScopeStale));
}

// Closes in the wrong order on purpose: the replaced record first, which must leave the live scope
// alone, then the live one.
TEST_F(LibraryWriteRepositoryTest, CloseClearsOnlyItsOwnScope) {
  LibraryWriteRecord first = Opened(Request("AAAA", {2}));
  LibraryWriteRecord second = Opened(Request("BBBB", {4}, "op"));
  // A record replaced by a later open: nothing changes, no error.
  EXPECT_FALSE(repo_->Close(Context(), first));
  EXPECT_EQ(ScopeRow().token, "BBBB");

  EXPECT_FALSE(repo_->Close(Context(), second));
  Row row = ScopeRow();
  // Closing does not lower or reset the number, so the next open would get 3 and no earlier record
  // could match again.
  EXPECT_EQ(row.generation, 2);
  EXPECT_EQ(row.token, std::nullopt);
  EXPECT_EQ(row.albums, "[]");
  EXPECT_EQ(row.operation, "");
  EXPECT_TRUE(errors::Is(Admit(second).error(), consts::ErrWriteScopeStale));
}

TEST_F(LibraryWriteRepositoryTest, AdmissionListsEveryPendingMove) {
  // The repeated album checks that both sides keep repeats: the row stores "[4,4]" and admission
  // encodes the record to the same text.
  LibraryWriteRecord record = Opened(Request("AAAA", {4, 4}));
  auto none = Admit(record);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());

  ASSERT_FALSE(Exec("INSERT INTO library_moves VALUES ('m1', 7, 1, 'prepared', '{}'), ('m2', 4, 1, 'published', '{}')"));
  auto pending = Admit(record);
  ASSERT_TRUE(pending.ok());
  // The scope covers album 4, yet the move of album 7 is listed as well: the listing is not
  // filtered by the scope's albums.
  std::vector<LibraryWritePending> want = {{"m1", 7}, {"m2", 4}};
  EXPECT_EQ(pending.value(), want);

  auto opened = repo_->Open(Context(), Request("BBBB", {9}));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value().Pending, want);
}

// Changes one field at a time on a record that would otherwise be admitted. The first four cases
// fail the scope row count; the two lock file cases pass it and fail the identity comparison.
TEST_F(LibraryWriteRepositoryTest, AdmissionRefusesAnyChangedField) {
  LibraryWriteRecord record = Opened(Request("AAAA", {3, 5}, "op"));
  struct Case {
    const char* name;
    std::function<void(LibraryWriteRecord&)> change;
  } cases[] = {
      {"generation", [](LibraryWriteRecord& r) { r.Generation = 2; }},
      {"token", [](LibraryWriteRecord& r) { r.Token = "AAAB"; }},
      {"album order", [](LibraryWriteRecord& r) { r.Albums = {5, 3}; }},
      {"operation", [](LibraryWriteRecord& r) { r.Operation = ""; }},
      {"lock file inode", [](LibraryWriteRecord& r) { r.Identity = "5:8:100:1"; }},
      {"lock file device", [](LibraryWriteRecord& r) { r.Identity = "6:7:100:1"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case keeps an earlier change from causing the refusal.
    LibraryWriteRecord changed = record;
    c.change(changed);
    auto admitted = Admit(changed);
    ASSERT_FALSE(admitted.ok());
    EXPECT_TRUE(errors::Is(admitted.error(), consts::ErrWriteScopeStale));
  }
}

// The lock file's change time moves with a chmod or a touch; the first
// identity recorded must still admit the same file afterwards, and the stored
// text stays as first written.
TEST_F(LibraryWriteRepositoryTest, LockIdentityMatchesSameFileAfterMetadataChange) {
  Opened(Request("AAAA", {}, "", "5:7:100:1"));
  // Only the last two identity fields differ from the first open, so this counts as the same lock
  // file.
  LibraryWriteRecord later = Opened(Request("BBBB", {}, "", "5:7:200:9"));
  EXPECT_TRUE(Admit(later).ok());
  std::string stored;
  ASSERT_FALSE(db_->Row(Context(), "SELECT identity FROM library_lock_identity", {}, {&stored}));
  EXPECT_EQ(stored, "5:7:100:1");

  // A replaced lock file (another inode) is refused and the open rolled back.
  auto replaced = repo_->Open(Context(), Request("CCCC", {}, "", "5:9:300:0"));
  ASSERT_FALSE(replaced.ok());
  EXPECT_TRUE(errors::Is(replaced.error(), consts::ErrWriteScopeStale));
  EXPECT_TRUE(errors::Is(replaced.error(), consts::ErrLockFileReplaced));
  Row row = ScopeRow();
  // The refused open had already raised the generation to 3 and written its token inside the
  // transaction; seeing 2 and "BBBB" shows that both were undone.
  EXPECT_EQ(row.generation, 2);
  EXPECT_EQ(row.token, "BBBB");
}

// Each row of the table sets up a scope, perhaps a pending move and a lock file, then checks the
// answer, the stored identity and that the scope row did not move.
TEST_F(LibraryWriteRepositoryTest, RebindReplacesTheIdentityOnlyWhenNothingDependsOnTheOldFile) {
  using Held = std::function<bool(const std::string&)>;
  // An empty function, for a caller that has no way to ask whether the old file is held.
  const Held none;
  // Answers true for the old identity alone. If Rebind passed the request's identity instead, this
  // would return false and the "still held" case would wrongly rebind.
  const Held held = [](const std::string& id) { return id == "5:7:100:1"; };
  const Held free = [](const std::string&) { return false; };
  struct Case {
    const char* name;
    bool scope_left;       // the first scope was never closed
    const char* move;      // operation of a pending move, or nullptr
    std::string operation;  // of the request
    const Held* old_held;
    std::string identity;  // of the request
    std::string stored;    // afterwards
    bool refused;
  } cases[] = {
      {"closed scope, nothing pending", false, nullptr, "", &none, "5:9:1:1", "5:9:1:1", false},
      {"same lock file", false, nullptr, "", &none, "5:7:999:9", "5:7:100:1", false},
      {"scope left, nobody to ask", true, nullptr, "", &none, "5:9:1:1", "5:7:100:1", true},
      {"scope left, old file still held", true, nullptr, "", &held, "5:9:1:1", "5:7:100:1", true},
      {"scope left, old file free", true, nullptr, "", &free, "5:9:1:1", "5:9:1:1", false},
      {"move of another operation", false, "M", "", &free, "5:9:1:1", "5:7:100:1", true},
      {"move of its own operation", false, "M", "M", &free, "5:9:1:1", "5:9:1:1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database. Without this, an identity left as "5:9:1:1" by an earlier case
    // would make the open below be refused.
    ASSERT_FALSE(Exec("DELETE FROM library_lock_identity"));
    // A move left by an earlier case would block a later rebind that expects none.
    ASSERT_FALSE(Exec("DELETE FROM library_moves"));
    LibraryWriteRecord first = Opened(Request("AAAA", {}, "", "5:7:100:1"));
    if (!c.scope_left) ASSERT_FALSE(repo_->Close(Context(), first));
    if (c.move) ASSERT_FALSE(Exec("INSERT INTO library_moves VALUES (?, 1, 1, 'prepared', '{}')", {std::string(c.move)}));
    // The generation grows with every case, so the check compares with this reading and not with a
    // fixed number.
    const Row before = ScopeRow();

    Result<std::string> rebound = repo_->Rebind(Context(), Request("BBBB", {}, c.operation, c.identity), *c.old_held);
    EXPECT_EQ(!rebound.ok(), c.refused);
    if (!rebound.ok()) EXPECT_TRUE(errors::Is(rebound.error(), consts::ErrLockFileReplaced));
    // A real replacement returns the old identity. For the same lock file, "5:7:999:9" is
    // requested but "5:7:100:1" stays stored, so the two differ and "" is expected.
    if (rebound.ok()) EXPECT_EQ(*rebound, c.stored == c.identity ? "5:7:100:1" : "");
    std::string stored;
    ASSERT_FALSE(db_->Row(Context(), "SELECT identity FROM library_lock_identity", {}, {&stored}));
    EXPECT_EQ(stored, c.stored);
    const Row after = ScopeRow();
    EXPECT_EQ(after.generation, before.generation) << "the scope row is the next open's to change";
    EXPECT_EQ(after.token, before.token);
  }
}

TEST_F(LibraryWriteRepositoryTest, UndecodablePendingMoveIsAnError) {
  LibraryWriteRecord record = Opened(Request("AAAA"));
  ASSERT_FALSE(Exec("DROP TABLE library_moves"));
  // Columns without a declared type keep values as given, so the listing holds a number as ID and
  // a text as AlbumID, the reverse of what the decoder expects.
  ASSERT_FALSE(Exec("CREATE TABLE library_moves (operation_id, album_id)"));
  ASSERT_FALSE(Exec("INSERT INTO library_moves VALUES (7, 'x')"));
  auto admitted = Admit(record);
  ASSERT_FALSE(admitted.ok());
  // The scope itself is live, so a listing that cannot be read must not look like a stale scope to
  // the caller.
  EXPECT_FALSE(errors::Is(admitted.error(), consts::ErrWriteScopeStale));
}

}  // namespace
}  // namespace hollvane::repositories
