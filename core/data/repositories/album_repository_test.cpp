/*
 * Runs the album and sub-folder repositories against a real database and checks both the returned
 * values and the rows left behind. The fixture builds them on the adapters and clock it inherits,
 * and tests add albums through a helper, act, then read back through the repository or plain SQL.
 * An Error converts to true when it holds a failure, so ASSERT_FALSE around a write means the
 * write succeeded. Several tests steer shared fixture state: clock_->now sets the time, refuse_
 * makes guarded writes fail, and checks_ shows whether a guarded transaction ran.
 */
#include "core/data/repositories/album_repository.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/data/consts/errors.h"
#include "core/data/repositories/testdb_for_test.h"

namespace hollvane::repositories {
namespace {

using models::AlbumInfo;
using models::Folders;
using models::RelPath;

// Looked up as a substring of the error message, so text wrapped around it does no harm, but a
// change to the wording itself breaks the test.
constexpr const char* kRefused = "library write outside admitted album or move pending";

class AlbumRepositoryTest : public testdb::RepoDbTest {
 protected:
  // The base set-up runs before the repositories are built from the inherited members.
  // AlbumRepository takes both adapters, while the sub-folder repository gets just the checked
  // one.
  void SetUp() override {
    RepoDbTest::SetUp();
    albums_ = std::make_unique<AlbumRepository>(checked_, plain_, clock_);
    folders_ = std::make_unique<AlbumSubFoldersRepository>(checked_);
  }
  // Uses EXPECT because ASSERT needs a function returning void. A failed add is recorded and
  // yields 0, which Album treats as "no id given", so later lookups in that test fail too.
  int64_t AddAlbum(const std::string& path, const std::string& title) {
    AlbumInfo a;
    a.Path = path;
    a.Title = title;
    auto id = albums_->Add(Context(), a);
    EXPECT_TRUE(id.ok()) << id.error().Message();
    return id.ok() ? id.value() : 0;
  }
  std::unique_ptr<AlbumRepository> albums_;
  std::unique_ptr<AlbumSubFoldersRepository> folders_;
};

TEST_F(AlbumRepositoryTest, AddStoresTheAlbumAndReadsItBack) {
  AlbumInfo in;
  in.Path = "/photos/2019";
  in.Title = "Summer";
  in.MarkerID = "m-1";
  in.DirDevice = 64769;
  in.DirInode = 1234;
  in.Revision = 99;  // ignored: the trigger owns it
  auto id = albums_->Add(Context(), in);
  ASSERT_TRUE(id.ok()) << id.error().Message();

  auto got = albums_->Album(Context(), id.value(), "");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  const AlbumInfo& a = got.value();
  EXPECT_EQ(a.ID, id.value());
  EXPECT_EQ(a.Path, "/photos/2019");
  EXPECT_EQ(a.Title, "Summer");
  EXPECT_EQ(a.MarkerID, "m-1");
  EXPECT_EQ(a.DirDevice, 64769);
  EXPECT_EQ(a.DirInode, 1234);
  // The fixture's clock stands still unless a test moves it, so exact equality holds.
  EXPECT_EQ(a.CreatedAt, clock_->now);
  EXPECT_FALSE(a.ScannedAt);
  EXPECT_FALSE(a.IsMissing());
  // Two checks are needed: one shows that a revision was assigned, the next that it did not come
  // from the caller's 99.
  EXPECT_GT(a.Revision, 0);
  EXPECT_NE(a.Revision, 99);
}

// One error has to answer three ways: errors::Is finds the sentinel, errors::As digs out the
// engine's own error, and the text starts with the sentinel's words. rfind with position 0 can
// match just at the start, so it works as a starts-with test.
TEST_F(AlbumRepositoryTest, AddOfARegisteredPathMatchesAlreadyExistsAndTheEngineError) {
  AddAlbum("/p", "A");
  AlbumInfo again;
  again.Path = "/p";
  auto id = albums_->Add(Context(), again);
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(errors::Is(id.error(), consts::ErrAlreadyExists));
  const auto* engine = errors::As<adapters::SqliteError>(id.error());
  ASSERT_NE(engine, nullptr);
  EXPECT_NE(engine->message.find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(id.error().Message().rfind("already exists: ", 0), 0u) << id.error().Message();
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums"), 1);
}

// An id of 0 or below and an empty path each mean "key not given". Keys that are given must all
// match the same album: {b, "/a"} finds nothing although both albums exist, while {-1, "/a"} is
// looked up by path alone.
TEST_F(AlbumRepositoryTest, AlbumMatchesEveryGivenKey) {
  int64_t a = AddAlbum("/a", "A");
  int64_t b = AddAlbum("/b", "B");
  struct Case {
    int64_t id;
    std::string path;
    int64_t want;  // 0: not found
  } cases[] = {{a, "", a}, {0, "/b", b}, {b, "/b", b}, {b, "/a", 0}, {0, "", 0}, {999, "", 0}, {-1, "/a", a}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.path);
    auto got = albums_->Album(Context(), c.id, c.path);
    if (c.want == 0) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(errors::Is(got.error(), consts::ErrNotFound));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got.value().ID, c.want);
    }
  }
}

