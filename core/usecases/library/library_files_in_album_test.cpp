// An album folder that holds the library itself (the home folder holds the
// default database's folder): the scan, the deletion and the move use cases
// over a real migrated database whose file and thumbnail cache lie inside
// the album, with the file-system adapter built as the program builds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "core/data/consts/errors.h"
#include "core/usecases/library/album_scan_use_case.h"
#include "core/usecases/library/library_item_delete_use_case.h"
#include "core/usecases/library/library_move_use_case.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"
#include "testing/fs_tree.h"
#include "testing/fs_tree_contents.h"
#include "testing/image_fixtures.h"
#include "testing/scan_library.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases {
namespace {

using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;
using hollvane::testing::SeededJpeg;
using hollvane::testing::TreeContents;
using models::LibraryItem;
using models::RelPath;
using Names = std::set<std::string>;

// home/ is the album; the database is home/lib/library.db with its cache
// home/lib/thumbnails/. The user's photos: a.jpg, 2019/b.jpg, lib/keep.jpg.
class LibraryFilesInAlbumTest : public ::testing::Test {
 protected:
  // `linked`: the program is given the database through a link to its folder.
  void Open(bool linked) {
    const std::string base = tmp_.str() + (linked ? "/linked" : "/direct");
    home_ = base + "/home";
    MakeFile(home_ + "/a.jpg", SeededJpeg(1));
    MakeFile(home_ + "/2019/b.jpg", SeededJpeg(2));
    MakeFile(home_ + "/lib/keep.jpg", SeededJpeg(3));
    std::string lib = home_ + "/lib";
    if (linked) {
      MakeSymlink(lib, base + "/data");
      lib = base + "/data";
    }
    thumbnails_ = lib + "/thumbnails";
    fs_ = adapters::NewFsAdapter({lib + "/library.db", thumbnails_});
    hollvane::testing::ScanLibraryOptions options;
    options.fs = fs_;
    options.models_dir = base + "/no-models";
    lib_ = std::make_unique<hollvane::testing::ScanLibrary>(lib + "/library.db", options);
    ASSERT_TRUE(lib_->ok());
    Result<int64_t> id = lib_->AddAlbum(home_, "Home");
    ASSERT_TRUE(id.ok()) << id.error().Message();
    album_ = id.value();
    // The folder's identity, as registration records it (moves check it).
    std::optional<adapters::DirectoryIdentity> identity = fs_->Identity(home_);
    ASSERT_TRUE(identity);
    ASSERT_FALSE(lib_->db->Execute(Context(), "UPDATE albums SET dir_device = ?, dir_inode = ? WHERE id = ?",
                                   {identity->Device, identity->Inode, album_}));
  }

  ScanStats Scan() {
    ScanOutcome out = lib_->Scan(album_);
    EXPECT_FALSE(out.Err) << out.Err.Message();
    return out.Stats;
  }
  // Every recorded photo gets its thumbnail, as the grid asks for them.
  void MakeThumbnails() {
    auto read = std::make_shared<PhotoThumbnailReadUseCase>(fs_, thumbnails_);
    PhotoThumbnailEnsureUseCase ensure(fs_, lib_->images, read);
    for (const auto& [rel, hash] : Photos()) {
      EXPECT_NE(ensure.Execute(home_, rel, models::FileHash(hash)), "") << rel;
    }
  }
  std::map<std::string, std::string> Photos() {
    std::map<std::string, std::string> out;
    auto rows = lib_->db->Rows(Context(), "SELECT rel_path, file_hash FROM photos WHERE album_id = ?", {album_});
    EXPECT_TRUE(rows.ok());
    if (!rows.ok()) return out;
    std::string rel, hash;
    while (rows.value()->Next()) {
      EXPECT_FALSE(rows.value()->Scan({&rel, &hash}));
      out[rel] = hash;
    }
    EXPECT_FALSE(rows.value()->Err());
    return out;
  }
  Names PhotoNames() {
    Names out;
    for (const auto& [rel, hash] : Photos()) out.insert(rel);
    return out;
  }
  Names Folders() {
    Names out;
    auto folders = lib_->subfolders->ForAlbum(Context(), album_);
    EXPECT_TRUE(folders.ok());
    if (folders.ok()) {
      for (const auto& f : folders.value()) out.insert(f.RelPath.str());
    }
    return out;
  }
  int64_t Int(const std::string& sql) {
    int64_t n = -1;
    EXPECT_FALSE(lib_->db->Row(Context(), sql, {}, {&n}));
    return n;
  }
  int64_t FolderID(const std::string& rel) {
    auto folders = lib_->subfolders->ForAlbum(Context(), album_);
    EXPECT_TRUE(folders.ok());
    if (!folders.ok()) return 0;
    for (const auto& f : folders.value()) {
      if (f.RelPath.str() == rel) return f.ID;
    }
    return 0;
  }
  // Everything in the album; the database's own files only by name, since
  // every write changes their bytes.
  std::map<std::string, std::string> Tree() {
    std::map<std::string, std::string> tree = TreeContents(home_);
    for (auto& [rel, what] : tree) {
      if (rel.rfind("lib/library.db", 0) == 0) what = "<database>";
    }
    return tree;
  }

