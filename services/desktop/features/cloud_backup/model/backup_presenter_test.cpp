#include "services/desktop/features/cloud_backup/model/backup_presenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_fixture_for_test.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_oauth_keyring_key.h"
#include "core/usecases/backup/backup_restore_fixture_for_test.h"
#include "core/usecases/backup/backup_snapshot_create_use_case.h"
#include "core/usecases/backup/backup_unchanged_use_case.h"
#include "testing/ui_texts.h"

namespace hollvane::features::cloud_backup {
namespace {

using usecases::backuptest::RestoreTest;
using testing::CannedReply;

// Sends the test's progress reports, then runs the real media sync (whose
// own reports are left out, so that the test sees only its script).
class ScriptedProgressMediaSync final : public usecases::IBackupMediaSyncUseCase {
 public:
  ScriptedProgressMediaSync(std::shared_ptr<usecases::IBackupMediaSyncUseCase> inner,
                            std::vector<models::BackupProgress> script)
      : inner_(std::move(inner)), script_(std::move(script)) {}
  Result<usecases::BackupMediaSyncResult> Execute(const Context& ctx,
                                                  const usecases::BackupMediaSyncRequest& req) override {
    for (const models::BackupProgress& p : script_) req.Progress(p);
    usecases::BackupMediaSyncRequest quiet = req;
    quiet.Progress = nullptr;
    return inner_->Execute(ctx, quiet);
  }

 private:
  const std::shared_ptr<usecases::IBackupMediaSyncUseCase> inner_;
  const std::vector<models::BackupProgress> script_;
};

// Holds the run inside the media sync until the test opens the gate, as a
// long upload would.
class GatedMediaSync final : public usecases::IBackupMediaSyncUseCase {
 public:
  explicit GatedMediaSync(std::shared_ptr<usecases::IBackupMediaSyncUseCase> inner) : inner_(std::move(inner)) {}
  Result<usecases::BackupMediaSyncResult> Execute(const Context& ctx,
                                                  const usecases::BackupMediaSyncRequest& req) override {
    entered.set_value();
    gate.wait();
    return inner_->Execute(ctx, req);
  }
  std::promise<void> entered;
  std::shared_future<void> gate;

 private:
  const std::shared_ptr<usecases::IBackupMediaSyncUseCase> inner_;
};

// Counts the runs that reach the media sync.
class CountingMediaSync final : public usecases::IBackupMediaSyncUseCase {
 public:
  explicit CountingMediaSync(std::shared_ptr<usecases::IBackupMediaSyncUseCase> inner) : inner_(std::move(inner)) {}
  Result<usecases::BackupMediaSyncResult> Execute(const Context& ctx,
                                                  const usecases::BackupMediaSyncRequest& req) override {
    ++runs;
    return inner_->Execute(ctx, req);
  }
  std::atomic<int> runs{0};

 private:
  const std::shared_ptr<usecases::IBackupMediaSyncUseCase> inner_;
};

// The presenter over the real backup use cases: a migrated library with real
// photo files, the account's keys read from the unlocked protected library,
// and both providers over HTTP against the fakes, joined by the real
// multi-provider adapter.
class BackupPresenterTest : public RestoreTest {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    RestoreTest::SetUp();
    auto gate = c().BuildLibraryAccessReadUseCase();
    ASSERT_TRUE(gate->Execute(ctx()).ok());
    ASSERT_TRUE(gate->Repository().Replace(ctx(), 1, h_.Keys).ok());
    ASSERT_FALSE(gate->Accept([](bool, const models::MasterKey&) { return Error(); }, h_.Master));
    keys_read_ = std::make_shared<usecases::BackupKeyReadUseCase>(gate, crypto_.kek);
    drive_oauth_->email = "family@gmail.test";
    dropbox_oauth_->email = "family@dropbox.test";
    presenter_ = std::make_unique<BackupPresenter>(Deps());
    presenter_->OnChanged([this] {
      std::lock_guard<std::mutex> lock(seen_mu_);
      seen_.push_back(presenter_->View());
    });
  }