TEST_F(AlbumRepositoryTest, AlbumWithoutKeysDoesNotQuery) {
  // With the plain adapter closed, a lookup that reached it could not produce the bare sentinel,
  // so the result shows that the arguments alone decided.
  ASSERT_FALSE(plain_->Close());
  auto got = albums_->Album(Context(), 0, "");
  ASSERT_FALSE(got.ok());
  // Compared with equality rather than errors::Is, so a wrapped ErrNotFound would fail here.
  EXPECT_EQ(got.error(), consts::ErrNotFound);
  // Reopen so that TearDown's close has a live adapter.
  plain_ = adapters::NewSqliteAdapter(Context(), (dir_.path() / "library.db").string(), log_.logger(), fs_);
  ASSERT_NE(plain_, nullptr);
}

// In byte order 'B' (0x42) comes before 'a' (0x61) and 'b' (0x62). An order that ignores case
// would put "a" first, and insertion order would give b, B, a.
TEST_F(AlbumRepositoryTest, AllOrdersByTitleBytewise) {
  AddAlbum("/1", "b");
  AddAlbum("/2", "B");
  AddAlbum("/3", "a");
  auto all = albums_->All(Context());
  ASSERT_TRUE(all.ok());
  std::vector<std::string> titles;
  for (const auto& a : all.value()) titles.push_back(a.Title);
  EXPECT_EQ(titles, (std::vector<std::string>{"B", "a", "b"}));
}

TEST_F(AlbumRepositoryTest, SetMissingSinceKeepsTheFirstMarkAndClears) {
  int64_t id = AddAlbum("/a", "A");
  Time first = clock_->now;
  ASSERT_FALSE(albums_->SetMissingSince(Context(), id, true));
  // Moving the clock makes the two marks distinguishable: if the second call overwrote the first,
  // MissingSince would read one hour later.
  clock_->now = first + std::chrono::hours(1);
  ASSERT_FALSE(albums_->SetMissingSince(Context(), id, true));
  EXPECT_EQ(albums_->Album(Context(), id, "").value().MissingSince, first);
  ASSERT_FALSE(albums_->SetMissingSince(Context(), id, false));
  EXPECT_FALSE(albums_->Album(Context(), id, "").value().IsMissing());
}

