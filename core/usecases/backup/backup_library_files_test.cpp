#include "core/usecases/backup/backup_library_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/data/models/library.h"
#include "testing/app_container.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases {
namespace {

// A library large enough that its files are read in several slices at once:
// each photo must still get its own file's facts, in tree order, and the
// missing and unreadable ones must stay what they are.
TEST(BackupLibraryFilesTest, EveryPresentPhotoGetsItsOwnFileFactsInTreeOrder) {
  testing::TempDir tmp;
  testing::DbTestLog log;
  testing::MigratedContainer app = testing::NewMigratedContainer(tmp.path() / "library.db", log);
  ASSERT_NE(app.db, nullptr);
  const std::filesystem::path album_dir = tmp.path() / "Pictures";
  std::filesystem::create_directories(album_dir);
  Result<models::AlbumInfo> album =
      app.container->BuildAlbumRegisterUseCase()->Execute(Context::Background(), album_dir.string());
  ASSERT_TRUE(album.ok()) << album.error().Message();

  // Photo i has i % 251 + 1 bytes; every 997th is marked missing and every
  // 613th has lost its file.
  constexpr int kPhotos = 3 * 8192 + 17;
  auto size_of = [](int i) { return i % 251 + 1; };
  auto missing = [](int i) { return i % 997 == 5; };
  auto unreadable = [&](int i) { return i % 613 == 7 && !missing(i); };
  std::vector<models::PhotoInfo> rows;
  std::vector<models::RelPath> marked;
  for (int i = 0; i < kPhotos; ++i) {
    const std::string folder = "f" + std::to_string(i / 700), name = "p" + std::to_string(i) + ".jpg";
    if (!unreadable(i)) tmp.Write("Pictures/" + folder + "/" + name, std::string(size_of(i), 'x'));
    models::PhotoInfo p;
    p.AlbumID = album->ID;
    p.RelPath = models::RelPath(folder + "/" + name);
    p.Filename = name;
    p.FileHash = models::FileHash(std::string(64, "0123456789abcdef"[i % 16]));
    rows.push_back(std::move(p));
    if (missing(i)) marked.push_back(rows.back().RelPath);
  }
  // Recorded straight over the connection: a scan of this many files would
  // only slow the test.
  auto photos = std::make_shared<repositories::PhotoRepository>(app.db, app.container->BuildTimeAdapter(),
                                                                app.container->BuildFsAdapter());
  Result<std::vector<int64_t>> added = photos->AddBatch(Context::Background(), rows);
  ASSERT_TRUE(added.ok()) << added.error().Message();
  int marked_count = 0;
  ASSERT_FALSE(photos->MarkMissing(Context::Background(), album->ID, marked, &marked_count));

  auto fs = app.container->BuildFsAdapter();
  Result<BackupFiles> files =
      ListBackupFiles(Context::Background(), *app.container->BuildAlbumRepository(), *photos, *fs);
  ASSERT_TRUE(files.ok()) << files.error().Message();

  int64_t want_total = 0;
  int want_present = 0;
  for (int i = 0; i < kPhotos; ++i) {
    if (missing(i)) continue;
    ++want_present;
    if (!unreadable(i)) want_total += size_of(i);
  }
  ASSERT_EQ(static_cast<int>(files->Photos.size()), want_present);
  EXPECT_EQ(files->TotalBytes, want_total);
  ASSERT_EQ(files->AlbumPaths.size(), 1u);
  std::string previous;
  for (const BackupFile& photo : files->Photos) {
    SCOPED_TRACE(photo.Rel);
    const int i = std::stoi(photo.Filename.substr(1));
    EXPECT_FALSE(missing(i));
    EXPECT_EQ(photo.Path, (album_dir / photo.Rel).string());
    if (unreadable(i)) {
      EXPECT_FALSE(photo.Facts.Known());
    } else {
      ASSERT_TRUE(photo.Facts.Known());
      EXPECT_EQ(photo.Facts.Size, size_of(i));
    }
    const std::string order = models::PhotoOrder(models::RelPath(photo.Rel), photo.Filename);
    EXPECT_LT(previous, order);
    previous = order;
  }
}

}  // namespace
}  // namespace hollvane::usecases
