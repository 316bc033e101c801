// An album whose folder and photos are named in decomposed Unicode (NFD),
// as macOS and many cameras and phones write names, through every use case
// that opens its files: registration, scan, verification, thumbnails,
// moves, deletions from disk and relocation. The library records NFC
// paths; each must open the very file the disk names in NFD.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/data/adapters/image_adapter.h"
#include "core/data/consts/errors.h"
#include "core/usecases/library/album_register_use_case.h"
#include "core/usecases/library/album_relocate_use_case.h"
#include "core/usecases/library/album_verify_use_case.h"
#include "core/usecases/library/library_item_delete_use_case.h"
#include "core/usecases/library/library_move_use_case.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"
#include "testing/fs_tree.h"
#include "testing/image_fixtures.h"
#include "testing/scan_library.h"
#include "testing/temp_dir.h"
#include "testing/unicode_names.h"

namespace hollvane::usecases {
namespace {

namespace fs = std::filesystem;
using hollvane::testing::kCafe;
using hollvane::testing::kKyiv;
using hollvane::testing::kYolka;
using hollvane::testing::kYoshkar;
using hollvane::testing::SeededJpeg;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The album: <Київ>/café.jpg, <Київ>/ёлка/Йошкар-Ола.jpg, <Київ>/ёлка/plain.jpg
// and <Київ>/Йошкар-Ола/keep.jpg, every non-ASCII name written in NFD.
class DecomposedLibraryTest : public ::testing::Test {
 protected:
  // A failed ASSERT here also keeps the test body from running, so the tests can rely on a
  // registered album with four recorded photos.
  void SetUp() override {
    ASSERT_TRUE(lib_.ok());
    hollvane::testing::MakeFile(Disk(kCafe.nfd + ".jpg"), SeededJpeg(1));
    hollvane::testing::MakeFile(Disk(kYolka.nfd + "/" + kYoshkar.nfd + ".jpg"), SeededJpeg(2));
    hollvane::testing::MakeFile(Disk(kYolka.nfd + "/plain.jpg"), SeededJpeg(3));
    // The same name serves twice, for this folder and for a photo inside another folder, so the
    // two must be told apart by their full relative paths.
    hollvane::testing::MakeFile(Disk(kYoshkar.nfd + "/keep.jpg"), SeededJpeg(4));
    // A folder chooser hands over the path as the disk spells it.
    Result<models::AlbumInfo> album = Register(album_disk_);
    ASSERT_TRUE(album.ok()) << album.error().Message();
    album_ = album.value();
    ScanOutcome first = lib_.Scan(album_.ID);
    ASSERT_FALSE(first.Err) << first.Err.Message();
    ASSERT_EQ(first.Stats.PhotosAdded, 4);
  }

  // A path below the album as the disk spells it.
  std::string Disk(const std::string& rel) const { return album_disk_ + "/" + rel; }

