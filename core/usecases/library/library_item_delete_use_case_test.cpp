/*
 * Exercises the removal of photos, folders and whole albums from the library, with and without
 * deleting their files. A test usually builds an album of files and rows, takes a preview of the
 * item, changes rows or disk in between where that is the point, and hands the preview to the
 * delete step. Results are then checked against the tables and the disk directly, not just against
 * the returned outcome. The preview must be taken before the change under test, since the delete
 * step is expected to notice the difference between the two.
 */
#include "core/usecases/library/library_item_delete_use_case.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/data/adapters/fs/fs_steps.h"
#include "core/data/consts/errors.h"
#include "core/usecases/library/album_fixture_for_test.h"
#include "testing/fs_mounts.h"
#include "testing/fs_privileges.h"

namespace hollvane::usecases {
namespace {

using models::LibraryItem;
using models::RelPath;
using Names = std::set<std::string>;

// Every album of these tests holds the same small tree:
//   root.jpg, a/x.jpg, a/b/y.jpg, ab/z.jpg   (photo rows for all four)
//   a, a/b, ab                               (subfolder rows)
class LibraryItemDeleteTest : public albumtest::LibraryTest {
 protected:
  // The field order matters, because the mount point test fills this struct by position. An id of
  // 0 means no row has been added yet.
  struct Album {
    int64_t id = 0;
    std::string path;
  };

  // Files come first, then the album row, then the rows that need its id. The folder ab is there
  // because its name starts with "a" without lying below a, so a removal that compared bare string
  // prefixes would wrongly take ab/z.jpg along with a.
  Album MakeAlbum(const std::string& name) {
    Album album;
    album.path = Dir("lib/" + name);
    for (const char* rel : {"root.jpg", "a/x.jpg", "a/b/y.jpg", "ab/z.jpg"}) {
      // The content names both album and path, such as "A:a/x.jpg", so no two files of a test
      // start out alike.
      File("lib/" + name + "/" + rel, name + ":" + rel);
    }
    album.id = AlbumRow(album.path, name);
    for (const char* rel : {"root.jpg", "a/x.jpg", "a/b/y.jpg", "ab/z.jpg"}) PhotoRow(album.id, album.path, rel);
    for (const char* rel : {"a", "a/b", "ab"}) FolderRow(album.id, rel);
    return album;
  }

  // A null disk selects the fixture's own adapter. Tests that hook into the disk steps pass theirs
  // instead.
  LibraryDeletionDeps Deps(std::shared_ptr<adapters::IFsAdapter> disk = nullptr) {
    return LibraryDeletionDeps{albums_, folders_, Photos(), disk ? disk : fs_, writes_, Deletions()};
  }
  // The photo's ID is looked up at the time of the call, so build the item before a test changes
  // or removes that row.
  LibraryItem PhotoItem(const Album& a, const std::string& rel) {
    return LibraryItem{"photo", a.id, RelPath(rel), Int("SELECT id FROM photos WHERE album_id = ? AND rel_path = ?",
                                                        {a.id, rel}), 0};
  }
  // Both IDs stay 0, so a folder is named by album and path alone. This lets a test ask for
  // folders that have photos but no row.
  LibraryItem FolderItem(const Album& a, const std::string& rel) {
    return LibraryItem{"folder", a.id, RelPath(rel), 0, 0};
  }
  // The path must stay empty here: an album target that carries a path is refused, as
  // TargetsThatNameNoItemAreRefused shows.
  LibraryItem AlbumItem(const Album& a) { return LibraryItem{"album", a.id, RelPath(), 0, 0}; }

  // Preview and Delete each build a fresh use case, so the LibraryDeletion value is what links the
  // two steps.
  Result<LibraryDeletion> Preview(const LibraryItem& item, std::shared_ptr<adapters::IFsAdapter> disk = nullptr) {
    return LibraryItemDeletePreviewUseCase(Deps(disk)).Execute(Context(), item);
  }
  LibraryDeletionOutcome Delete(const LibraryDeletion& preview, bool from_disk,
                                std::shared_ptr<adapters::IFsAdapter> disk = nullptr, Context ctx = Context()) {
    return LibraryItemDeleteUseCase(Deps(disk)).Execute(ctx, preview, from_disk);
  }
  // Preview then delete; the preview must succeed.
  LibraryDeletionOutcome Remove(const LibraryItem& item, bool from_disk) {
    // EXPECT is used because gtest's ASSERT macros need a function returning void. A failed
    // preview therefore comes back as an outcome with its error, and the caller's own check of Err
    // stops the test.
    Result<LibraryDeletion> preview = Preview(item);
    EXPECT_TRUE(preview.ok()) << preview.error().Message();
    if (!preview.ok()) return {{}, preview.error()};
    return Delete(preview.value(), from_disk);
  }