  BackupPresenterDeps Deps() {
    auto multi = Multi();
    BackupPresenterDeps d;
    d.access.Operation = operation_;
    d.access.Keys = keys_read_;
    d.access.Manifest = std::make_shared<usecases::BackupRestoreManifestLoadUseCase>(multi, docs_);
    d.access.GoogleOAuth = drive_oauth_;
    d.access.Dropbox = dropbox_;
    d.access.DropboxOAuth = dropbox_oauth_;
    d.access.Multi = multi;
    d.access.State = c().BuildAppStateRepository();
    d.storage = drive_;
    d.mediaSync = std::make_shared<usecases::BackupMediaSyncUseCase>(Sync(multi));
    d.snapshotCreate = std::make_shared<usecases::BackupSnapshotCreateUseCase>(usecases::BackupSnapshotCreateUseCase::Deps{
        c().BuildAlbumRepository(), c().BuildPhotoRepository(), c().BuildPersonRepository(), c().BuildFaceRepository(),
        c().BuildFaceRejectionRepository(), docs_, multi, c().BuildTimeAdapter()});
    d.unchanged = std::make_shared<usecases::BackupUnchangedUseCase>(usecases::BackupUnchangedUseCase::Deps{
        c().BuildAppStateRepository(),
        {c().BuildAlbumRepository(), c().BuildPhotoRepository(), c().BuildFaceRepository(), c().BuildPersonRepository(),
         c().BuildFaceRejectionRepository()},
        c().BuildFsAdapter(), std::make_shared<adapters::e2e::ObjectIDAdapter>(), multi});
    d.log = log_.logger();
    return d;
  }

  void TwoPhotos() {
    AddPhoto("a.jpg", 1);
    AddPhoto("2024/b.jpg", 2);
    Scan();
  }
  std::string Trusted() {
    Result<repositories::AppStateValue> v =
        c().BuildAppStateRepository()->Get(ctx(), usecases::TrustedSequenceKey(kAccount));
    return v.ok() ? v->value : "read failed: " + v.error().Message();
  }
  void SetTrusted(int64_t n) {
    ASSERT_FALSE(c().BuildAppStateRepository()->Set(ctx(), usecases::TrustedSequenceKey(kAccount), std::to_string(n)));
  }
  std::vector<BackupView> Seen() {
    std::lock_guard<std::mutex> lock(seen_mu_);
    return seen_;
  }
  void ForgetSeen() {
    std::lock_guard<std::mutex> lock(seen_mu_);
    seen_.clear();
  }
  Result<BackupRunOutcome> Run(bool automatic) { return presenter_->RunBackup(ctx(), "1.2.3", automatic); }