  LibraryDeletionDeps DeleteDeps() {
    return {lib_->albums, lib_->subfolders, lib_->photos, fs_, lib_->writes, lib_->deletions};
  }
  LibraryMoveDeps MoveDeps() { return {lib_->moves, lib_->writes, fs_}; }
  LibraryItem Folder(const std::string& rel) {
    return {std::string(models::LibraryItemFolder), album_, RelPath(rel), 0, FolderID(rel)};
  }
  Result<LibraryMove> PlanMove(const std::string& rel, const std::string& dest) {
    const int64_t revision = Int("SELECT revision FROM albums WHERE id = " + std::to_string(album_));
    models::AlbumFolderInfo destination{FolderID(dest), album_, RelPath(dest)};
    return LibraryItemMovePrepareUseCase(MoveDeps()).Execute(Context(), Folder(rel), destination, revision);
  }

  hollvane::testing::TempDir tmp_;
  std::string home_, thumbnails_;
  std::shared_ptr<adapters::IFsAdapter> fs_;
  std::unique_ptr<hollvane::testing::ScanLibrary> lib_;
  int64_t album_ = 0;
};

TEST_F(LibraryFilesInAlbumTest, RescansNeverRecordTheThumbnailCache) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "database through a link" : "database path as it is");
    Open(linked);
    const Names photos = {"2019/b.jpg", "a.jpg", "lib/keep.jpg"};
    EXPECT_EQ(Scan().PhotosAdded, 3);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      MakeThumbnails();
      ScanStats again = Scan();
      EXPECT_EQ(again.PhotosSeen, 3);
      EXPECT_EQ(again.PhotosAdded, 0);
      EXPECT_EQ(PhotoNames(), photos);
      EXPECT_EQ(Folders(), (Names{"2019", "lib"}));
    }
    // The cache is really there, inside the album, with a file per photo.
    int thumbnails = 0;
    for (const auto& [rel, what] : Tree()) thumbnails += rel.rfind("lib/thumbnails/", 0) == 0 && what != "<dir>";
    EXPECT_EQ(thumbnails, 3);
    lib_.reset();
  }
}

TEST_F(LibraryFilesInAlbumTest, AThumbnailRecordedByAnOlderScanLeavesTheLibraryButNotTheDisk) {
  Open(false);
  Scan();
  MakeThumbnails();
  // What an older scan left: a thumbnail recorded as a photo of the album.
  const auto [rel, hash] = *Photos().begin();
  const std::string thumbnail = "lib/thumbnails/" + hash.substr(0, 2) + "/" + hash + "_256.jpg";
  ASSERT_EQ(Tree().count(thumbnail), 1u);
  const models::RelPath path(thumbnail);
  ASSERT_FALSE(lib_->db->Execute(Context(),
                                 "INSERT INTO photos (album_id, rel_path, folder, filename, file_hash) "
                                 "VALUES (?, ?, ?, ?, ?)",
                                 {album_, thumbnail, path.Folder().str(), path.Name(), std::string(64, 'e')}));
  const auto tree = Tree();
  EXPECT_EQ(Scan().PhotosAdded, 0);

  const int64_t id = Int("SELECT id FROM photos WHERE rel_path = '" + thumbnail + "'");
  const LibraryItem item{std::string(models::LibraryItemPhoto), album_, path, id, 0};
  Result<LibraryDeletion> preview = LibraryItemDeletePreviewUseCase(DeleteDeps()).Execute(Context(), item);
  ASSERT_TRUE(preview.ok()) << preview.error().Message();
  EXPECT_FALSE(preview.value().CanDeleteFromDisk());
  LibraryDeletionOutcome refused = LibraryItemDeleteUseCase(DeleteDeps()).Execute(Context(), preview.value(), true);
  EXPECT_TRUE(errors::Is(refused.Err, consts::ErrUnsafeDeletionPath)) << refused.Err.Message();
  LibraryDeletionOutcome out = LibraryItemDeleteUseCase(DeleteDeps()).Execute(Context(), preview.value(), false);
  EXPECT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(PhotoNames(), (Names{"2019/b.jpg", "a.jpg", "lib/keep.jpg"}));
  EXPECT_EQ(Tree(), tree);
  // The library-only removal excludes the path, and the cache stays unlisted anyway.
  EXPECT_EQ(Scan().PhotosAdded, 0);
}

