// Where restored files go by album: back into an album's own folder, into
// the one copy earlier restores made in a folder, or into a new album, and
// never into another album only because its folder has the same name.
#include <gtest/gtest.h>

#include "core/usecases/backup/backup_restore_files.h"
#include "core/usecases/backup/backup_restore_fixture_for_test.h"
#include "core/usecases/library/library_write_use_case.h"

namespace hollvane::usecases::backuptest {
namespace {

namespace fs = std::filesystem;
using Kind = models::BackupRestoreAlbumPlace::Kind;

class RestoreAlbumPlacesTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (HasFatalFailure()) return;
    AddPhoto("a.jpg", 1);
    AddPhoto("2024/b.jpg", 2);
    AddPhoto("c.jpg", 3);
    Scan();
    multi_ = Multi();
    copy_suffix_ = "(restored copy)";
  }

  models::BackupRestoreCatalog CatalogAt(const fs::path& dest) {
    Result<models::BackupRestoreCatalog> catalog = Catalog(multi_, dest.string());
    EXPECT_TRUE(catalog.ok()) << catalog.error().Message();
    return catalog.ok() ? *catalog : models::BackupRestoreCatalog{};
  }
  // Restores the files at `rels` (any album) as the browser does, with the
  // copy suffix the program gives.
  BackupRestoreOutcome RestoreRels(const models::BackupRestoreCatalog& catalog, const std::vector<std::string>& rels) {
    std::vector<std::string> ids;
    for (const auto& f : catalog.Files)
      if (std::find(rels.begin(), rels.end(), f.RelPath) != rels.end()) ids.push_back(f.ID);
    return Restore(multi_, catalog, ids);
  }
  std::vector<models::AlbumInfo> Albums() { return *c().BuildAlbumRepository()->All(ctx()); }
  // "path title" of every album of the library, by path.
  std::vector<std::string> AlbumList() {
    std::vector<std::string> out;
    for (const auto& a : Albums()) out.push_back(a.Path + " " + a.Title);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> Places(const models::BackupRestoreCatalog& catalog) {
    std::vector<std::string> out;
    for (const auto& a : catalog.Albums) {
      const char* kind = a.Place == Kind::kOwnPlace ? "own" : a.Place == Kind::kRestoredCopy ? "copy" : "new";
      out.push_back(a.AlbumKey + " -> " + a.Path + " " + kind);
    }
    return out;
  }

  std::shared_ptr<adapters::MultiBackupStorageAdapter> multi_;
};

// Restore into the default folder, back up (as the schedule does after a
// restore), restore there again, and again: one copy of the album, however
// often. The copy's own snapshots are the same album, so
// its files are not listed twice, and the original keeps its folder name.
TEST_F(RestoreAlbumPlacesTest, RestoresIntoOneFolderFillTheOneCopyOfAnAlbum) {
  Backup(multi_);
  const fs::path dest = tmp_.path() / "Hollvane Restored";
  const std::string copy = (dest / "Pictures").string();
  models::BackupRestoreCatalog first = CatalogAt(dest);
  EXPECT_EQ(Places(first), (std::vector<std::string>{album_dir_.string() + " -> " + copy + " new"}));
  BackupRestoreOutcome out = RestoreRels(first, {"c.jpg"});
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.RestoredAlbums, 1);
  const std::vector<std::string> albums{copy + " Pictures (restored copy)", album_dir_.string() + " Pictures"};
  EXPECT_EQ(AlbumList(), albums);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Backup(multi_);  // now also of the copy
    models::BackupRestoreCatalog none = *Catalog(multi_);
    std::vector<std::string> listed;
    for (const auto& f : none.Files) listed.push_back(f.Folder + "/" + f.RelPath);
    EXPECT_EQ(listed, (std::vector<std::string>{"Pictures/2024/b.jpg", "Pictures/a.jpg", "Pictures/c.jpg"}));

    models::BackupRestoreCatalog again = CatalogAt(dest);
    EXPECT_EQ(Places(again), (std::vector<std::string>{album_dir_.string() + " -> " + copy + " copy"}));
    for (const auto& f : again.Files) EXPECT_EQ(f.TargetRel, "Pictures/" + f.RelPath);
    EXPECT_TRUE(FileAt(again, "c.jpg")->Present);
    out = RestoreRels(again, {round == 0 ? "a.jpg" : "2024/b.jpg"});
    ASSERT_FALSE(out.Err) << out.Err.Message();
    EXPECT_EQ(out.Stats.RestoredAlbums, 0);
    EXPECT_EQ(AlbumList(), albums);

    // Into the album's own place the copy's snapshots bring nothing twice.
    models::BackupRestoreCatalog home = CatalogAt(tmp_.path());
    EXPECT_EQ(Places(home), (std::vector<std::string>{album_dir_.string() + " -> " + album_dir_.string() + " own"}));
    EXPECT_EQ(home.Files.size(), 3u);
    for (const auto& f : home.Files) EXPECT_TRUE(f.Present) << f.RelPath;
  }
  for (const char* rel : {"a.jpg", "2024/b.jpg", "c.jpg"})
    EXPECT_EQ(RestoreFileBytes(dest / "Pictures" / rel), RestoreFileBytes(album_dir_ / rel)) << rel;
  EXPECT_EQ(TreeOf(dest), (std::vector<std::string>{"Pictures", "Pictures/2024", "Pictures/2024/b.jpg",
                                                    "Pictures/a.jpg", "Pictures/c.jpg"}));
}