// Paths are unique, so a swap cannot be done by plainly updating one row after the other: moving a
// to "/b" would collide with b, which still holds that path.
TEST_F(AlbumRepositoryTest, RelocateManyExchangesPathsOrMovesNothing) {
  int64_t a = AddAlbum("/a", "A");
  int64_t b = AddAlbum("/b", "B");
  int64_t c = AddAlbum("/c", "C");
  // Marked missing beforehand so that the later check can show that relocating an album clears the
  // mark.
  ASSERT_FALSE(albums_->SetMissingSince(Context(), a, true));
  ASSERT_FALSE(albums_->RelocateMany(Context(), {{a, "/b", 1, 2}, {b, "/a", std::nullopt, std::nullopt}}));
  auto got_a = albums_->Album(Context(), a, "").value();
  EXPECT_EQ(got_a.Path, "/b");
  EXPECT_EQ(got_a.DirInode, 2);
  EXPECT_FALSE(got_a.IsMissing());
  EXPECT_EQ(albums_->Album(Context(), b, "").value().Path, "/a");

  // The second album's new path belongs to a third one: nothing moves.
  Error err = albums_->RelocateMany(Context(), {{a, "/x", 1, 2}, {b, "/c", 1, 2}});
  // The move of a to "/x" is valid by itself. That a still has "/b" afterwards shows that the
  // failure of b's move undid it as well.
  ASSERT_TRUE(err);
  EXPECT_EQ(albums_->Album(Context(), a, "").value().Path, "/b");
  EXPECT_EQ(albums_->Album(Context(), b, "").value().Path, "/a");
  EXPECT_EQ(albums_->Album(Context(), c, "").value().Path, "/c");

  // The counter is saved first because the earlier writes have already raised it; what matters is
  // that it does not change.
  int checks = checks_;
  EXPECT_FALSE(albums_->RelocateMany(Context(), {}));
  EXPECT_EQ(checks_, checks) << "an empty list opens no transaction";
}

TEST_F(AlbumRepositoryTest, MetadataWritesPassWhileTheScopeExcludesTheAlbum) {
  int64_t a = AddAlbum("/a", "A");
  int64_t other = AddAlbum("/o", "O");
  // Narrows the write scope to `other`, which leaves `a` outside it. Both albums are added before
  // the scope is set.
  ASSERT_FALSE(Exec("UPDATE library_write_scope SET token = 't', albums = json_array(?) WHERE id = 1", {other}));

  EXPECT_FALSE(albums_->Rename(Context(), a, "New"));
  EXPECT_FALSE(albums_->SetMissingSince(Context(), a, true));
  Error err = albums_->SetScannedNow(Context(), a);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find(kRefused), std::string::npos) << err.Message();
  auto got = albums_->Album(Context(), a, "").value();
  EXPECT_EQ(got.Title, "New");
  EXPECT_TRUE(got.IsMissing());
  EXPECT_FALSE(got.ScannedAt);
  // The same call passes for the album inside the scope, so the refusal above depends on the album
  // and not on the kind of write.
  EXPECT_FALSE(albums_->SetScannedNow(Context(), other));
}