  Names PhotoRows(const Album& a) { return Strings("SELECT rel_path FROM photos WHERE album_id = ?", a.id); }
  Names FolderRows(const Album& a) {
    return Strings("SELECT rel_path FROM album_subfolders WHERE album_id = ?", a.id);
  }
  // "path" for a photo exclusion, "path/" for a subtree.
  Names Exclusions(const Album& a) {
    return Strings("SELECT rel_path || CASE subtree WHEN 1 THEN '/' ELSE '' END FROM library_exclusions "
                   "WHERE album_id = ?",
                   a.id);
  }
  // The album id is bound to the single placeholder of the query, and the first column is
  // collected. Being a set, the result ignores row order and folds duplicates, so tests that care
  // about the number of photos also check the reported count.
  Names Strings(const std::string& sql, int64_t album) {
    Names out;
    auto rows = db_->Rows(Context(), sql, {album});
    EXPECT_TRUE(rows.ok());
    if (!rows.ok()) return out;
    std::string s;
    while (rows.value()->Next()) {
      EXPECT_FALSE(rows.value()->Scan({&s}));
      out.insert(s);
    }
    // Checked after the loop so that a read that broke off early fails the test instead of passing
    // as a shorter set.
    EXPECT_FALSE(rows.value()->Err());
    rows.value()->Close();
    return out;
  }
  // lstat does not follow a final symbolic link, so a link counts as present even if its target is
  // gone. With an empty rel the album folder itself is tested.
  bool OnDisk(const Album& a, const std::string& rel) {
    struct stat st {};
    return ::lstat((a.path + "/" + rel).c_str(), &st) == 0;
  }
  // Staging folders left anywhere below the album's parent.
  int StagingLeft() {
    int n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_ + "/lib")) {
      // rfind with position 0 can match at the start only, which makes it a prefix test, and the
      // bool adds 0 or 1. The walk starts at lib rather than in one album, so it also sees staging
      // folders placed beside an album.
      n += e.path().filename().string().rfind(".hollvane-delete-", 0) == 0;
    }
    return n;
  }
};

