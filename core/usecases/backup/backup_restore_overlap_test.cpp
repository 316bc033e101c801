// Both forms of the restore fetch a few files at once, some downloading
// while others are flushed, and still report, register and count each
// file in its own order; a cancel while files are under way leaves every
// file on disk whole, counted and registered.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/data/models/rel_path.h"
#include "core/usecases/backup/backup_restore_fixture_for_test.h"
#include "testing/fs_forwarding_adapter.h"

namespace hollvane::usecases::backuptest {
namespace {

namespace fs = std::filesystem;

class RestoreOverlapTest : public RestoreTest {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 6; ++i) {
      rels_.push_back("p" + std::to_string(i) + ".jpg");
      originals_.push_back(RestoreFileBytes(AddPhoto(rels_.back(), 30 + i)));
    }
    Scan();
    storage_ = adapters::NewMultiBackupStorageAdapter({provider_});
    Backup(storage_);
    dest_ = tmp_.path() / "restored";
  }

  // The first download holds until a second one has begun, which a restore
  // fetching one file after the other would never do.
  void HoldTheFirstDownloadForASecond() {
    provider_->onDownload = [this](const std::string&) {
      std::unique_lock lock(mu_);
      ++begun_;
      began_.notify_all();
      if (begun_ == 1) overlapped_ = began_.wait_for(lock, std::chrono::seconds(20), [&] { return begun_ >= 2; });
    };
  }
  // Ends the run as its third download begins.
  void CancelAtTheThirdDownload(std::function<void()> cancel) {
    provider_->onDownload = [this, cancel = std::move(cancel)](const std::string&) {
      std::lock_guard lock(mu_);
      if (++begun_ == 3) cancel();
    };
  }
  void LoseTheLibrary() {
    ASSERT_FALSE(app_.db->Execute(ctx(), "DELETE FROM albums", {}));
    fs::remove_all(album_dir_);
  }
  int64_t FilesIn(const fs::path& folder) {
    int64_t n = 0;
    for (size_t i = 0; i < rels_.size(); ++i) {
      if (!fs::exists(folder / rels_[i])) continue;
      EXPECT_EQ(RestoreFileBytes(folder / rels_[i]), originals_[i]) << rels_[i];
      ++n;
    }
    return n;
  }
  bool Registered(const fs::path& folder, const std::string& rel) {
    Result<models::AlbumInfo> album = c().BuildAlbumRepository()->Album(ctx(), 0, folder.string());
    if (!album.ok()) return false;
    Result<models::PhotoInfo> photo = c().BuildPhotoRepository()->Photo(ctx(), 0, album->ID, models::RelPath(rel));
    return photo.ok() && photo->ID != 0;
  }
  static bool NoTemporaryFiles(const fs::path& folder) {
    for (const auto& p : TreeOf(folder))
      if (p.find(".hollvane-restore-") != std::string::npos) return false;
    return true;
  }

  std::shared_ptr<testing::MemoryCloudProvider> provider_ = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  std::shared_ptr<adapters::IBackupStorageAdapter> storage_;
  std::vector<std::string> rels_, originals_;
  fs::path dest_;
  std::mutex mu_;
  std::condition_variable began_;
  int begun_ = 0;          // guarded by mu_
  bool overlapped_ = false;  // guarded by mu_
};

TEST_F(RestoreOverlapTest, FilesAreFetchedSeveralAtOnceAndComeBackInTheirOrder) {
  LoseTheLibrary();
  HoldTheFirstDownloadForASecond();
  std::vector<models::BackupProgress> seen;
  BackupRestoreRequest req;
  req.AccountID = kAccount;
  req.Keys = keys_.Epochs;
  req.Progress = [&](const models::BackupProgress& p) { seen.push_back(p); };
  BackupRestoreOutcome full = Restorer(storage_).Execute(ctx(), req);
  ASSERT_FALSE(full.Err) << full.Err.Message();
  EXPECT_TRUE(overlapped_);
  EXPECT_EQ(full.Stats.DownloadedFiles, 6);
  EXPECT_EQ(FilesIn(album_dir_), 6);
  ASSERT_EQ(seen.size(), 6u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].ProcessedFiles, static_cast<int64_t>(i + 1));
    EXPECT_EQ(seen[i].CurrentFile, rels_[i]);
  }

  // The selected form: results, reports and registrations in the chosen
  // order, each report pair around its own file.
  begun_ = 0, overlapped_ = false;
  Result<models::BackupRestoreCatalog> catalog = Catalog(storage_, dest_.string());
  ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
  std::vector<std::string> chosen = SelectedIDs(*catalog);
  std::reverse(chosen.begin(), chosen.end());
  seen.clear();
  BackupRestoreOutcome selected =
      Restore(storage_, *catalog, chosen, [&](const models::BackupProgress& p) { seen.push_back(p); });
  ASSERT_FALSE(selected.Err) << selected.Err.Message();
  EXPECT_TRUE(overlapped_);
  ASSERT_EQ(selected.Stats.Files.size(), chosen.size());
  ASSERT_EQ(seen.size(), 2 * chosen.size());
  for (size_t i = 0; i < chosen.size(); ++i) {
    const std::string& rel = rels_[rels_.size() - 1 - i];
    EXPECT_EQ(selected.Stats.Files[i].ID, chosen[i]);
    EXPECT_EQ(selected.Stats.Files[i].Path, (dest_ / "Pictures" / rel).string());
    EXPECT_TRUE(Registered(dest_ / "Pictures", rel)) << rel;
    EXPECT_EQ(seen[2 * i].CurrentFile, rel);
    EXPECT_EQ(seen[2 * i].ProcessedFiles, static_cast<int64_t>(i));
    EXPECT_EQ(seen[2 * i + 1].ProcessedFiles, static_cast<int64_t>(i + 1));
    EXPECT_EQ(seen[2 * i + 1].SuccessfulFiles, static_cast<int64_t>(i + 1));
  }
  EXPECT_EQ(FilesIn(dest_ / "Pictures"), 6);
  EXPECT_EQ(selected.Stats.DownloadedFiles, 6);
}

