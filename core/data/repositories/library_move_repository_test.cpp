/*
 * Takes a library move through its journal against a test database: read the album state, Prepare
 * a journal, Publish the new paths, Finish by removing the journal. Journal() computes the After
 * state that a correct publication must produce, including the items revision, and the tests
 * compare the stored rows with it. A journal fits only the exact state it was built from, so
 * State() has to be read again after any change to the album. Publishing also needs the write
 * scope set to the move's own operation, which ScopeFor does after Prepare. The remaining tests
 * cover stale albums, foreign or damaged journals and the listing of pending ones.
 */
#include "core/data/repositories/library_move_repository.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/data/repositories/testdb_for_test.h"
#include "testing/library_fixtures.h"

namespace hollvane::repositories {
namespace {

using models::LibraryMoveOperation;
using models::LibraryMoveState;
using models::RelPath;

constexpr const char* kOp = "AAAAAAAAAAAAAAAAAAAAAAAAAA";

// The journal of moving `source` to `dest` as the use case would build it,
// with a disk snapshot that only has to satisfy the record's rules.
LibraryMoveOperation Journal(const LibraryMoveState& before, const std::string& source, const std::string& dest,
                             bool folder, const std::string& id = kOp) {
  models::LibraryItem item{std::string(folder ? models::LibraryItemFolder : models::LibraryItemPhoto),
                           before.AlbumID, RelPath(source)};
  // After starts as a copy, so the album's identity and its own revision stay equal to Before;
  // only paths and the items revision may differ.
  LibraryMoveState after = before;
  // Adds one to the items revision for each path that really changes, as the database does for
  // each rewritten row. Moving "trip" to "archive/trip" changes two photos, two folders and one
  // exclusion, so After is five higher than Before. Paths outside the source come back unchanged
  // and add nothing.
  auto rebase = [&](RelPath& p) {
    RelPath moved = item.RebasePath(p, RelPath(dest));
    if (moved != p) ++after.ItemsRevision;
    p = moved;
  };
  for (auto& p : after.Photos) rebase(p.RelPath);
  for (auto& f : after.Folders) rebase(f.RelPath);
  // The list keeps Before's order although its paths change: "other2" stays ahead of
  // "archive/trip/day1/skip.jpg", while a fresh read sorts by path and yields them the other way
  // round.
  for (auto& e : after.Exclusions) rebase(e.RelPath);
  LibraryMoveOperation op;
  op.ID = id;
  op.AlbumID = before.AlbumID;
  op.Version = 1;
  op.Phase = std::string(models::LibraryMovePrepared);
  op.Before = before;
  op.After = after;
  op.Disk.Version = 1;
  op.Disk.Root = before.Root;
  op.Disk.Source = source;
  op.Disk.Destination = dest;
  op.Disk.Directory = folder;
  op.Disk.Entries.push_back({".", {}, ""});
  return op;
}

class LibraryMoveRepositoryTest : public testdb::RepoDbTest {
 protected:
  void SetUp() override {
    RepoDbTest::SetUp();
    rows_ = std::make_unique<hollvane::testing::LibraryRows>(*plain_);
    repo_ = std::make_unique<LibraryMoveRepository>(checked_);
    album_ = rows_->Album("/photos/a", 7, 70);
    trip_ = rows_->Folder(album_, "trip");
    rows_->Folder(album_, "trip/day1");
    // Created after both trip folders, so it has the highest id and comes last in the state,
    // although its path sorts first.
    dest_ = rows_->Folder(album_, "archive");
    beach_ = rows_->Photo(album_, "trip/day1/beach.jpg", "h1");
    rows_->Photo(album_, "trip/map.png", "h2");
    rows_->Photo(album_, "other.jpg", "h3");
    rows_->Exclusion(album_, "trip/day1/skip.jpg", false);
    // Lies outside "trip" although other entries lie inside it, so a folder move that rewrote too
    // much would show up here.
    rows_->Exclusion(album_, "other2", true);
  }
  // The scope of the move's own operation, as the write scope would set it.
  void ScopeFor(const std::string& op) {
    // The album list is left empty, so the operation id is what admits the writes of Publish while
    // the journal is pending.
    rows_->Exec("UPDATE library_write_scope SET token = 'T', albums = '[]', operation_id = ? WHERE id = 1", {op});
  }
  LibraryMoveState State() {
    auto s = repo_->State(Context(), album_);
    // A failed read is recorded without stopping the test, since a fatal assertion cannot be used
    // in a function that returns a value. The caller then gets an empty state.
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().Message());
    return s.ok() ? s.value() : LibraryMoveState{};
  }
  int64_t ItemsRevision() { return rows_->Int("SELECT items_revision FROM albums WHERE id = ?", {album_}); }
  int64_t Journals() { return rows_->Int("SELECT count(*) FROM library_moves"); }