  std::shared_ptr<adapters::AsyncAdapter> operation_ = std::make_shared<adapters::AsyncAdapter>();
  std::shared_ptr<usecases::BackupKeyReadUseCase> keys_read_;
  std::unique_ptr<BackupPresenter> presenter_;
  std::mutex seen_mu_;
  std::vector<BackupView> seen_;  // guarded by seen_mu_: the view at every change
};

TEST_F(BackupPresenterTest, ARunWritesASnapshotRaisesTheTrustedSequenceAndShowsItsProgress) {
  TwoPhotos();
  presenter_->Refresh(ctx());
  BackupView v = presenter_->View();
  EXPECT_EQ(v.State, BackupStateReady);
  EXPECT_TRUE(v.Connected && v.DropboxConnected);
  EXPECT_EQ(v.AccountEmail, "family@gmail.test");
  EXPECT_EQ(v.DropboxEmail, "family@dropbox.test");
  EXPECT_FALSE(v.LastSnapshot.has_value());
  ForgetSeen();

  Result<BackupRunOutcome> first = Run(false);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_FALSE(first->Skipped);
  EXPECT_EQ(first->UnreadableFiles, 0);
  v = presenter_->View();
  EXPECT_EQ(v.State, BackupStateDone);
  EXPECT_EQ(v.ProgressStep, BackupStepNone);
  EXPECT_EQ(v.ProgressFraction, 1);
  EXPECT_FALSE(v.AutoBackupRunning);
  EXPECT_TRUE(v.Error.empty());
  ASSERT_TRUE(v.LastSnapshot.has_value());
  EXPECT_EQ(v.LastSnapshot->Sequence, 1);
  // The day as the language writes it ("Dec 18, 2026"), then the minute.
  EXPECT_TRUE(v.LastSnapshot->FormattedDate.starts_with("#1 · ")) << v.LastSnapshot->FormattedDate;
  EXPECT_NE(v.LastSnapshot->FormattedDate.find(", 20"), std::string::npos) << v.LastSnapshot->FormattedDate;
  EXPECT_TRUE(v.LastSnapshot->MediaStat.starts_with("Photos: 2, videos: 0 (")) << v.LastSnapshot->MediaStat;
  EXPECT_TRUE(v.LastSnapshot->MarkupStat.starts_with("Faces: 0 · People: 0 · Albums: 1 (")) << v.LastSnapshot->MarkupStat;
  EXPECT_EQ(Trusted(), "1");
  EXPECT_EQ(DriveObjects().size(), 2u);
  EXPECT_EQ(DropboxObjects().size(), 2u);
  EXPECT_EQ(BackupRunNotice(*first).Level, BackupNoticeLevel::kSuccess);
  EXPECT_EQ(BackupRunNotice(*first).Text, "Backup successfully created");

  // Running, then the steps in order, the bar never going back.
  std::vector<BackupView> seen = Seen();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front().State, BackupStateRunning);
  EXPECT_EQ(seen.front().ProgressStep, BackupStepScan);
  EXPECT_DOUBLE_EQ(seen.front().ProgressFraction, 0.05);
  std::vector<BackupStep> tail;
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].ProgressFraction, seen[i - 1].ProgressFraction) << i;
    if (seen[i].ProgressStep >= BackupStepSnapshot) tail.push_back(seen[i].ProgressStep);
  }
  EXPECT_EQ(tail, (std::vector<BackupStep>{BackupStepSnapshot, BackupStepManifest}));

  // A manual run of the unchanged library still writes a snapshot; an
  // automatic one skips it and keeps the shown one.
  Result<BackupRunOutcome> manual = Run(false);
  ASSERT_TRUE(manual.ok()) << manual.error().Message();
  EXPECT_FALSE(manual->Skipped);
  EXPECT_EQ(presenter_->View().LastSnapshot->Sequence, 2);
  Result<BackupRunOutcome> automatic = Run(true);
  ASSERT_TRUE(automatic.ok()) << automatic.error().Message();
  EXPECT_TRUE(automatic->Skipped);
  EXPECT_EQ(presenter_->View().State, BackupStateDone);
  EXPECT_EQ(presenter_->View().LastSnapshot->Sequence, 2);
  EXPECT_EQ(Trusted(), "2");

  // A new presenter finds the stored snapshot, opened and checked.
  BackupPresenter fresh(Deps());
  fresh.Refresh(ctx());
  ASSERT_TRUE(fresh.View().LastSnapshot.has_value());
  EXPECT_EQ(fresh.View().LastSnapshot->Sequence, 2);
  EXPECT_TRUE(fresh.View().LastSnapshot->MediaStat.starts_with("Photos: 2, videos: 0 ("))
      << fresh.View().LastSnapshot->MediaStat;
}

// An automatic run that finds the library as the newest snapshot holds it
// ends there: no media sync, no snapshot. Any change, and any other newest
// snapshot than the one this computer knows, takes the whole run again,
// whose checks then speak.
TEST_F(BackupPresenterTest, AnAutomaticRunOfAnUnchangedLibraryStopsBeforeTheSync) {
  TwoPhotos();
  BackupPresenterDeps deps = Deps();
  auto sync = std::make_shared<CountingMediaSync>(deps.mediaSync);
  deps.mediaSync = sync;
  BackupPresenter p(deps);
  p.Refresh(ctx());
  ASSERT_TRUE(p.RunBackup(ctx(), "1.2.3", false).ok());
  ASSERT_EQ(sync->runs, 1);

  Result<BackupRunOutcome> unchanged = p.RunBackup(ctx(), "1.2.3", true);
  ASSERT_TRUE(unchanged.ok()) << unchanged.error().Message();
  EXPECT_TRUE(unchanged->Skipped);
  EXPECT_EQ(sync->runs, 1);
  EXPECT_EQ(p.View().State, BackupStateDone);
  EXPECT_EQ(p.View().LastSnapshot->Sequence, 1);
  EXPECT_EQ(Trusted(), "1");

  AddPhoto("new.jpg", 3);
  Scan();
  Result<BackupRunOutcome> changed = p.RunBackup(ctx(), "1.2.3", true);
  ASSERT_TRUE(changed.ok()) << changed.error().Message();
  EXPECT_FALSE(changed->Skipped);
  EXPECT_EQ(sync->runs, 2);
  EXPECT_EQ(p.View().LastSnapshot->Sequence, 2);
  EXPECT_EQ(DriveObjects().size(), 3u);

  // The newest snapshot swapped for bytes that are no snapshot of this
  // account, under the same sequence: the run opens it and fails, as a run
  // that knew nothing of the last one would.
  auto multi = deps.access.Multi;
  ASSERT_FALSE(multi->DeleteManifest(ctx(), 2));
  testing::StringByteSource junk(std::string(400, 'x'));
  ASSERT_FALSE(multi->SaveManifest(ctx(), 2, junk, 400));
  Result<BackupRunOutcome> swapped = p.RunBackup(ctx(), "1.2.3", true);
  ASSERT_FALSE(swapped.ok());
  EXPECT_EQ(sync->runs, 2);
  EXPECT_EQ(Trusted(), "2");
}