TEST_F(LibraryFilesInAlbumTest, DiskDeletionOfWhatHoldsTheLibraryIsRefusedLibraryOnlyWorks) {
  Open(false);
  Scan();
  MakeThumbnails();
  const LibraryItem album{std::string(models::LibraryItemAlbum), album_, RelPath(), 0, 0};
  for (const LibraryItem& item : {Folder("lib"), album}) {
    SCOPED_TRACE(item.Kind);
    Result<LibraryDeletion> preview = LibraryItemDeletePreviewUseCase(DeleteDeps()).Execute(Context(), item);
    ASSERT_TRUE(preview.ok()) << preview.error().Message();
    EXPECT_FALSE(preview.value().CanDeleteFromDisk());
    EXPECT_TRUE(errors::Is(preview.value().DiskError(), consts::ErrUnsafeDeletionPath))
        << preview.value().DiskError().Message();

    const auto tree = Tree();
    const Names photos = PhotoNames();
    LibraryDeletionOutcome out = LibraryItemDeleteUseCase(DeleteDeps()).Execute(Context(), preview.value(), true);
    EXPECT_TRUE(errors::Is(out.Err, consts::ErrUnsafeDeletionPath)) << out.Err.Message();
    EXPECT_FALSE(out.Result.Changed);
    EXPECT_EQ(Tree(), tree);
    EXPECT_EQ(PhotoNames(), photos);
  }

  // The user's own folder in the same album still goes from disk.
  Result<LibraryDeletion> year = LibraryItemDeletePreviewUseCase(DeleteDeps()).Execute(Context(), Folder("2019"));
  ASSERT_TRUE(year.ok());
  EXPECT_TRUE(year.value().CanDeleteFromDisk());
  LibraryDeletionOutcome gone = LibraryItemDeleteUseCase(DeleteDeps()).Execute(Context(), year.value(), true);
  EXPECT_FALSE(gone.Err) << gone.Err.Message();
  EXPECT_EQ(Tree().count("2019"), 0u);

  // Removing the album from the library only keeps every file.
  const auto tree = Tree();
  Result<LibraryDeletion> preview = LibraryItemDeletePreviewUseCase(DeleteDeps()).Execute(Context(), album);
  ASSERT_TRUE(preview.ok());
  LibraryDeletionOutcome out = LibraryItemDeleteUseCase(DeleteDeps()).Execute(Context(), preview.value(), false);
  EXPECT_FALSE(out.Err) << out.Err.Message();
  EXPECT_TRUE(out.Result.Complete);
  EXPECT_EQ(Int("SELECT count(*) FROM albums"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM photos"), 0);
  EXPECT_EQ(Tree(), tree);
}

TEST_F(LibraryFilesInAlbumTest, MovingTheFolderThatHoldsTheDatabaseIsRefused) {
  Open(false);
  Scan();
  MakeThumbnails();
  // The cache as an older scan recorded it.
  ASSERT_FALSE(lib_->db->Execute(Context(), "INSERT INTO album_subfolders (album_id, rel_path) VALUES (?, ?)",
                                 {album_, std::string("lib/thumbnails")}));
  const auto tree = Tree();
  const Names photos = PhotoNames();

  for (const char* folder : {"lib", "lib/thumbnails"}) {
    SCOPED_TRACE(folder);
    Result<LibraryMove> planned = PlanMove(folder, "2019");
    ASSERT_FALSE(planned.ok());
    EXPECT_TRUE(errors::Is(planned.error(), consts::ErrUnsafeMove)) << planned.error().Message();
  }
  EXPECT_EQ(Tree(), tree);
  EXPECT_EQ(PhotoNames(), photos);
  EXPECT_EQ(Int("SELECT count(*) FROM library_moves"), 0);
  // The album still takes writes: the database stayed where it was.
  EXPECT_EQ(Scan().PhotosAdded, 0);

  // The user's own folder in the same album still moves.
  MakeFile(home_ + "/2018/c.jpg", SeededJpeg(4));
  Scan();
  Result<LibraryMove> year = PlanMove("2018", "2019");
  ASSERT_TRUE(year.ok()) << year.error().Message();
  LibraryMoveOutcome moved = LibraryItemMoveUseCase(MoveDeps()).Execute(Context(), year.value());
  EXPECT_FALSE(moved.Err) << moved.Err.Message();
  EXPECT_EQ(Tree().count("2019/2018/c.jpg"), 1u);
  EXPECT_EQ(PhotoNames().count("2019/2018/c.jpg"), 1u);
}

}  // namespace
}  // namespace hollvane::usecases