TEST_F(AlbumRepositoryTest, GuardedWritesGoThroughTheWriteCheck) {
  int64_t a = AddAlbum("/a", "A");
  // Must be set before the array below, because its initializers perform the writes; the loop
  // merely inspects errors already collected.
  refuse_ = true;
  AlbumInfo b;
  b.Path = "/b";
  struct Case {
    const char* name;
    Error err;
  } cases[] = {
      {"Add", albums_->Add(Context(), b).error()},
      {"Relocate", albums_->Relocate(Context(), a, "/z", std::nullopt, std::nullopt)},
      {"SetScannedNow", albums_->SetScannedNow(Context(), a)},
      {"Delete", albums_->Delete(Context(), a)},
      {"ReplaceForAlbum", folders_->ReplaceForAlbum(Context(), a, {RelPath("f")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(errors::Is(c.err, testdb::ErrRefused)) << c.err.Message();
  }
  // Runs while refuse_ is still true, which shows that renaming does not pass through the write
  // check.
  EXPECT_FALSE(albums_->Rename(Context(), a, "T"));
  refuse_ = false;
  // Reading back shows that the refused calls changed nothing: the path is still "/a", "/b" was
  // not added and no sub-folder was stored, while the new title is in place.
  auto got = albums_->Album(Context(), a, "").value();
  EXPECT_EQ(got.Path, "/a");
  EXPECT_EQ(got.Title, "T");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM album_subfolders"), 0);
}

// The album gets one photo, one sub-folder and one pending move. The first delete must fail and
// leave all of them, since a partial cascade would lose photo rows of an album that still exists.
TEST_F(AlbumRepositoryTest, DeleteCascadesButNotWhileAMoveIsPending) {
  int64_t a = AddAlbum("/a", "A");
  ASSERT_FALSE(Exec("INSERT INTO photos (album_id, rel_path, filename, file_hash) VALUES (?, 'x.jpg', 'x.jpg', 'h')",
                    {a}));
  ASSERT_FALSE(folders_->ReplaceForAlbum(Context(), a, {RelPath("f")}));
  ASSERT_FALSE(Exec("INSERT INTO library_moves (operation_id, album_id, version, phase, snapshot)"
                    " VALUES ('op', ?, 1, 'prepared', '{}')",
                    {a}));
  Error err = albums_->Delete(Context(), a);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("library move pending"), std::string::npos) << err.Message();
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM album_subfolders"), 1);

  // Removing the move row is the one change between the two deletes, so it alone accounts for the
  // second one succeeding and taking the photo and sub-folder with it.
  ASSERT_FALSE(Exec("DELETE FROM library_moves"));
  ASSERT_FALSE(albums_->Delete(Context(), a));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos"), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM album_subfolders"), 0);
}

TEST_F(AlbumRepositoryTest, ReplaceForAlbumWritesOnlyTheDifference) {
  int64_t a = AddAlbum("/a", "A");
  int64_t b = AddAlbum("/b", "B");
  ASSERT_FALSE(folders_->ReplaceForAlbum(Context(), a, {RelPath("x"), RelPath("x/y"), RelPath("z")}));
  ASSERT_FALSE(folders_->ReplaceForAlbum(Context(), b, {RelPath("x")}));
  // The row id is remembered to tell a row left alone from one deleted and inserted again with the
  // same path.
  int64_t kept = Int("SELECT id FROM album_subfolders WHERE album_id = ? AND rel_path = 'x'", {a});

  int checks = checks_;
  ASSERT_FALSE(folders_->ReplaceForAlbum(Context(), a, {RelPath("z"), RelPath("x"), RelPath("x/y")}));
  EXPECT_EQ(checks_, checks) << "the same set in another order writes nothing";

  // Compared with the stored x, x/y and z, this drops z and adds w. Both changes share one
  // transaction, hence a single further check.
  ASSERT_FALSE(folders_->ReplaceForAlbum(Context(), a, {RelPath("x"), RelPath("x/y"), RelPath("w")}));
  EXPECT_EQ(checks_, checks + 1) << "one transaction";
  auto got = folders_->ForAlbum(Context(), a);
  ASSERT_TRUE(got.ok());
  std::vector<std::string> paths;
  for (const auto& f : got.value()) {
    EXPECT_EQ(f.AlbumID, a);
    if (f.RelPath.str() == "x") {
      EXPECT_EQ(f.ID, kept);
    }
    paths.push_back(f.RelPath.str());
  }
  // Sorted here so that the test does not depend on the order in which ForAlbum returns the rows.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"w", "x", "x/y"}));
  // Album b also has a sub-folder "x", so a replacement that matched on path without the album
  // would show up here.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM album_subfolders WHERE album_id = ?", {b}), 1);

  // A path given twice is refused by the table's unique key as a whole.
  EXPECT_TRUE(folders_->ReplaceForAlbum(Context(), a, {RelPath("n"), RelPath("n")}));
  // Still w, x and x/y: the removal of the old rows is undone together with the failed insert.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM album_subfolders WHERE album_id = ?", {a}), 3);
}

}  // namespace
}  // namespace hollvane::repositories