// A provider that holds the photos and not the newest snapshot (connected
// after it was written, or its save of it failed) makes an automatic run on
// an unchanged library store that snapshot there; then it restores alone.
TEST_F(BackupPresenterTest, AnAutomaticRunStoresTheNewestSnapshotWhereAConnectedProviderLacksIt) {
  auto set_dropbox = [&](bool connected) {
    std::lock_guard lock(dropbox_oauth_->mu);
    dropbox_oauth_->token = connected ? "dbx-token" : "";
  };
  auto dropbox_manifests = [&] {
    std::vector<adapters::BackupManifestInfo> listed;
    EXPECT_FALSE(dropbox_->ListManifests(ctx(), listed));
    return listed;
  };
  auto expect_restored_from_dropbox_alone = [&](const std::string& folder, size_t photos) {
    auto alone = adapters::NewMultiBackupStorageAdapter({dropbox_});
    const std::filesystem::path dest = tmp_.path() / folder;
    Result<models::BackupRestoreCatalog> catalog = Catalog(alone, dest.string());
    ASSERT_TRUE(catalog.ok()) << catalog.error().Message();
    ASSERT_EQ(SelectedIDs(*catalog).size(), photos);
    usecases::BackupRestoreOutcome restored = Restore(alone, *catalog, SelectedIDs(*catalog));
    EXPECT_FALSE(restored.Err) << restored.Err.Message();
    for (const auto& [rel, seed] : std::map<std::string, int>{{"a.jpg", 1}, {"2024/b.jpg", 2}, {"c.jpg", 3}})
      if (std::filesystem::exists(album_dir_ / rel))
        EXPECT_EQ(usecases::backuptest::RestoreFileBytes(dest / "Pictures" / rel), testing::SeededJpeg(seed)) << rel;
  };
  TwoPhotos();

  // Backed up to Google Drive; then Dropbox connected, the objects copied
  // to it as connecting does.
  set_dropbox(false);
  presenter_->Refresh(ctx());
  ASSERT_TRUE(Run(false).ok());
  set_dropbox(true);
  presenter_->Refresh(ctx());
  ASSERT_FALSE(Multi()->ReconcileAllObjects(ctx()));
  ASSERT_EQ(DropboxObjects().size(), 2u);
  EXPECT_TRUE(dropbox_manifests().empty());
  Result<BackupRunOutcome> copied = Run(true);
  ASSERT_TRUE(copied.ok()) << copied.error().Message();
  EXPECT_TRUE(copied->Skipped);
  std::vector<adapters::BackupManifestInfo> held = dropbox_manifests();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].Sequence, 1);
  EXPECT_EQ(Trusted(), "1");
  // Stored everywhere now: the next unchanged run sends nothing.
  const size_t before = dropbox_server_.http().Requests().size();
  Result<BackupRunOutcome> quiet = Run(true);
  ASSERT_TRUE(quiet.ok()) << quiet.error().Message();
  EXPECT_TRUE(quiet->Skipped);
  for (size_t i = before; i < dropbox_server_.http().Requests().size(); ++i)
    EXPECT_FALSE(dropbox_server_.http().Requests()[i].path.starts_with("/2/files/upload"));
  expect_restored_from_dropbox_alone("From Dropbox", 2);

  // A snapshot saved at Google Drive whose save at Dropbox failed.
  AddPhoto("c.jpg", 3);
  Scan();
  // Its object reached both providers, in a run that ended before its
  // snapshot; then Dropbox refuses every new file, as a full account does.
  ASSERT_TRUE(Sync(Multi()).Execute(ctx(), SyncRequest()).ok());
  ASSERT_EQ(DropboxObjects().size(), 3u);
  for (int i = 0; i < 8; ++i)
    dropbox_server_.Fault("/2/files/upload", CannedReply(409, R"({"error_summary":"path/insufficient_space/.."})"));
  Result<BackupRunOutcome> half = Run(false);
  ASSERT_FALSE(half.ok());
  {
    std::lock_guard lock(dropbox_server_.mu);
    dropbox_server_.faults.clear();
  }
  EXPECT_EQ(dropbox_manifests().size(), 1u);  // the snapshot reached Google Drive alone
  Result<BackupRunOutcome> completed = Run(true);
  ASSERT_TRUE(completed.ok()) << completed.error().Message();
  EXPECT_TRUE(completed->Skipped);
  held = dropbox_manifests();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].Sequence, 2);
  expect_restored_from_dropbox_alone("From Dropbox again", 3);
}