  std::unique_ptr<hollvane::testing::LibraryRows> rows_;
  std::unique_ptr<LibraryMoveRepository> repo_;
  int64_t album_ = 0, trip_ = 0, dest_ = 0, beach_ = 0;
};

TEST_F(LibraryMoveRepositoryTest, StateReadsTheWholeAlbumInOrder) {
  rows_->MarkMissing(beach_);
  // The same path as an existing exclusion but for the whole subtree. It makes the second sort key
  // matter: the entry with subtree false has to come before the one with true.
  rows_->Exclusion(album_, "trip/day1/skip.jpg", true);
  LibraryMoveState s = State();
  EXPECT_EQ(s.AlbumID, album_);
  EXPECT_EQ(s.Root, "/photos/a");
  EXPECT_EQ(s.Device, 7);
  EXPECT_EQ(s.Inode, 70);
  EXPECT_EQ(s.Revision, rows_->Int("SELECT revision FROM albums WHERE id = ?", {album_}));
  EXPECT_EQ(s.ItemsRevision, ItemsRevision());
  ASSERT_EQ(s.Photos.size(), 3u);
  EXPECT_EQ(s.Photos[0].RelPath.str(), "trip/day1/beach.jpg");
  EXPECT_EQ(s.Photos[0].Hash, "h1");
  EXPECT_EQ(s.Photos[0].Missing, "2024-02-02T00:00:00Z");
  EXPECT_EQ(s.Photos[1].Missing, std::nullopt);
  ASSERT_EQ(s.Folders.size(), 3u);
  EXPECT_EQ(s.Folders[2].RelPath.str(), "archive");
  EXPECT_EQ(s.Folders[2].AlbumID, album_);
  ASSERT_EQ(s.Exclusions.size(), 3u);
  EXPECT_EQ(s.Exclusions[0], (models::ScanExclusion{RelPath("other2"), true}));
  EXPECT_EQ(s.Exclusions[1], (models::ScanExclusion{RelPath("trip/day1/skip.jpg"), false}));
  EXPECT_EQ(s.Exclusions[2], (models::ScanExclusion{RelPath("trip/day1/skip.jpg"), true}));

  // An album with no rows and no folder identity: the lists must decode as empty and the NULL
  // device as nullopt, not as 0.
  const int64_t empty = rows_->Album("/photos/empty", std::nullopt, std::nullopt);
  auto e = repo_->State(Context(), empty);
  ASSERT_TRUE(e.ok()) << e.error().Message();
  EXPECT_TRUE(e.value().Photos.empty() && e.value().Folders.empty() && e.value().Exclusions.empty());
  EXPECT_EQ(e.value().Device, std::nullopt);

  // No album row means no result row, so the reader's not-found error comes through instead of an
  // empty state.
  auto missing = repo_->State(Context(), 999);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(errors::Is(missing.error(), consts::ErrNotFound));
}

TEST_F(LibraryMoveRepositoryTest, PrepareStoresOnlyAJournalThatStillFits) {
  // Planned once and copied for each case, so every case starts from the same valid journal and
  // differs only in its own change.
  const LibraryMoveOperation good = Journal(State(), "trip", "archive/trip", true);
  struct Case {
    const char* name;
    std::function<void(LibraryMoveOperation&)> change;
    std::function<void()> before;
    Error want;
  } cases[] = {
      {"not valid", [](LibraryMoveOperation& o) { o.After.ItemsRevision += 1; }, nullptr, consts::ErrUnsafeMove},
      {"already published",
       [](LibraryMoveOperation& o) { o.Phase = std::string(models::LibraryMovePublished); }, nullptr,
       consts::ErrUnsafeMove},
      {"synchronous NORMAL", nullptr, [this] { rows_->Exec("PRAGMA synchronous = NORMAL"); },
       consts::ErrMoveUnsupported},
      {"a photo was added meanwhile", nullptr, [this] { rows_->Photo(album_, "new.jpg"); }, consts::ErrItemChanged},
  };
  // The first two cases fail on the journal alone, before the transaction starts. The other two
  // leave the journal intact and are refused inside it, by the synchronous check and by the
  // comparison with Before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryMoveOperation op = good;
    if (c.change) c.change(op);
    if (c.before) c.before();
    Error err = repo_->Prepare(Context(), op);
    EXPECT_TRUE(errors::Is(err, c.want)) << err.Message();
    EXPECT_EQ(Journals(), 0);
    // FULL is the value 2 that Prepare demands. Without the reset, later cases would all end in
    // ErrMoveUnsupported.
    rows_->Exec("PRAGMA synchronous = FULL");
    // Removes the photo but not its effect on the album's revision counters, so "good" stays
    // outdated from here on. A case added after this one would be refused as changed even if it
    // expected success.
    rows_->Exec("DELETE FROM photos WHERE rel_path = 'new.jpg'");
  }
  EXPECT_EQ(consts::ErrMoveUnsupported.Message(), "filesystem does not support safe library moves");