  // Takes the folder in either spelling and returns the album as the use case recorded it.
  Result<models::AlbumInfo> Register(const std::string& folder) {
    AlbumRegisterUseCase reg(lib_.writes, lib_.albums, lib_.real_fs);
    return reg.Execute(Context(), folder);
  }
  // A scan error fails the test but the counts are still returned, since an ASSERT cannot be used
  // in a function that returns a value.
  ScanStats Rescan() {
    ScanOutcome out = lib_.Scan(album_.ID);
    EXPECT_FALSE(out.Err) << out.Err.Message();
    return out.Stats;
  }
  // Rows marked missing get a suffix, so a comparison with plain paths also proves that no photo
  // is missing.
  std::vector<std::string> RelPaths() {
    std::vector<std::string> out;
    auto rows = lib_.photos->RelPathsForAlbum(Context(), album_.ID);
    EXPECT_TRUE(rows.ok());
    if (rows.ok()) {
      for (const auto& r : rows.value()) out.push_back(r.RelPath.str() + (r.Missing ? " (missing)" : ""));
    }
    return out;
  }
  // Looks up by the recorded spelling, so callers pass NFC. A failed lookup fails the test and
  // yields an empty PhotoInfo.
  models::PhotoInfo Photo(const std::string& rel) {
    auto p = lib_.photos->Photo(Context(), 0, album_.ID, models::RelPath(rel));
    EXPECT_TRUE(p.ok());
    return p.ok() ? p.value() : models::PhotoInfo{};
  }
  // The path is matched in SQL against the recorded text, so it has to be given in NFC. The result
  // stays 0 unless a row fills it in.
  int64_t FolderID(const std::string& rel) {
    int64_t id = 0;
    EXPECT_FALSE(lib_.db->Row(Context(), "SELECT id FROM album_subfolders WHERE album_id = ? AND rel_path = ?",
                              {album_.ID, rel}, {&id}));
    return id;
  }
  int64_t Revision() {
    int64_t r = 0;
    EXPECT_FALSE(lib_.db->Row(Context(), "SELECT revision FROM albums WHERE id = ?", {album_.ID}, {&r}));
    return r;
  }
  LibraryDeletionDeps DeletionDeps() {
    return {lib_.albums, lib_.subfolders, lib_.photos, lib_.real_fs, lib_.writes, lib_.deletions};
  }