TEST_F(BackupPresenterTest, TheMediaSyncMovesTheBarInStepsOfTwoPercent) {
  TwoPhotos();
  std::vector<models::BackupProgress> script;
  auto report = [&](const char* phase, int64_t bytes, int64_t files) {
    models::BackupProgress p;
    p.Phase = phase;
    p.ProcessedBytes = bytes;
    p.TotalBytes = 100;
    p.ProcessedFiles = files;
    p.TotalFiles = 20;
    script.push_back(p);
  };
  for (int i = 1; i <= 10; ++i) report("uploading", i, i);  // 0.007 of the bar each
  report("scanning", 10, 11);
  report("uploading", 10, 12);
  report("uploading", 10, 20);  // the last file
  BackupPresenterDeps deps = Deps();
  deps.mediaSync = std::make_shared<ScriptedProgressMediaSync>(deps.mediaSync, script);
  BackupPresenter p(deps);
  std::vector<std::pair<BackupStep, double>> shown;
  p.OnChanged([&] {
    BackupView v = p.View();
    if ((v.ProgressStep == BackupStepScan || v.ProgressStep == BackupStepUpload) && v.ProgressFraction > 0.05)
      shown.emplace_back(v.ProgressStep, v.ProgressFraction);
  });
  p.Refresh(ctx());
  ASSERT_TRUE(p.RunBackup(ctx(), "1.2.3", false).ok());

  const std::vector<std::pair<BackupStep, double>> want = {
      {BackupStepUpload, 0.107}, {BackupStepUpload, 0.128}, {BackupStepUpload, 0.149}, {BackupStepUpload, 0.17},
      {BackupStepScan, 0.17},    {BackupStepUpload, 0.17},  {BackupStepUpload, 0.17}};
  ASSERT_EQ(shown.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].first, want[i].first);
    EXPECT_NEAR(shown[i].second, want[i].second, 1e-9);
  }
}

TEST_F(BackupPresenterTest, FilesThatCouldNotBeReadAreCountedAndTheRunIsNoPlainSuccess) {
  AddPhoto("a.jpg", 1);
  AddPhoto("b.jpg", 2);
  AddPhoto("c.jpg", 3);
  Scan();
  // Gone since the scan: the run goes on without them.
  std::filesystem::remove(album_dir_ / "b.jpg");
  std::filesystem::remove(album_dir_ / "c.jpg");
  presenter_->Refresh(ctx());
  Result<BackupRunOutcome> partial = Run(false);
  ASSERT_TRUE(partial.ok()) << partial.error().Message();
  EXPECT_EQ(partial->UnreadableFiles, 2);
  EXPECT_EQ(presenter_->View().UnreadableFiles, 2);
  EXPECT_EQ(presenter_->View().State, BackupStateDone);
  EXPECT_EQ(DriveObjects().size(), 1u);
  const BackupNotice notice = BackupRunNotice(*partial);
  EXPECT_EQ(notice.Level, BackupNoticeLevel::kWarning);
  EXPECT_EQ(notice.Text, "Backup created, but 2 files could not be read and were left out");

  // Once the scan knows they are gone, the next run is a plain success.
  Scan();
  Result<BackupRunOutcome> clean = Run(false);
  ASSERT_TRUE(clean.ok()) << clean.error().Message();
  EXPECT_EQ(clean->UnreadableFiles, 0);
  EXPECT_EQ(presenter_->View().UnreadableFiles, 0);
  EXPECT_EQ(BackupRunNotice(*clean).Level, BackupNoticeLevel::kSuccess);
}