  // The stored state moved on with the deletion above, so plan afresh.
  const LibraryMoveOperation fresh = Journal(State(), "trip", "archive/trip", true);
  ASSERT_FALSE(repo_->Prepare(Context(), fresh));
  auto stored = repo_->ByID(Context(), kOp);
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  // Full equality shows that encoding, storing and decoding lose nothing, and that the row's
  // columns agree with the text.
  EXPECT_EQ(stored.value(), fresh);

  // One journal per album: the table's constraint refuses a second one.
  Error second = repo_->Prepare(Context(), Journal(State(), "other.jpg", "archive/other.jpg", false,
                                                   "BBBBBBBBBBBBBBBBBBBBBBBBBB"));
  ASSERT_TRUE(second);
  EXPECT_EQ(Journals(), 1);
  // A move that never happened ends with the album as it was.
  ASSERT_FALSE(repo_->Finish(Context(), fresh.Completion(models::LibraryMovePrepared)));
  EXPECT_EQ(Journals(), 0);

  // Outside a write scope nothing reaches the database.
  refuse_ = true;
  // The journal of the first Prepare is gone and the album is unchanged, so "fresh" would fit
  // again; only the write check can refuse it.
  EXPECT_TRUE(errors::Is(repo_->Prepare(Context(), fresh), testdb::ErrRefused));
  EXPECT_EQ(Journals(), 0);
}

