// Every name the album scan records comes back from a backup: listed by
// the restore catalog, counted by the preview, and restored byte for byte
// by the selected and by the full restore.
#include <gtest/gtest.h>

#include "core/data/consts/faces_filter.h"
#include "core/data/models/rel_path.h"
#include "core/usecases/backup/backup_restore_fixture_for_test.h"
#include "core/usecases/backup/backup_restore_preview_use_case.h"

namespace hollvane::usecases::backuptest {
namespace {

namespace fs = std::filesystem;

// One name of each kind, as written on disk, and the relative path the
// library records for it (NFC).
struct OddName {
  const char* kind;
  std::string on_disk;
  std::string recorded;
};

std::vector<OddName> OddNames() {
  const std::string long_name = std::string(251, 'n') + ".jpg";  // 255 bytes, the longest a name can be
  return {
      {"colon", "Screenshot from 2020-05-01 12:30:45.jpg", "Screenshot from 2020-05-01 12:30:45.jpg"},
      {"colon in a folder", "12:30/a.jpg", "12:30/a.jpg"},
      {"question mark", "what?.jpg", "what?.jpg"},
      {"star", "star*.jpg", "star*.jpg"},
      {"angle brackets, bar, quote", "<a>|\"b\".jpg", "<a>|\"b\".jpg"},
      {"leading dot", ".hidden.jpg", ".hidden.jpg"},
      {"trailing space", "folder /name .jpg", "folder /name .jpg"},
      {"trailing dot", "folder./name..jpg", "folder./name..jpg"},
      {"decomposed", "Cafe\xCC\x81.jpg", "Caf\xC3\xA9.jpg"},
      {"cyrillic", "\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE/\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE 1.jpg",
       "\xD0\x9B\xD0\xB5\xD1\x82\xD0\xBE/\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE 1.jpg"},
      {"newline", "line\nbreak.jpg", "line\nbreak.jpg"},
      {"255 bytes", long_name, long_name},
  };
}

class RestoreEveryNameTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (HasFatalFailure()) return;
    names_ = OddNames();
    for (size_t i = 0; i < names_.size(); ++i) {
      originals_.push_back(RestoreFileBytes(AddPhoto(names_[i].on_disk, 40 + static_cast<int>(i))));
    }
    Scan();
    multi_ = Multi();
  }

  BackupRestorePreviewUseCase Previewer() {
    return BackupRestorePreviewUseCase({c().BuildAlbumRepository(), c().BuildPhotoRepository(),
                                        c().BuildPersonRepository(), c().BuildFaceRepository(),
                                        c().BuildFaceRejectionRepository(), Loader(multi_), c().BuildFsAdapter()});
  }

  std::vector<OddName> names_;
  std::vector<std::string> originals_;
  std::shared_ptr<adapters::MultiBackupStorageAdapter> multi_;
};

TEST_F(RestoreEveryNameTest, EveryNameTheScanRecordsIsListedAndRestoredByteForByte) {
  Result<std::vector<models::PhotoInfo>> recorded =
      c().BuildPhotoRepository()->ForSubtree(ctx(), album_.ID, models::RelPath(), consts::kFacesFilterAll);
  ASSERT_TRUE(recorded.ok()) << recorded.error().Message();
  ASSERT_EQ(recorded->size(), names_.size());  // the scan records every one of them
  Backup(multi_);

  // The catalog the restore browser shows lists each, ready to restore.
  const fs::path dest = tmp_.path() / "Restored";
  Result<models::BackupRestoreCatalog> catalog = Catalog(multi_, dest.string());
  ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
  EXPECT_EQ(catalog->Files.size(), names_.size());
  for (const OddName& n : names_) {
    const models::BackupRestoreFile* f = FileAt(*catalog, n.recorded);
    ASSERT_NE(f, nullptr) << n.kind;
    EXPECT_TRUE(f->Available && f->Selected) << n.kind;
  }

  // The selected restore brings each back below the chosen folder.
  BackupRestoreOutcome selected = Restore(multi_, *catalog, SelectedIDs(*catalog));
  ASSERT_FALSE(selected.Err) << selected.Err.Message();
  EXPECT_EQ(selected.Stats.DownloadedFiles, static_cast<int64_t>(names_.size()));
  for (size_t i = 0; i < names_.size(); ++i)
    EXPECT_EQ(RestoreFileBytes(dest / "Pictures" / names_[i].recorded), originals_[i]) << names_[i].kind;

  // The full restore brings each back at its own place on a new computer,
  // and the preview counts each as missing first.
  ASSERT_FALSE(app_.db->Execute(ctx(), "DELETE FROM albums", {}));
  fs::remove_all(album_dir_);
  fs::remove_all(dest);
  BackupRestorePreviewRequest look;
  look.AccountID = kAccount;
  look.Keys = keys_.Epochs;
  Result<models::BackupDiffPreview> preview = Previewer().Execute(ctx(), look);
  ASSERT_TRUE(preview.ok()) << preview.error().Message();
  EXPECT_EQ(preview->MissingMediaFiles, static_cast<int64_t>(names_.size()));

  BackupRestoreOutcome full = RestoreWholeLibrary(multi_);
  ASSERT_FALSE(full.Err) << full.Err.Message();
  EXPECT_EQ(full.Stats.DownloadedFiles, static_cast<int64_t>(names_.size()));
  EXPECT_EQ(full.Stats.RestoredPhotos, static_cast<int64_t>(names_.size()));
  for (size_t i = 0; i < names_.size(); ++i)
    EXPECT_EQ(RestoreFileBytes(album_dir_ / names_[i].recorded), originals_[i]) << names_[i].kind;
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