TEST_F(BackupPresenterTest, TheTrustedSequenceNumbersTheSnapshotAndRefusesAnOlderCopy) {
  TwoPhotos();
  SetTrusted(7);
  presenter_->Refresh(ctx());
  Result<BackupRunOutcome> first = Run(false);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(presenter_->View().LastSnapshot->Sequence, 8);
  EXPECT_EQ(Trusted(), "8");

  // The stored copy is now older than what this computer trusts: refused
  // before anything is uploaded, and the view keeps no error text.
  SetTrusted(20);
  AddPhoto("new.jpg", 9);
  Scan();
  Result<BackupRunOutcome> rolled = Run(false);
  ASSERT_FALSE(rolled.ok());
  EXPECT_TRUE(errors::Is(rolled.error(), consts::ErrBackupSequenceRollback)) << rolled.error().Message();
  EXPECT_EQ(DriveObjects().size(), 2u);
  EXPECT_EQ(presenter_->View().State, BackupStateReady);
  EXPECT_TRUE(presenter_->View().Error.empty());
  EXPECT_EQ(Trusted(), "20");
  EXPECT_TRUE(log_.Find("backup presenter: start backup").has_value());

  // A trusted sequence that is not a number stops the run the same way.
  ASSERT_FALSE(c().BuildAppStateRepository()->Set(ctx(), usecases::TrustedSequenceKey(kAccount), "-3"));
  Result<BackupRunOutcome> invalid = Run(false);
  ASSERT_FALSE(invalid.ok());
  EXPECT_TRUE(errors::Is(invalid.error(), usecases::ErrBackupInvalidTrustedSequence)) << invalid.error().Message();
}

TEST_F(BackupPresenterTest, AFailedUploadShowsItsErrorAndTheNextRunClearsIt) {
  TwoPhotos();
  presenter_->Refresh(ctx());
  drive_server_.Fault("multipart", CannedReply(403, "quota"));
  Result<BackupRunOutcome> failed = Run(false);
  ASSERT_FALSE(failed.ok());
  BackupView v = presenter_->View();
  EXPECT_EQ(v.State, BackupStateReady);
  EXPECT_EQ(v.Error, failed.error().Message());
  EXPECT_FALSE(v.Error.empty());
  EXPECT_FALSE(v.LastSnapshot.has_value());
  EXPECT_EQ(Trusted(), "");

  Result<BackupRunOutcome> again = Run(false);
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_TRUE(presenter_->View().Error.empty());
  EXPECT_EQ(presenter_->View().State, BackupStateDone);
}

// The program killed in the middle of a run: after the restart the page
// still knows when the last run finished and that the last one never did.
TEST_F(BackupPresenterTest, ARunThatNeverEndedIsReportedAfterARestartBesideTheLastFinishedOne) {
  TwoPhotos();
  const int64_t before = UnixSeconds(std::chrono::system_clock::now());
  ASSERT_TRUE(Run(false).ok());
  const int64_t finished = presenter_->View().LastBackupAt;
  EXPECT_GE(finished, before);
  EXPECT_LE(finished, UnixSeconds(std::chrono::system_clock::now()));
  EXPECT_FALSE(presenter_->View().LastRunInterrupted);

  // A second run stops inside its upload; the program "restarts" meanwhile.
  BackupPresenterDeps gated = Deps();
  auto sync = std::make_shared<GatedMediaSync>(gated.mediaSync);
  std::promise<void> open;
  sync->gate = open.get_future().share();
  gated.mediaSync = sync;
  BackupPresenter running(gated);
  std::future<Result<BackupRunOutcome>> run =
      std::async(std::launch::async, [&running] { return running.RunBackup(Context::Background(), "1.2.3", false); });
  sync->entered.get_future().wait();
  running.Refresh(ctx());
  EXPECT_FALSE(running.View().LastRunInterrupted) << "its own run is under way, not interrupted";
  BackupPresenter restarted(Deps());
  restarted.Refresh(ctx());
  EXPECT_EQ(restarted.View().LastBackupAt, finished);
  EXPECT_TRUE(restarted.View().LastRunInterrupted);

  // A run that ends, also with a failure, leaves no mark behind.
  drive_server_.Fault("multipart", CannedReply(403, "quota"));
  AddPhoto("c.jpg", 3);
  Scan();
  open.set_value();
  ASSERT_FALSE(run.get().ok());
  BackupPresenter after_failure(Deps());
  after_failure.Refresh(ctx());
  EXPECT_FALSE(after_failure.View().LastRunInterrupted);
  EXPECT_EQ(after_failure.View().LastBackupAt, finished);
  // A run that starts clears the notice; one that completes moves the time.
  restarted.OnChanged([&restarted] {
    if (restarted.View().State == BackupStateRunning) EXPECT_FALSE(restarted.View().LastRunInterrupted);
  });
  ASSERT_TRUE(restarted.RunBackup(ctx(), "1.2.3", false).ok());
  EXPECT_FALSE(restarted.View().LastRunInterrupted);
  EXPECT_GE(restarted.View().LastBackupAt, finished);
}