TEST_F(LibraryMoveRepositoryTest, PublishRewritesEveryPathBelowTheFolderOnce) {
  const int64_t person = rows_->Person("Ann");
  // Attached before the move to prove that photos are updated in place: a delete and insert could
  // lose the face or its person.
  const int64_t face = rows_->Face(beach_, person);
  const LibraryMoveOperation op = Journal(State(), "trip", "archive/trip", true);
  ASSERT_FALSE(repo_->Prepare(Context(), op));
  ScopeFor(kOp);
  // Read after Prepare, so the later difference counts only what Publish wrote.
  const int64_t revision = ItemsRevision();

  ASSERT_FALSE(repo_->Publish(Context(), op.Publication()));
  // The folder and file name columns are derived from the new path by splitting at its last slash,
  // so all three have to change together.
  EXPECT_EQ(rows_->Text("SELECT rel_path || '|' || folder || '|' || filename FROM photos WHERE id = ?", {beach_}),
            "archive/trip/day1/beach.jpg|archive/trip/day1|beach.jpg");
  EXPECT_EQ(rows_->Text("SELECT group_concat(rel_path, ',') FROM (SELECT rel_path FROM photos ORDER BY id)"),
            "archive/trip/day1/beach.jpg,archive/trip/map.png,other.jpg");
  EXPECT_EQ(rows_->Text("SELECT group_concat(rel_path, ',') FROM (SELECT rel_path FROM album_subfolders ORDER BY id)"),
            "archive/trip,archive/trip/day1,archive");
  EXPECT_EQ(rows_->Text("SELECT group_concat(rel_path, ',') FROM (SELECT rel_path FROM library_exclusions"
                       " ORDER BY rel_path)"),
            "archive/trip/day1/skip.jpg,other2");
  // Two photos, two folders and one exclusion changed.
  EXPECT_EQ(ItemsRevision(), revision + 5);
  EXPECT_EQ(rows_->Text("SELECT phase FROM library_moves"), "published");
  // The journal text itself is kept as it was stored.
  EXPECT_EQ(rows_->Text("SELECT snapshot FROM library_moves"), models::EncodeLibraryMoveOperation(op).value());
  EXPECT_EQ(rows_->Int("SELECT person_id FROM faces WHERE id = ? AND photo_id = ?", {face, beach_}), person);
  EXPECT_TRUE(State().Equal(op.After));

  // Publishing again after a crash is accepted and writes nothing.
  EXPECT_FALSE(repo_->Publish(Context(), op.Publication()));
  // Still five and not ten: a published journal whose album equals After returns before any write.
  EXPECT_EQ(ItemsRevision(), revision + 5);

  // Published journals are finished against After, never against Before.
  EXPECT_TRUE(errors::Is(repo_->Finish(Context(), op.Completion(models::LibraryMovePrepared)),
                         consts::ErrItemChanged));
  ASSERT_FALSE(repo_->Finish(Context(), op.Completion(models::LibraryMovePublished)));
  EXPECT_EQ(Journals(), 0);
  // A journal that is gone was finished already.
  EXPECT_FALSE(repo_->Finish(Context(), op.Completion(models::LibraryMovePublished)));
}

TEST_F(LibraryMoveRepositoryTest, PublishRefusesAnAlbumThatChangedMeanwhile) {
  const LibraryMoveOperation op = Journal(State(), "trip/map.png", "archive/map.png", false);
  ASSERT_FALSE(repo_->Prepare(Context(), op));
  ScopeFor(kOp);
  // This photo is not part of the move, yet its change blocks the publication. Each row has to
  // equal either its Before or its After entry, and a newly missing beach.jpg equals neither.
  rows_->MarkMissing(beach_);
  const int64_t revision = ItemsRevision();

  Error err = repo_->Publish(Context(), op.Publication());
  EXPECT_TRUE(errors::Is(err, consts::ErrItemChanged)) << err.Message();
  EXPECT_EQ(err.Message(), "library item changed; skipped");
  EXPECT_EQ(rows_->Int("SELECT count(*) FROM photos WHERE rel_path = 'trip/map.png'"), 1);
  // The revision was read after the photo was marked missing, so equality means that Publish added
  // nothing of its own.
  EXPECT_EQ(ItemsRevision(), revision);
  EXPECT_EQ(rows_->Text("SELECT phase FROM library_moves"), "prepared");

  // A publication that is not the journal's own is refused too.
  rows_->Exec("UPDATE photos SET missing_since = NULL");
  models::LibraryMovePublication forged = op.Publication();
  // Only the destination path differs, while the operation id is still the right one. Publish
  // compares the whole publication with the journal before it reads the album.
  forged.Photos[0].RelPath = RelPath("archive/elsewhere.png");
  EXPECT_TRUE(errors::Is(repo_->Publish(Context(), forged), consts::ErrItemChanged));

  models::LibraryMovePublication unknown = op.Publication();
  unknown.ID = "CCCCCCCCCCCCCCCCCCCCCCCCCC";
  // Publish reports an unknown id as not found, whereas Finish takes the absence of a journal as
  // work already done.
  EXPECT_TRUE(errors::Is(repo_->Publish(Context(), unknown), consts::ErrNotFound));

  // Before the move is published its journal goes only with the old state.
  EXPECT_TRUE(errors::Is(repo_->Finish(Context(), op.Completion(models::LibraryMovePublished)),
                         consts::ErrItemChanged));
  models::LibraryMoveCompletion blank;
  // An empty completion fails its own validity check before any transaction starts, so the stored
  // journal is not even looked up.
  EXPECT_TRUE(errors::Is(repo_->Finish(Context(), blank), consts::ErrUnsafeMove));
  // The album changed twice since (marked and unmarked): the journal stays.
  EXPECT_TRUE(errors::Is(repo_->Finish(Context(), op.Completion(models::LibraryMovePrepared)),
                         consts::ErrItemChanged));
  // The missing mark is cleared again, so the photos look as they did in Before, but the revision
  // counters have moved on and the state no longer compares equal.
  EXPECT_EQ(Journals(), 1);
}