  // Declared before the library and the two paths because they are built from it. Members are
  // destroyed in reverse order, so the library goes before the folder that holds its database.
  hollvane::testing::TempDir dir_;
  hollvane::testing::ScanLibrary lib_{(dir_.path() / "library.db").string(),
                                      {.models_dir = (dir_.path() / "no-models").string()}};
  const std::string album_disk_ = dir_.str() + "/" + kKyiv.nfd;
  const std::string album_nfc_ = dir_.str() + "/" + kKyiv.nfc;
  models::AlbumInfo album_;
};

TEST_F(DecomposedLibraryTest, TheAlbumIsRecordedInNfcAndScannedThroughIt) {
  EXPECT_EQ(album_.Path, album_nfc_);
  EXPECT_EQ(album_.Title, kKyiv.nfc);
  // The record holds the NFC path while this inode is read through the NFD one, so equality shows
  // both mean the same directory.
  EXPECT_EQ(album_.DirInode, lib_.real_fs->Identity(album_disk_)->Inode);
  EXPECT_THAT(RelPaths(), UnorderedElementsAre(kCafe.nfc + ".jpg", kYolka.nfc + "/" + kYoshkar.nfc + ".jpg",
                                               kYolka.nfc + "/plain.jpg", kYoshkar.nfc + "/keep.jpg"));
  // Either spelling finds the one album again.
  for (const std::string& folder : {album_disk_, album_nfc_}) {
    Result<models::AlbumInfo> again = Register(folder);
    ASSERT_TRUE(again.ok()) << again.error().Message();
    // The same ID means that registering again found the existing album and did not add a second
    // one.
    EXPECT_EQ(again->ID, album_.ID);
  }
  AlbumVerifyUseCase verify(lib_.albums, lib_.real_fs, lib_.log.logger());
  EXPECT_TRUE(verify.IsHere(album_));
  Result<std::vector<models::AlbumInfo>> missing = verify.Execute(Context());
  ASSERT_TRUE(missing.ok());
  EXPECT_THAT(missing.value(), IsEmpty());
  // All four files are recognised through their NFC records. If the spellings were taken for
  // different names, the photos would turn up as missing.
  ScanStats again = Rescan();
  EXPECT_EQ(again.PhotosSkipped, 4);
  EXPECT_EQ(again.PhotosMissing, 0);
}

TEST_F(DecomposedLibraryTest, ThumbnailsAreMadeFromTheRecordedPaths) {
  // Shared with the ensuring use case, so the path it returns can be compared with the one the
  // reader derives from the file hash. That path is asked for by hash alone, so the spelling of
  // the photo's name plays no part in it.
  auto read = std::make_shared<PhotoThumbnailReadUseCase>(lib_.real_fs, (dir_.path() / "thumbnails").string());
  PhotoThumbnailEnsureUseCase ensure(lib_.real_fs, std::make_shared<adapters::ImageAdapter>(), read);
  for (const std::string& rel : {kCafe.nfc + ".jpg", kYolka.nfc + "/" + kYoshkar.nfc + ".jpg"}) {
    SCOPED_TRACE(rel);
    models::PhotoInfo photo = Photo(rel);
    // Stops before a failed lookup's empty record is used to make a thumbnail.
    ASSERT_NE(photo.ID, 0);
    EXPECT_EQ(photo.Path, album_nfc_ + "/" + rel);
    const std::string made = ensure.Execute(photo.AlbumPath, photo.RelPath.str(), photo.FileHash);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made, read->PathFor(photo.FileHash));
    EXPECT_TRUE(fs::is_regular_file(made));
  }
}

TEST_F(DecomposedLibraryTest, MovesCarryThePhotoAndTheFolderOnDisk) {
  LibraryMoveDeps deps{lib_.moves, lib_.writes, lib_.real_fs};
  // The destination is an existing folder of the same album, addressed by its recorded NFC path
  // and its row ID.
  const models::AlbumFolderInfo into{FolderID(kYoshkar.nfc), album_.ID, models::RelPath(kYoshkar.nfc)};
  ASSERT_NE(into.ID, 0);
  struct Case {
    const char* name;
    models::LibraryItem item;
    std::string moved_on_disk;  // where the item lies afterwards, as the disk spells it
  } cases[] = {
      {"a photo",
       {std::string(models::LibraryItemPhoto), album_.ID, models::RelPath(kCafe.nfc + ".jpg"),
        Photo(kCafe.nfc + ".jpg").ID, 0},
       Disk(kYoshkar.nfd + "/" + kCafe.nfd + ".jpg")},
      {"a folder",
       {std::string(models::LibraryItemFolder), album_.ID, models::RelPath(kYolka.nfc), 0, FolderID(kYolka.nfc)},
       Disk(kYoshkar.nfd + "/" + kYolka.nfd + "/plain.jpg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Planning and moving are separate steps. The revision is read afresh for each plan, so the
    // second plan does not rest on a value from before the first move.
    Result<LibraryMove> planned = LibraryItemMovePrepareUseCase(deps).Execute(Context(), c.item, into, Revision());
    ASSERT_TRUE(planned.ok()) << planned.error().Message();
    LibraryMoveOutcome out = LibraryItemMoveUseCase(deps).Execute(Context(), planned.value());
    ASSERT_FALSE(out.Err) << out.Err.Message();
    // The expected paths keep the NFD names under the new parent. For the folder, a photo inside
    // it is looked for, which shows that the contents came along.
    EXPECT_TRUE(fs::exists(c.moved_on_disk));
  }
  EXPECT_THAT(RelPaths(), UnorderedElementsAre(kYoshkar.nfc + "/" + kCafe.nfc + ".jpg",
                                               kYoshkar.nfc + "/" + kYolka.nfc + "/" + kYoshkar.nfc + ".jpg",
                                               kYoshkar.nfc + "/" + kYolka.nfc + "/plain.jpg",
                                               kYoshkar.nfc + "/keep.jpg"));
  // The disk and the records agree: the next scan changes nothing. (The
  // moved photo's file has a new change time from its rename, so it is
  // read once to prove its content is the recorded one.)
  ScanStats after = Rescan();
  // Four photos less the one moved by itself. The two inside the moved folder are still skipped,
  // because renaming a folder does not rename the files in it.
  EXPECT_EQ(after.PhotosSkipped, 3);
  EXPECT_EQ(after.PhotosAdded + after.PhotosMissing + after.PhotosMoved + after.PhotosChanged + after.Errors, 0);
  // Once that file has been read again, the next scan skips all four.
  EXPECT_EQ(Rescan().PhotosSkipped, 4);
}

TEST_F(DecomposedLibraryTest, DeletionsFromDiskRemoveTheFilesTheRecordsName) {
  struct Case {
    const char* name;
    models::LibraryItem item;
    std::string on_disk;
  } cases[] = {
      {"a photo",
       {std::string(models::LibraryItemPhoto), album_.ID, models::RelPath(kCafe.nfc + ".jpg"),
        Photo(kCafe.nfc + ".jpg").ID, 0},
       Disk(kCafe.nfd + ".jpg")},
      {"a folder",
       {std::string(models::LibraryItemFolder), album_.ID, models::RelPath(kYolka.nfc), 0, FolderID(kYolka.nfc)},
       Disk(kYolka.nfd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The deletion acts on what the preview returned, so the preview has to succeed first.
    Result<LibraryDeletion> preview = LibraryItemDeletePreviewUseCase(DeletionDeps()).Execute(Context(), c.item);
    ASSERT_TRUE(preview.ok()) << preview.error().Message();
    LibraryDeletionOutcome out = LibraryItemDeleteUseCase(DeletionDeps()).Execute(Context(), preview.value(), true);
    ASSERT_FALSE(out.Err) << out.Err.Message();
    EXPECT_TRUE(out.Result.Complete);
    // SetUp created the item under this very spelling, so its absence means it was removed and not
    // merely looked up under another name.
    EXPECT_FALSE(fs::exists(c.on_disk));
  }
  // Of four photos, one went by itself and two with their folder, which leaves one.
  EXPECT_THAT(RelPaths(), UnorderedElementsAre(kYoshkar.nfc + "/keep.jpg"));
  EXPECT_TRUE(fs::exists(Disk(kYoshkar.nfd + "/keep.jpg")));
  ScanStats after = Rescan();
  EXPECT_EQ(after.PhotosSkipped, 1);
  // Rows left behind for deleted files would be counted as missing here.
  EXPECT_EQ(after.PhotosAdded + after.PhotosMissing, 0);
}

// The album's folder went elsewhere, under another name in NFD; the user
// types the new place in NFC.
TEST_F(DecomposedLibraryTest, RelocationFindsTheAlbumInAFolderNamedInNfd) {
  const std::string moved_disk = dir_.str() + "/moved-" + kCafe.nfd;
  const std::string moved_nfc = dir_.str() + "/moved-" + kCafe.nfc;
  // A rename within the same parent folder keeps the directory's inode and leaves the photos
  // untouched, so the album can still be recognised. The record holds the old path until the
  // relocation below.
  fs::rename(album_disk_, moved_disk);
  AlbumRelocateUseCase relocate(lib_.albums, lib_.photos, lib_.real_fs, lib_.writes);
  // Starts out as an error only because the variable must exist before the call whose standard
  // error output is captured.
  Result<std::vector<models::AlbumInfo>> moved(consts::ErrNotFound);
  ::testing::internal::CaptureStderr();
  moved = relocate.Execute(Context(), {AlbumMove{album_, moved_nfc}}, /*force=*/false);
  // Capture ends before the first ASSERT, since an early return would otherwise leave standard
  // error redirected.
  const std::string info = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(moved.ok()) << moved.error().Message();
  ASSERT_EQ(moved->size(), 1u);
  EXPECT_EQ(moved->front().Path, moved_nfc);
  EXPECT_EQ(moved->front().DirInode, lib_.real_fs->Identity(moved_disk)->Inode);
  EXPECT_THAT(info, ::testing::HasSubstr("(matched 4/4)"));
  ScanStats after = Rescan();
  // The four photo records carried over to the new place, and their files count as unchanged.
  EXPECT_EQ(after.PhotosSkipped, 4);
  EXPECT_EQ(after.PhotosMissing, 0);
}

}  // namespace
}  // namespace hollvane::usecases