// ~/Photos and ~/Old/Photos restored into the home folder: the first goes
// back into its own folder, the second becomes an album beside it under
// another name, and the catalog says so before anything is written; the
// next restore there fills that same album.
TEST_F(RestoreAlbumPlacesTest, TwoAlbumsOfOneFolderNameGoToTwoPlacesThatTheCatalogNames) {
  AddAlbum("Photos", {{"x.jpg", 7}});
  AddAlbum("Old/Photos", {{"y.jpg", 8}});
  Backup(multi_);
  fs::remove(tmp_.path() / "Photos/x.jpg");
  fs::remove_all(tmp_.path() / "Old");
  const std::string old_key = (tmp_.path() / "Old/Photos").string();
  const std::string beside = tmp_.path().string() + "/Photos-" + BackupFileID(old_key, "", "").substr(0, 8);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    models::BackupRestoreCatalog home = CatalogAt(tmp_.path());
    EXPECT_EQ(Places(home), (std::vector<std::string>{
                                (tmp_.path() / "Photos").string() + " -> " + (tmp_.path() / "Photos").string() + " own",
                                old_key + " -> " + beside + (round == 0 ? " new" : " copy"),
                                album_dir_.string() + " -> " + album_dir_.string() + " own",
                            }));
    const models::BackupRestoreFile* y = FileAt(home, "y.jpg");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(home.Destination.Root + "/" + y->TargetRel, beside + "/y.jpg");
    BackupRestoreOutcome out = RestoreRels(home, {"x.jpg", "y.jpg"});
    ASSERT_FALSE(out.Err) << out.Err.Message();
    EXPECT_EQ(out.Stats.RestoredAlbums, round == 0 ? 1 : 0);
  }
  EXPECT_EQ(RestoreFileBytes(tmp_.path() / "Photos/x.jpg"), testing::SeededJpeg(7));
  EXPECT_EQ(RestoreFileBytes(fs::path(beside) / "y.jpg"), testing::SeededJpeg(8));
  EXPECT_EQ(TreeOf(tmp_.path() / "Photos"), (std::vector<std::string>{"x.jpg"}));
  EXPECT_EQ(TreeOf(beside), (std::vector<std::string>{"y.jpg"}));
  EXPECT_EQ(AlbumList(), (std::vector<std::string>{old_key + " Photos", (tmp_.path() / "Photos").string() + " Photos",
                                                   beside + " Photos (restored copy)", album_dir_.string() + " Pictures"}));
}

// An album of the library that only shares the folder name with a backed-up
// one is someone else's: it never gets the backup's photos.
TEST_F(RestoreAlbumPlacesTest, AnotherAlbumOfTheSameFolderNameAtTheDestinationIsNeverFilled) {
  Backup(multi_);
  const fs::path dest = tmp_.path() / "restored";
  const models::AlbumInfo theirs = AddAlbum("restored/Pictures", {{"z.jpg", 9}});
  const std::string beside = (dest / "Pictures").string() + "-" + BackupFileID(album_dir_.string(), "", "").substr(0, 8);
  models::BackupRestoreCatalog catalog = CatalogAt(dest);
  EXPECT_EQ(Places(catalog), (std::vector<std::string>{album_dir_.string() + " -> " + beside + " new"}));
  BackupRestoreOutcome out = RestoreRels(catalog, {"a.jpg"});
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(TreeOf(dest / "Pictures"), (std::vector<std::string>{"z.jpg"}));
  EXPECT_TRUE(fs::exists(fs::path(beside) / "a.jpg"));
  Result<std::vector<repositories::PhotoPath>> in_theirs = c().BuildPhotoRepository()->RelPathsForAlbum(ctx(), theirs.ID);
  ASSERT_TRUE(in_theirs.ok());
  EXPECT_EQ(in_theirs->size(), 1u);

  // Such an album made after the catalog refuses the selection that would
  // now mean another place.
  const fs::path other = tmp_.path() / "other";
  models::BackupRestoreCatalog before = CatalogAt(other);
  AddAlbum("other/Pictures", {{"w.jpg", 10}});
  out = RestoreRels(before, {"c.jpg"});
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrBackupSelectionChanged)) << out.Err.Message();
  EXPECT_EQ(TreeOf(other / "Pictures"), (std::vector<std::string>{"w.jpg"}));

  // Nor does one that now holds the album's own folder while it is another
  // album (the copy of something else, restored there after a deletion).
  {
    Result<LibraryWriteScope> scope = c().BuildLibraryWriteUseCase()->Execute(ctx(), {}, "");
    ASSERT_TRUE(scope.ok()) << scope.error().Message();
    std::shared_ptr<repositories::IAlbumRepository> repo = c().BuildAlbumRepository();
    Error err;
    for (const auto& a : Albums())
      if (!err && a.Path == album_dir_.string()) err = repo->Delete(scope->ctx, a.ID);
    const models::AlbumInfo stranger{.Path = album_dir_.string(), .Title = "Pictures", .MarkerID = "another album"};
    if (!err) err = repo->Add(scope->ctx, stranger).error();
    FinishLibraryWrite(err, scope->close);
    ASSERT_FALSE(err) << err.Message();
  }
  const std::string aside = album_dir_.string() + "-" + BackupFileID(album_dir_.string(), "", "").substr(0, 8);
  EXPECT_EQ(Places(CatalogAt(tmp_.path())), (std::vector<std::string>{album_dir_.string() + " -> " + aside + " new"}));
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