TEST_F(BackupPresenterTest, OneRunAtATimeAndCancellingAWaitingRunEndsIt) {
  TwoPhotos();
  presenter_->Refresh(ctx());
  // A restore or re-keying holds the backup operation lock.
  Result<adapters::UnlockFunc> held = operation_->Lock(ctx());
  ASSERT_TRUE(held.ok());
  std::future<Result<BackupRunOutcome>> waiting = std::async(std::launch::async, [this] { return Run(false); });
  for (int i = 0; i < 500 && presenter_->View().State != BackupStateRunning; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(presenter_->View().State, BackupStateRunning);

  const size_t changes = Seen().size();
  Result<BackupRunOutcome> second = Run(true);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(errors::Is(second.error(), ErrBackupAlreadyRunning));
  EXPECT_EQ(Seen().size(), changes);  // the view was not touched
  EXPECT_FALSE(presenter_->View().AutoBackupRunning);

  presenter_->CancelBackup();
  Result<BackupRunOutcome> cancelled = waiting.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(errors::Is(cancelled.error(), context_errors::ErrCanceled)) << cancelled.error().Message();
  EXPECT_EQ(presenter_->View().State, BackupStateReady);
  EXPECT_TRUE(presenter_->View().Error.empty());
  EXPECT_TRUE(DriveObjects().empty());
  (*held)();

  // The lock free again, the next run goes through.
  Result<BackupRunOutcome> next = Run(false);
  ASSERT_TRUE(next.ok()) << next.error().Message();
}

TEST_F(BackupPresenterTest, RunsThatCannotStartLeaveTheViewAlone) {
  TwoPhotos();
  presenter_->Refresh(ctx());
  BackupPresenterDeps no_sync = Deps();
  no_sync.mediaSync = nullptr;
  BackupPresenterDeps no_keys = Deps();
  no_keys.access.Keys = nullptr;
  const struct {
    const char* name;
    BackupPresenterDeps deps;
    bool disconnect;
    bool automatic;
    Error want;
  } cases[] = {
      {"no media sync", no_sync, false, false, ErrBackupUseCasesMissing},
      {"no key reader", no_keys, false, true, ErrBackupUseCasesMissing},
      {"automatic without a provider", Deps(), true, true, consts::ErrBackupNotConnected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.disconnect) {
      ASSERT_FALSE(presenter_->Disconnect(ctx()));
      ASSERT_FALSE(presenter_->DisconnectDropbox(ctx()));
    }
    BackupPresenter p(c.deps);
    int changes = 0;
    p.OnChanged([&changes] { ++changes; });
    Result<BackupRunOutcome> r = p.RunBackup(ctx(), "1.2.3", c.automatic);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(errors::Is(r.error(), c.want)) << r.error().Message();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(p.View().State, BackupStateNoProvider);
  }
  EXPECT_TRUE(DriveObjects().empty());
}

TEST_F(BackupPresenterTest, ConnectionsAndTheSnapshotShownAcrossRefreshes) {
  TwoPhotos();
  presenter_->Refresh(ctx());
  ASSERT_TRUE(Run(false).ok());
  const BackupSnapshotStats shown = *presenter_->View().LastSnapshot;

  // A snapshot that cannot be opened here (no keys) shows its number and
  // stored size only.
  BackupPresenterDeps keyless = Deps();
  keyless.access.Keys = nullptr;
  BackupPresenter listing_only(keyless);
  listing_only.Refresh(ctx());
  ASSERT_TRUE(listing_only.View().LastSnapshot.has_value());
  const BackupSnapshotStats listed = *listing_only.View().LastSnapshot;
  EXPECT_EQ(listed.Sequence, 1);
  EXPECT_EQ(listed.FormattedDate, "#1");
  EXPECT_TRUE(listed.MediaStat.empty());
  EXPECT_EQ(shown.MarkupStat.substr(shown.MarkupStat.rfind(" (") + 2), listed.MarkupStat + ")");

  // A listing that fails keeps the snapshot shown.
  drive_server_.Fault("search", CannedReply(500, "backend error"), testing::kInstantRetryAttempts);
  presenter_->Refresh(ctx());
  ASSERT_TRUE(presenter_->View().LastSnapshot.has_value());
  EXPECT_EQ(*presenter_->View().LastSnapshot, shown);

  // An e-mail the connection cannot give is asked of the provider and
  // kept in the connection.
  drive_oauth_->email.clear();
  drive_oauth_->email_error = errors::New("no email stored");
  presenter_->Refresh(ctx());
  EXPECT_EQ(presenter_->View().AccountEmail, "family@gmail.test");
  EXPECT_TRUE(presenter_->View().Connected);
  EXPECT_EQ(drive_oauth_->email, "family@gmail.test");
  // Neither answering: still connected, without an address, and logged.
  drive_server_.Fault("about", CannedReply(500, "x"), testing::kInstantRetryAttempts);
  presenter_->Refresh(ctx());
  EXPECT_TRUE(presenter_->View().Connected);
  EXPECT_TRUE(presenter_->View().AccountEmail.empty());
  EXPECT_TRUE(log_.Find("backup presenter: get email").has_value());
  drive_oauth_->email_error = {};

  // Disconnecting: a failure changes nothing; Google Drive alone keeps the
  // state while Dropbox stays; the last provider makes it "no provider".
  drive_oauth_->disconnect_error = errors::New("keyring locked");
  EXPECT_FALSE(presenter_->Disconnect(ctx()).Message().empty());
  EXPECT_TRUE(presenter_->View().Connected);
  drive_oauth_->disconnect_error = {};
  ASSERT_FALSE(presenter_->Disconnect(ctx()));
  BackupView v = presenter_->View();
  EXPECT_FALSE(v.Connected);
  EXPECT_TRUE(v.AccountEmail.empty());
  EXPECT_EQ(v.State, BackupStateDone);
  EXPECT_TRUE(presenter_->HasConnectedProvider());
  ASSERT_FALSE(presenter_->DisconnectDropbox(ctx()));
  EXPECT_EQ(presenter_->View().State, BackupStateNoProvider);
  EXPECT_FALSE(presenter_->HasConnectedProvider());
  presenter_->CancelBackup();  // nothing running and nothing connected: stays "no provider"
  EXPECT_EQ(presenter_->View().State, BackupStateNoProvider);

  // Refresh with nothing connected clears the snapshot too.
  presenter_->Refresh(ctx());
  EXPECT_FALSE(presenter_->View().LastSnapshot.has_value());

  BackupPresenterDeps bare;
  BackupPresenter unconfigured(bare);
  EXPECT_TRUE(errors::Is(unconfigured.Connect(ctx()).error(), ErrNoGoogleOAuth));
  EXPECT_TRUE(errors::Is(unconfigured.ConnectDropbox(ctx()).error(), ErrNoDropboxOAuth));
  EXPECT_FALSE(unconfigured.Disconnect(ctx()));
}

// A backup made with another Google client is invisible to the one in use:
// the page says so, nothing is made at Drive, and disconnecting Google
// Drive leaves that backup behind for a new one.
TEST_F(BackupPresenterTest, AnotherGoogleClientIsShownUntilGoogleDriveIsDisconnected) {
  std::shared_ptr<repositories::IAppStateRepository> state = c().BuildAppStateRepository();
  ASSERT_FALSE(state->Set(ctx(), usecases::kGoogleDriveBackupClientKey, "client-A.apps.googleusercontent.com"));
  adapters::DriveClientRecord record;
  record.Current = [] { return std::string("client-B.apps.googleusercontent.com"); };
  record.Recorded = [state](const Context& ctx) -> Result<std::string> {
    HV_ASSIGN_OR_RETURN(repositories::AppStateValue v, state->Get(ctx, usecases::kGoogleDriveBackupClientKey));
    return v.value;
  };
  record.Record = [state](const Context& ctx, const std::string& id) {
    return state->Set(ctx, usecases::kGoogleDriveBackupClientKey, id);
  };
  auto guarded = adapters::NewGoogleDriveStorageAdapter(
      drive_oauth_, adapters::HTTPAdapter(adapters::NewCurlHttpClient(adapters::http_settings::Storage())),
      drive_server_.URL(), testing::InstantRetry(), record);
  BackupPresenterDeps deps = Deps();
  deps.storage = guarded;
  deps.access.Multi = adapters::NewMultiBackupStorageAdapter({guarded});
  BackupPresenter presenter(deps);
  presenter.Refresh(ctx());
  EXPECT_EQ(presenter.View().GoogleClientBefore, "client-A.apps.googleusercontent.com");
  EXPECT_EQ(drive_server_.Find("Hollvane Backup"), "");

  ASSERT_FALSE(presenter.Disconnect(ctx()));
  EXPECT_EQ(presenter.View().GoogleClientBefore, "");
  Result<repositories::AppStateValue> left = state->Get(ctx(), usecases::kGoogleDriveBackupClientKey);
  ASSERT_TRUE(left.ok());
  EXPECT_FALSE(left->found);
}

}  // namespace
}  // namespace hollvane::features::cloud_backup