TEST_F(LibraryMoveRepositoryTest, StoredJournalsThatDoNotFitTheirRowNeedRecovery) {
  const LibraryMoveOperation op = Journal(State(), "trip", "archive/trip", true);
  auto json = models::EncodeLibraryMoveOperation(op);
  ASSERT_TRUE(json.ok());
  std::string extra = json.value();
  // Position 1 is just behind the opening brace, so the text stays well-formed JSON with one
  // unknown key. The decoder has to reject it rather than ignore the key.
  extra.insert(1, "\"Extra\":1,");
  struct Case {
    const char* name;
    int64_t album;
    std::string snapshot;
    std::string phase;
  } cases[] = {
      {"extra key", album_, extra, "prepared"},
      {"album column differs", album_ + 1, json.value(), "prepared"},
      {"not a journal", album_, "{}", "prepared"},
  };
  // Each case damages one thing: the text's keys, the row's album column while the text is intact,
  // or the whole text. The last uses "{}", the placeholder that Publish writes for a moment, so a
  // journal left in that form would be reported and not acted on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the same operation id, so the row of the previous case has to go first.
    rows_->Exec("DELETE FROM library_moves");
    rows_->Exec("INSERT INTO library_moves VALUES (?, ?, 1, ?, ?)", {kOp, c.album, c.phase, c.snapshot});
    auto read = repo_->ByID(Context(), kOp);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(errors::Is(read.error(), consts::ErrMoveRecoveryRequired)) << read.error().Message();
    // The message must begin with the recovery text; details from the decoder may follow it.
    EXPECT_EQ(read.error().Message().rfind("library move requires recovery", 0), 0u);
  }
  // An id without a row is plainly not found, even while a damaged journal is stored under another
  // id.
  auto none = repo_->ByID(Context(), "ZZZ");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(errors::Is(none.error(), consts::ErrNotFound));
}

TEST_F(LibraryMoveRepositoryTest, PendingListsJournalsByOperationID) {
  auto empty = repo_->Pending(Context());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
  const int64_t b = rows_->Album("/photos/b", 1, 2);
  // M2 is inserted before M1 so that insertion order and id order differ. Neither snapshot decodes
  // as a journal, and both are still listed, because Pending reads only the two id columns. A
  // caller can therefore find damaged journals too.
  rows_->Exec("INSERT INTO library_moves VALUES ('M2', ?, 1, 'prepared', '{}')", {album_});
  rows_->Exec("INSERT INTO library_moves VALUES ('M1', ?, 1, 'published', '{}')", {b});
  auto pending = repo_->Pending(Context());
  ASSERT_TRUE(pending.ok()) << pending.error().Message();
  ASSERT_EQ(pending.value().size(), 2u);
  EXPECT_EQ(pending.value()[0].ID, "M1");
  EXPECT_EQ(pending.value()[0].AlbumID, b);
  EXPECT_EQ(pending.value()[1].ID, "M2");
  EXPECT_EQ(pending.value()[1].AlbumID, album_);
  // The row says "prepared", but Pending does not load the phase; a caller that needs it has to
  // read the journal with ByID.
  EXPECT_TRUE(pending.value()[1].Phase.empty());
}

}  // namespace
}  // namespace hollvane::repositories