// Holds every file that is written and checked, before its flush, until
// as many files are held as the restore flushes at once and the downloads
// begun are twice that: the restore is then stuck unless it downloads
// while it waits for the disk. Notes the most files held at once.
class FlushHoldingFs final : public testing::ForwardingFsAdapter {
 public:
  explicit FlushHoldingFs(int flushes) : flushes_(flushes) {}
  Error WriteNew(const Context& c, const std::string& r, const std::string& rel, const adapters::DirectoryIdentity& id,
                 const adapters::WriterFunc& w, std::optional<Time> modified) override {
    return ForwardingFsAdapter::WriteNew(c, r, rel, id, [&](adapters::ByteSink& file) -> Error {
      HV_RETURN_IF_ERROR(w(file));
      std::unique_lock lock(mu_);
      most_held_ = std::max(most_held_, ++held_);
      ReleaseWhenStuck();
      if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; })) timed_out_ = true;
      --held_;
      return Error();
    }, modified);
  }
  // For the provider's download hook.
  void DownloadBegins() {
    std::lock_guard lock(mu_);
    ++begun_;
    ReleaseWhenStuck();
  }
  // Released without a held file waiting out its time.
  bool Overlapped() {
    std::lock_guard lock(mu_);
    return released_ && !timed_out_;
  }
  int MostHeld() {
    std::lock_guard lock(mu_);
    return most_held_;
  }

 private:
  void ReleaseWhenStuck() {
    if (held_ < flushes_ || begun_ < 2 * flushes_) return;
    released_ = true;
    changed_.notify_all();
  }
  const int flushes_;
  std::mutex mu_;
  std::condition_variable changed_;
  int begun_ = 0, held_ = 0, most_held_ = 0;   // guarded by mu_
  bool released_ = false, timed_out_ = false;  // guarded by mu_
};

TEST_F(RestoreOverlapTest, FilesDownloadWhileOthersWaitForTheDiskAndNoMoreFlushAtOnceThanTheirTurns) {
  LoseTheLibrary();
  restores_at_once_ = 2;
  auto files = std::make_shared<FlushHoldingFs>(2);
  provider_->onDownload = [files](const std::string&) { files->DownloadBegins(); };
  BackupRestoreRequest req;
  req.AccountID = kAccount;
  req.Keys = keys_.Epochs;
  BackupRestoreOutcome out = Restorer(storage_, files).Execute(ctx(), req);
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_TRUE(files->Overlapped());
  EXPECT_EQ(files->MostHeld(), 2);
  EXPECT_EQ(out.Stats.DownloadedFiles, 6);
  EXPECT_EQ(FilesIn(album_dir_), 6);
  EXPECT_TRUE(NoTemporaryFiles(album_dir_));
}

TEST_F(RestoreOverlapTest, ACancelWhileFilesAreUnderWayLeavesEveryFileWholeCountedAndRegistered) {
  LoseTheLibrary();
  {
    auto [run, cancel] = ctx().WithCancel();
    CancelAtTheThirdDownload(cancel);
    BackupRestoreRequest req;
    req.AccountID = kAccount;
    req.Keys = keys_.Epochs;
    BackupRestoreOutcome full = Restorer(storage_).Execute(run, req);
    EXPECT_TRUE(errors::Is(full.Err, context_errors::ErrCanceled)) << full.Err.Message();
    EXPECT_LT(full.Stats.DownloadedFiles, 6);
    EXPECT_EQ(FilesIn(album_dir_), full.Stats.DownloadedFiles);
    EXPECT_TRUE(NoTemporaryFiles(album_dir_));
  }

  begun_ = 0;
  Result<models::BackupRestoreCatalog> catalog = Catalog(storage_, dest_.string());
  ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
  auto [run, cancel] = ctx().WithCancel();
  CancelAtTheThirdDownload(cancel);
  BackupRestoreOutcome selected = Restore(storage_, *catalog, SelectedIDs(*catalog), {}, run);
  EXPECT_TRUE(errors::Is(selected.Err, context_errors::ErrCanceled)) << selected.Err.Message();
  EXPECT_LT(selected.Stats.Files.size(), 6u);
  // Every file listed is whole and registered; no other file is there.
  for (const auto& f : selected.Stats.Files) {
    EXPECT_FALSE(f.Err) << f.Err.Message();
    ASSERT_FALSE(f.Path.empty());
    const std::string rel = fs::path(f.Path).filename().string();
    EXPECT_TRUE(Registered(dest_ / "Pictures", rel)) << rel;
  }
  EXPECT_EQ(FilesIn(dest_ / "Pictures"), static_cast<int64_t>(selected.Stats.Files.size()));
  EXPECT_EQ(selected.Stats.DownloadedFiles, static_cast<int64_t>(selected.Stats.Files.size()));
  EXPECT_TRUE(NoTemporaryFiles(dest_));
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