// Folder a must count 2, a/x.jpg and a/b/y.jpg, although the second is marked missing. Counting
// ab/z.jpg as well would give 3.
TEST_F(LibraryItemDeleteTest, PreviewCountsWhatTheRemovalCovers) {
  Album a = MakeAlbum("A");
  ASSERT_FALSE(Exec("UPDATE photos SET missing_since = '2024-01-01T00:00:00Z' WHERE rel_path = 'a/b/y.jpg'"));
  struct Case {
    const char* name;
    LibraryItem item;
    int count;
  } cases[] = {
      {"album", AlbumItem(a), 4},
      {"folder, missing photos included, sibling ab left out", FolderItem(a, "a"), 2},
      {"photo", PhotoItem(a, "ab/z.jpg"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LibraryDeletion> p = Preview(c.item);
    ASSERT_TRUE(p.ok()) << p.error().Message();
    EXPECT_EQ(p->PhotoCount, c.count);
    EXPECT_EQ(p->Album.ID, a.id);
    EXPECT_EQ(p->Target, c.item);
    EXPECT_TRUE(p->CanDeleteFromDisk()) << p->DiskError().Message();
  }
}

// Each case gets an album of its own, so rows and exclusions left by one case cannot satisfy the
// checks of the next.
TEST_F(LibraryItemDeleteTest, LibraryOnlyRemovalsKeepTheFilesAndLeaveExclusions) {
  struct Case {
    const char* name;
    std::string album;
    bool folder;
    std::string rel;
    int deleted;
    Names photos_left, folders_left, exclusions;
  } cases[] = {
      {"photo", "P", false, "a/x.jpg", 1, {"root.jpg", "a/b/y.jpg", "ab/z.jpg"}, {"a", "a/b", "ab"}, {"a/x.jpg"}},
      {"folder", "F", true, "a", 2, {"root.jpg", "ab/z.jpg"}, {"ab"}, {"a/"}},
      {"inner folder", "G", true, "a/b", 1, {"root.jpg", "a/x.jpg", "ab/z.jpg"}, {"a", "ab"}, {"a/b/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Album a = MakeAlbum(c.album);
    LibraryItem item = c.folder ? FolderItem(a, c.rel) : PhotoItem(a, c.rel);
    LibraryDeletionOutcome out = Remove(item, /*from_disk=*/false);
    ASSERT_FALSE(out.Err) << out.Err.Message();
    // The middle value is the number of photos deleted, not of rows in general: folder a gives 2
    // even though its two subfolder rows go as well.
    EXPECT_EQ(out.Result, (LibraryDeletionResult{true, c.deleted, true}));
    EXPECT_EQ(PhotoRows(a), c.photos_left);
    EXPECT_EQ(FolderRows(a), c.folders_left);
    EXPECT_EQ(Exclusions(a), c.exclusions);
    EXPECT_TRUE(OnDisk(a, c.rel));

    // What a later scan reads: the removed paths stay out, neighbours do not.
    Result<models::ScanExclusions> ex = Deletions()->Exclusions(Context(), a.id);
    ASSERT_TRUE(ex.ok());
    // A folder's exclusion must also cover paths that were never recorded, here a/new.jpg, while a
    // photo's covers its own path. The check on ab/new.jpg shows that excluding a/ stops at the
    // slash.
    EXPECT_TRUE(ex->Contains(RelPath(c.folder ? c.rel + "/new.jpg" : c.rel)));
    EXPECT_FALSE(ex->Contains(RelPath("ab/new.jpg")));
  }
}

// Removing one album must leave the selection alone while it points at another, and clear it once
// the selected album itself goes.
TEST_F(LibraryItemDeleteTest, RemovingAnAlbumTakesEverythingAndClearsOnlyItsSelection) {
  Album a = MakeAlbum("A");
  Album b = MakeAlbum("B");
  // An exclusion from earlier is planted so that the later check proves old ones are dropped with
  // the album, not just that no new one is written.
  ASSERT_FALSE(Exec("INSERT INTO library_exclusions (album_id, rel_path, subtree) VALUES (?, 'old', 1)", {a.id}));
  ASSERT_FALSE(Exec("INSERT INTO app_state (key, value, updated_at) VALUES ('selected_album_id', ?, 'now')",
                    {std::to_string(b.id)}));

  LibraryDeletionOutcome out = Remove(AlbumItem(a), false);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Result, (LibraryDeletionResult{true, 4, true}));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums WHERE id = ?", {a.id}), 0);
  EXPECT_TRUE(PhotoRows(a).empty());
  EXPECT_TRUE(FolderRows(a).empty());
  EXPECT_TRUE(Exclusions(a).empty());
  EXPECT_EQ(Text("SELECT value FROM app_state WHERE key = 'selected_album_id'"), std::to_string(b.id));
  EXPECT_TRUE(std::filesystem::exists(a.path + "/a/x.jpg"));

  out = Remove(AlbumItem(b), false);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(Text("SELECT value FROM app_state WHERE key = 'selected_album_id'"), "");
}

// Either a subfolder row or a photo below the path is enough for a folder to exist: loose has only
// the photo, empty has only the row, and nothing has neither, which gives ErrNotFound.
TEST_F(LibraryItemDeleteTest, AFolderNeedsARowOrPhotos) {
  Album a = MakeAlbum("A");
  File("lib/A/loose/w.jpg", "w");
  PhotoRow(a.id, a.path, "loose/w.jpg");  // photos, but no subfolder row of its own
  FolderRow(a.id, "empty");               // a row, but no photos

  LibraryDeletionOutcome out = Remove(FolderItem(a, "loose"), false);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Result.PhotosDeleted, 1);
  EXPECT_EQ(Exclusions(a), (Names{"loose/"}));

  out = Remove(FolderItem(a, "empty"), false);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  // Zero deleted photos is still a full success, because the folder's row was there to remove.
  EXPECT_EQ(out.Result, (LibraryDeletionResult{true, 0, true}));
  EXPECT_EQ(FolderRows(a), (Names{"a", "a/b", "ab"}));

  Result<LibraryDeletion> none = Preview(FolderItem(a, "nothing"));
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(errors::Is(none.error(), consts::ErrNotFound)) << none.error().Message();
}

// Three kinds of refusal are told apart: a malformed target gives ErrUnsafeDeletionPath, a
// well-formed one without a record gives ErrNotFound, and a photo ID recorded under another path
// gives ErrDeletionTargetChanged.
TEST_F(LibraryItemDeleteTest, TargetsThatNameNoItemAreRefused) {
  Album a = MakeAlbum("A");
  struct Case {
    const char* name;
    LibraryItem item;
    Error want;
  } cases[] = {
      {"album ID 0", LibraryItem{"album", 0, RelPath(), 0, 0}, consts::ErrUnsafeDeletionPath},
      {"album root as a folder", FolderItem(a, ""), consts::ErrUnsafeDeletionPath},
      {"album with a path", LibraryItem{"album", a.id, RelPath("a"), 0, 0}, consts::ErrUnsafeDeletionPath},
      {"unknown kind", LibraryItem{"file", a.id, RelPath("a"), 0, 0}, consts::ErrUnsafeDeletionPath},
      {"folder escaping the album", FolderItem(a, "../B"), consts::ErrUnsafeDeletionPath},
      {"folder with a dot element", FolderItem(a, "a/./b"), consts::ErrUnsafeDeletionPath},
      {"photo with a trailing slash", LibraryItem{"photo", a.id, RelPath("a/x.jpg/"), 1, 0},
       consts::ErrUnsafeDeletionPath},
      {"unknown album", LibraryItem{"album", a.id + 100, RelPath(), 0, 0}, consts::ErrNotFound},
      {"unknown photo", LibraryItem{"photo", a.id, RelPath("a/x.jpg"), 9999, 0}, consts::ErrNotFound},
      {"photo of another path", LibraryItem{"photo", a.id, RelPath("a/b/y.jpg"), PhotoItem(a, "a/x.jpg").PhotoID, 0},
       consts::ErrDeletionTargetChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LibraryDeletion> p = Preview(c.item);
    ASSERT_FALSE(p.ok());
    EXPECT_TRUE(errors::Is(p.error(), c.want)) << p.error().Message();

    // A hand-made preview of the same target fares no better.
    LibraryDeletion forged;
    forged.Target = c.item;
    // The album's real record is filled in, so the refusal has to come from the target and not
    // from a blank album. The delete step must therefore check the target itself and not rely on
    // the preview having done so.
    forged.Album = ReadAlbum(a.id);
    LibraryDeletionOutcome out = Delete(forged, false);
    EXPECT_TRUE(errors::Is(out.Err, c.want)) << out.Err.Message();
    EXPECT_EQ(out.Result, LibraryDeletionResult{});
  }
  // Checked once after all cases: none of the refused targets may have removed a row or left an
  // exclusion.
  EXPECT_EQ(PhotoRows(a).size(), 4u);
  EXPECT_TRUE(Exclusions(a).empty());
}

// The added photo lies at the album's root while the target is folder a, so a new photo outside
// the target is enough to refuse. The other cases keep one half of an identity and change the
// other: same photo ID with a new path, same folder path with a new ID, same album ID with a new
// path.
TEST_F(LibraryItemDeleteTest, AChangeBetweenPreviewAndDeleteRefusesAndKeepsEverything) {
  struct Case {
    const char* name;
    bool folder;
    std::string rel;
    std::string change;  // SQL over the album's id
  } cases[] = {
      {"a scan added a photo", true, "a",
       "INSERT INTO photos (album_id, rel_path, folder, filename, file_hash) VALUES (?, 'new.jpg', '', 'new.jpg', "
       "'aa')"},
      {"the photo got another path", false, "a/x.jpg",
       "UPDATE photos SET rel_path = 'a/x2.jpg', filename = 'x2.jpg' WHERE album_id = ? AND rel_path = 'a/x.jpg'"},
      {"the folder row was replaced", true, "ab",
       "UPDATE album_subfolders SET id = id + 1000 WHERE album_id = ? AND rel_path = 'ab'"},
      {"the album was relocated", true, "a", "UPDATE albums SET path = path || '2' WHERE id = ?"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new album per case, A1 to A4, keeps the changes of one case out of the next.
    Album a = MakeAlbum("A" + std::to_string(++n));
    Result<LibraryDeletion> p = Preview(c.folder ? FolderItem(a, c.rel) : PhotoItem(a, c.rel));
    ASSERT_TRUE(p.ok()) << p.error().Message();
    ASSERT_FALSE(Exec(c.change, {a.id}));
    // Taken after the change, so the later comparison shows what Delete did and not what the
    // change did.
    const Names photos = PhotoRows(a), folders = FolderRows(a);

    // The same preview is tried in both modes. The refused first attempt must not make the second
    // one acceptable.
    for (bool from_disk : {false, true}) {
      LibraryDeletionOutcome out = Delete(p.value(), from_disk);
      EXPECT_TRUE(errors::Is(out.Err, consts::ErrDeletionTargetChanged)) << out.Err.Message();
      EXPECT_EQ(out.Result, LibraryDeletionResult{});
    }
    EXPECT_EQ(PhotoRows(a), photos);
    EXPECT_EQ(FolderRows(a), folders);
    EXPECT_TRUE(Exclusions(a).empty());
    EXPECT_TRUE(OnDisk(a, c.rel));
  }
}

// The first preview has to be taken before the move is recorded, since a preview is refused once
// it is pending. That leaves a valid preview with which to show that the delete step makes the
// check on its own.
TEST_F(LibraryItemDeleteTest, APendingMoveOfTheAlbumBlocksBothSteps) {
  Album a = MakeAlbum("A");
  Result<LibraryDeletion> p = Preview(PhotoItem(a, "a/x.jpg"));
  ASSERT_TRUE(p.ok()) << p.error().Message();
  ASSERT_FALSE(PendingMove(a.id));

  Result<LibraryDeletion> again = Preview(PhotoItem(a, "a/x.jpg"));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(errors::Is(again.error(), consts::ErrMoveRecoveryRequired));
  LibraryDeletionOutcome out = Delete(p.value(), true);
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrMoveRecoveryRequired)) << out.Err.Message();
  EXPECT_EQ(PhotoRows(a).size(), 4u);
  EXPECT_TRUE(OnDisk(a, "a/x.jpg"));
}

// This test compares end states. That files go before rows is shown by
// ADatabaseFailureAfterTheDiskStepIsReportedAsNotCommitted, where the rows outlive the file.
TEST_F(LibraryItemDeleteTest, DeletingFromDiskRemovesFilesThenRows) {
  struct Case {
    const char* name;
    std::string kind, rel;
    int deleted;
    Names photos_left, exclusions;
  } cases[] = {
      {"photo", "photo", "a/x.jpg", 1, {"root.jpg", "a/b/y.jpg", "ab/z.jpg"}, {"a/x.jpg"}},
      {"folder", "folder", "a", 2, {"root.jpg", "ab/z.jpg"}, {"a/"}},
      {"album", "album", "", 4, {}, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Album a = MakeAlbum("D" + std::to_string(++n));
    LibraryItem item = c.kind == "photo" ? PhotoItem(a, c.rel) : c.kind == "folder" ? FolderItem(a, c.rel)
                                                                                      : AlbumItem(a);
    LibraryDeletionOutcome out = Remove(item, /*from_disk=*/true);
    ASSERT_FALSE(out.Err) << out.Err.Message();
    EXPECT_EQ(out.Result, (LibraryDeletionResult{true, c.deleted, true}));
    // In the album case rel is empty, so this asks whether the album folder itself is gone.
    EXPECT_FALSE(OnDisk(a, c.rel));
    EXPECT_EQ(PhotoRows(a), c.photos_left);
    // A removed album leaves no exclusions, whereas a removed photo or folder leaves one even
    // though its files are gone too.
    EXPECT_EQ(Exclusions(a), c.exclusions);
    EXPECT_EQ(StagingLeft(), 0);
    if (c.kind != "album") {
      EXPECT_TRUE(OnDisk(a, "ab/z.jpg"));
      EXPECT_TRUE(OnDisk(a, "root.jpg"));
    }
  }
}

// The path stays valid in every case, so a test for existence alone would miss the change. The
// rewritten text has 29 characters against the 10 of "R2:a/x.jpg", so the size differs even if the
// timestamps should coincide.
TEST_F(LibraryItemDeleteTest, AFileReplacedSincePreviewIsNotDeleted) {
  struct Case {
    const char* name;
    bool folder;
    std::string rel;
    std::function<void(const std::string& path)> replace;
  } cases[] = {
      {"photo replaced by a new file", false, "a/x.jpg",
       [](const std::string& p) {
         hollvane::testing::MakeFile(p + ".new", "other");
         // Renaming over the old name keeps the path but puts a different file, with its own
         // inode, behind it.
         std::filesystem::rename(p + ".new", p);
       }},
      {"photo rewritten in place", false, "a/x.jpg",
       [](const std::string& p) { hollvane::testing::MakeFile(p, "rewritten, longer than before"); }},
      {"photo touched", false, "a/x.jpg",
       [](const std::string& p) {
         // The first entry is the access time, which UTIME_OMIT leaves alone. The second sets the
         // modification time to 1,000,000 seconds after the epoch, so content, size and inode stay
         // as they were and the time is what gives the change away.
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"folder replaced by another folder", true, "a",
       [](const std::string& p) {
         // The old folder is kept under another name while a new one takes its path. The newcomer
         // has an x.jpg too, so the name of its content does not reveal the swap.
         std::filesystem::rename(p, p + ".old");
         hollvane::testing::MakeFile(p + "/x.jpg", "look-alike");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Album a = MakeAlbum("R" + std::to_string(++n));
    Result<LibraryDeletion> p = Preview(c.folder ? FolderItem(a, c.rel) : PhotoItem(a, c.rel));
    ASSERT_TRUE(p.ok()) << p.error().Message();
    c.replace(a.path + "/" + c.rel);

    LibraryDeletionOutcome out = Delete(p.value(), true);
    EXPECT_TRUE(errors::Is(out.Err, consts::ErrDeletionTargetChanged)) << out.Err.Message();
    EXPECT_EQ(out.Result, LibraryDeletionResult{});
    // For the folder case this looks at the look-alike x.jpg, which must survive because it was
    // never part of the preview.
    EXPECT_TRUE(OnDisk(a, c.folder ? c.rel + "/x.jpg" : c.rel));
    EXPECT_EQ(PhotoRows(a).size(), 4u);
    EXPECT_TRUE(Exclusions(a).empty());
    EXPECT_EQ(StagingLeft(), 0);
  }
}

// The preview still succeeds and carries the disk problem in DiskError, so the library-only
// removal remains on offer. Deleting from disk is refused before any row is touched.
TEST_F(LibraryItemDeleteTest, AnUnpluggedDiskAllowsOnlyTheLibraryRemoval) {
  Album a = MakeAlbum("A");
  // The recorded folder lived on another device, and its place is empty now:
  // the disk that held it is not mounted.
  ASSERT_FALSE(Exec("UPDATE albums SET dir_device = dir_device + 4242 WHERE id = ?", {a.id}));
  std::filesystem::remove_all(a.path);

  Result<LibraryDeletion> p = Preview(AlbumItem(a));
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_FALSE(p->CanDeleteFromDisk());
  EXPECT_TRUE(errors::Is(p->DiskError(), consts::ErrAlbumDiskUnavailable)) << p->DiskError().Message();

  LibraryDeletionOutcome out = Delete(p.value(), true);
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrAlbumDiskUnavailable)) << out.Err.Message();
  EXPECT_EQ(out.Result, LibraryDeletionResult{});
  EXPECT_EQ(PhotoRows(a).size(), 4u);

  // The same preview is used again: the refused disk attempt has changed nothing and does not
  // spoil it.
  out = Delete(p.value(), false);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Result, (LibraryDeletionResult{true, 4, true}));
}

// The counterpart of the unplugged disk. The folder is missing here too, but the recorded device
// was not altered, so its absence counts as already deleted and the rows may go even with
// from_disk set.
TEST_F(LibraryItemDeleteTest, AnAlbumAlreadyGoneFromAPresentDiskIsRemoved) {
  Album a = MakeAlbum("A");
  std::filesystem::remove_all(a.path);
  LibraryDeletionOutcome out = Remove(AlbumItem(a), true);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Result, (LibraryDeletionResult{true, 4, true}));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums"), 0);
}

TEST_F(LibraryItemDeleteTest, LinksRootAndMountPointsAreNeverDeletedFromDisk) {
  Album linked = MakeAlbum("L");
  // The folder a now reaches elsewhere through a link.
  const std::string outside = Dir("outside");
  File("outside/keep.jpg", "keep");
  // The real folder is moved aside so that a link can take its name. The rows still say a/x.jpg,
  // which now leads through the link to another place.
  std::filesystem::rename(linked.path + "/a", root_ + "/moved-a");
  hollvane::testing::MakeSymlink(outside, linked.path + "/a");

  const int64_t root_album = AlbumRow("/", "root");
  struct Case {
    const char* name;
    LibraryItem item;
  } cases[] = {
      {"folder through a symbolic link", FolderItem(linked, "a")},
      {"photo through a symbolic link", PhotoItem(linked, "a/x.jpg")},
      {"the file-system root", LibraryItem{"album", root_album, RelPath(), 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<LibraryDeletion> p = Preview(c.item);
    // The preview itself must succeed for these items, since they can still be removed from the
    // library. Only the disk part is refused.
    ASSERT_TRUE(p.ok()) << p.error().Message();
    EXPECT_TRUE(errors::Is(p->DiskError(), consts::ErrUnsafeDeletionPath)) << p->DiskError().Message();
    LibraryDeletionOutcome out = Delete(p.value(), true);
    EXPECT_TRUE(errors::Is(out.Err, consts::ErrUnsafeDeletionPath)) << out.Err.Message();
    EXPECT_EQ(out.Result, LibraryDeletionResult{});
  }
  // The file behind the link must be untouched, as must the photo rows and the row of the root
  // album.
  EXPECT_TRUE(std::filesystem::exists(outside + "/keep.jpg"));
  EXPECT_EQ(PhotoRows(linked).size(), 4u);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums WHERE id = ?", {root_album}), 1);
}

TEST_F(LibraryItemDeleteTest, AnAlbumThatIsAMountPointIsNotDeletedFromDisk) {
  hollvane::testing::PrivateMounts mounts;
  // Mounting needs a privilege that an ordinary test run may lack, so the test is skipped then
  // instead of failing.
  if (!mounts.ok()) GTEST_SKIP() << "needs CAP_SYS_ADMIN";
  const std::string path = Dir("lib/M");
  // The mount comes before the file and the rows. Mounted afterwards, it would hide a.jpg, and the
  // album would have been recorded for the folder underneath.
  ASSERT_TRUE(mounts.Tmpfs(path));
  File("lib/M/a.jpg", "a");
  Album a{AlbumRow(path, "M"), path};
  PhotoRow(a.id, path, "a.jpg");

  Result<LibraryDeletion> p = Preview(AlbumItem(a));
  ASSERT_TRUE(p.ok()) << p.error().Message();
  EXPECT_TRUE(errors::Is(p->DiskError(), consts::ErrUnsafeDeletionPath)) << p->DiskError().Message();
  LibraryDeletionOutcome out = Delete(p.value(), true);
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrUnsafeDeletionPath)) << out.Err.Message();
  EXPECT_TRUE(OnDisk(a, "a.jpg"));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM albums WHERE id = ?", {a.id}), 1);
}

TEST_F(LibraryItemDeleteTest, AHalfRemovedFolderLeavesOnlyWhatIsGone) {
  Album a = MakeAlbum("A");
  Result<LibraryDeletion> p = Preview(FolderItem(a, "a"));
  ASSERT_TRUE(p.ok()) << p.error().Message();

  // Declared outside the block so that the outcome can be checked after the restricted mode has
  // ended.
  LibraryDeletionOutcome out{{}, Error()};
  {
    // a/b cannot be emptied: x.jpg goes, b and y.jpg stay.
    hollvane::testing::WithoutFileOverride unprivileged;
    // Without write permission on a/b, y.jpg cannot be unlinked from it. A privileged process
    // would ignore the mode bits, which is why the file override is given up first.
    ASSERT_EQ(::chmod((a.path + "/a/b").c_str(), 0555), 0);
    out = Delete(p.value(), true);
    // This also fails if a/b is not back under its own path, for instance if it were still in a
    // staging folder.
    ASSERT_EQ(::chmod((a.path + "/a/b").c_str(), 0755), 0);
  }
  ASSERT_TRUE(out.Err);
  // The error reports the incomplete disk step. It must not be ErrDeletionNotCommitted, because
  // the row of the one file that did go was removed.
  EXPECT_FALSE(errors::Is(out.Err, consts::ErrDeletionNotCommitted)) << out.Err.Message();
  EXPECT_EQ(out.Result, (LibraryDeletionResult{false, 1, true}));
  EXPECT_FALSE(OnDisk(a, "a/x.jpg"));
  EXPECT_TRUE(OnDisk(a, "a/b/y.jpg"));  // back under its own name
  EXPECT_EQ(StagingLeft(), 0);
  EXPECT_EQ(PhotoRows(a), (Names{"root.jpg", "a/b/y.jpg", "ab/z.jpg"}));
  EXPECT_EQ(FolderRows(a), (Names{"a", "a/b", "ab"}));
  // The exclusion names the deleted photo alone. One for a/ would keep later scans away from
  // y.jpg, which is still there.
  EXPECT_EQ(Exclusions(a), (Names{"a/x.jpg"}));
}

// Cancelling after the files are gone must not stop the row changes, or the library would go on
// listing a photo that no longer exists.
TEST_F(LibraryItemDeleteTest, RowsGoEvenWhenTheCallerGivesUpAfterTheFilesWent) {
  Album a = MakeAlbum("A");
  auto [ctx, cancel] = Context().WithCancel();
  // The hook cancels at the removal step and returns no error, so the disk work itself carries on.
  // The capture is spelled cancel = cancel because a structured binding cannot be captured by
  // plain name before C++20.
  auto disk = adapters::NewFsAdapterWithSteps([cancel = cancel](std::string_view point) {
    if (point == "delete:remove") cancel();
    return Error();
  });
  Result<LibraryDeletion> p = Preview(PhotoItem(a, "a/x.jpg"), disk);
  ASSERT_TRUE(p.ok()) << p.error().Message();

  LibraryDeletionOutcome out = Delete(p.value(), true, disk, ctx);
  // Proves that the hook was reached. Without this check the test would also pass if the step had
  // another name and nothing was cancelled.
  ASSERT_TRUE(ctx.Err());
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Result, (LibraryDeletionResult{true, 1, true}));
  EXPECT_FALSE(OnDisk(a, "a/x.jpg"));
  EXPECT_EQ(Exclusions(a), (Names{"a/x.jpg"}));
  EXPECT_EQ(PhotoRows(a).size(), 3u);
}

TEST_F(LibraryItemDeleteTest, ADatabaseFailureAfterTheDiskStepIsReportedAsNotCommitted) {
  Album a = MakeAlbum("A");
  Result<LibraryDeletion> p = Preview(PhotoItem(a, "a/x.jpg"));
  ASSERT_TRUE(p.ok()) << p.error().Message();
  // The exclusion insert fails inside the deleting transaction.
  ASSERT_FALSE(Exec("CREATE TRIGGER refuse BEFORE INSERT ON library_exclusions BEGIN SELECT RAISE(ABORT, 'no'); END"));

  LibraryDeletionOutcome out = Delete(p.value(), true);
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrDeletionNotCommitted)) << out.Err.Message();
  // rfind at position 0 checks that the message begins with this text; the cause follows after the
  // colon.
  EXPECT_EQ(out.Err.Message().rfind("library deletion could not be committed: ", 0), 0u) << out.Err.Message();
  EXPECT_EQ(out.Result, LibraryDeletionResult{});
  // Files first, rows after: the file is gone, the row stays for a scan to mark.
  EXPECT_FALSE(OnDisk(a, "a/x.jpg"));
  // All four rows remain, so the failed insert has undone the removal of the photo's row along
  // with it.
  EXPECT_EQ(PhotoRows(a).size(), 4u);
}

}  // namespace
}  // namespace hollvane::usecases
