// The presenter's catalog and selected-file restores over a real backup at
// both fake providers, restored into real folders.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "services/desktop/features/cloud_backup/model/backup_presenter.h"
#include "services/desktop/features/cloud_backup/model/backup_restore_rig_for_test.h"

namespace hollvane::features::cloud_backup {
namespace {

namespace fs = std::filesystem;
using restoretest::PresenterRestoreRig;

// These tests drive the presenter through its public calls: PrepareCatalog builds and keeps a
// catalog, RestoreFiles takes ids from it, and ResetCatalog or CancelBackup cuts in. They check
// results in the returned errors and stats and in the files under dest_. A restore needs a kept
// catalog and no other run in progress, so most tests prepare first and then disturb one of those
// conditions. Fakes from the rig, such as catalog_uc_ and keys_read_, record what the presenter
// passed on or change what it gets back.
class PresenterRestoreTest : public PresenterRestoreRig {
 protected:
  models::BackupRestoreCatalog Prepared(const fs::path& dest) {
    Result<models::BackupRestoreCatalog> catalog = presenter_->PrepareCatalog(ctx(), dest.string());
    // EXPECT lets the test go on after a failed preparation, and the caller then gets an empty
    // catalog. Tests that depend on its contents therefore assert the number of files or ids
    // themselves.
    EXPECT_TRUE(catalog.ok()) << catalog.error().Message();
    return catalog.ok() ? *catalog : models::BackupRestoreCatalog{};
  }
};

TEST_F(PresenterRestoreTest, ANewDestinationReusesTheSnapshotsReadAndAResetReadsThemAgain) {
  models::BackupRestoreCatalog first = Prepared({});
  ASSERT_EQ(first.Files.size(), 3u);
  // No catalog was kept before this call, so the presenter had no sources to hand over.
  EXPECT_FALSE(catalog_uc_->last_had_sources);

  // Without the stored snapshots, only the handed-back copies can answer.
  DropStoredManifests();
  models::BackupRestoreCatalog second = Prepared(dest_);
  // PrepareCatalog moves the Sources out of the catalog it kept and puts them in the next request,
  // so a change of destination works even with the stored manifests gone.
  EXPECT_TRUE(catalog_uc_->last_had_sources);
  ASSERT_EQ(second.Files.size(), 3u);
  EXPECT_EQ(second.Destination.Path, dest_.string());
  for (const models::BackupRestoreFile& f : second.Files) EXPECT_FALSE(f.TargetRel.empty()) << f.RelPath;

  // The reset drops the kept catalog together with its Sources. The next preparation has to go
  // back to the store, where the manifests are now missing.
  presenter_->ResetCatalog();
  Result<models::BackupRestoreCatalog> again = presenter_->PrepareCatalog(ctx(), dest_.string());
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(errors::Is(again.error(), consts::ErrBackupManifestNotFound)) << again.error().Message();
  EXPECT_FALSE(catalog_uc_->last_had_sources);
}

TEST_F(PresenterRestoreTest, AFailedPreparationKeepsNoCatalogForARestore) {
  // The ids come from a good preparation, so the refusal further down is due to the lost catalog
  // and not to bad ids.
  const std::vector<std::string> ids = SelectedIDs(Prepared(dest_));
  // The destination's parent is a file: no folder can be made there.
  tmp_.Write("blocked", "x");
  // PrepareCatalog clears the kept catalog before it starts the work. A failure therefore does not
  // bring back the earlier catalog for dest_, which would let a restore write to a folder the user
  // had moved away from.
  Result<models::BackupRestoreCatalog> bad = presenter_->PrepareCatalog(ctx(), (tmp_.path() / "blocked/in").string());
  ASSERT_FALSE(bad.ok());
  usecases::BackupRestoreOutcome out = presenter_->RestoreFiles(ctx(), ids, {});
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrBackupSelectionChanged)) << out.Err.Message();
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(PresenterRestoreTest, APreparationOvertakenByAResetIsCancelledAndNotKept) {
  // The hook can call back into the presenter because mu_ is not held while the catalog use case
  // runs. If the preparation took generation n, the reset raises the counter to n + 1, and the
  // comparison at the end turns the finished catalog into ErrCanceled.
  catalog_uc_->before = [this] { presenter_->ResetCatalog(); };
  Result<models::BackupRestoreCatalog> overtaken = presenter_->PrepareCatalog(ctx(), dest_.string());
  ASSERT_FALSE(overtaken.ok());
  EXPECT_TRUE(errors::Is(overtaken.error(), context_errors::ErrCanceled)) << overtaken.error().Message();

  usecases::BackupRestoreOutcome out = presenter_->RestoreFiles(ctx(), {"anything"}, {});
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrBackupSelectionChanged)) << out.Err.Message();
  EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(PresenterRestoreTest, ARestoreWorksOnThePresentersCopyAndBringsTheFilesBack) {
  models::BackupRestoreCatalog catalog = Prepared(dest_);
  const std::vector<std::string> ids = SelectedIDs(catalog);
  ASSERT_EQ(ids.size(), 3u);
  // The screen's copy is the screen's: changing it changes nothing here.
  catalog.Files.clear();
  catalog.Sources.clear();

  std::vector<models::BackupProgress> seen;
  usecases::BackupRestoreOutcome out =
      presenter_->RestoreFiles(ctx(), ids, [&](const models::BackupProgress& p) { seen.push_back(p); });
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.CompletedFiles(), 3);
  EXPECT_EQ(out.Stats.DownloadedFiles, 3);
  for (const char* rel : {"a.jpg", "2024/b.jpg", "2024/x/c.jpg"})
    EXPECT_EQ(usecases::backuptest::RestoreFileBytes(dest_ / "Pictures" / rel), Original(rel)) << rel;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().SuccessfulFiles, 3);
  EXPECT_EQ(seen.back().TotalFiles, 3);

  // The run is over: a backup may start again.
  Result<BackupRunOutcome> run = presenter_->RunBackup(ctx(), "1.0.0", false);
  // RestoreFiles clears cancelFunc_ before it returns, so the finished restore no longer counts as
  // a running operation.
  EXPECT_TRUE(run.ok()) << run.error().Message();
}

TEST_F(PresenterRestoreTest, RestoresThatCannotStartAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Error want;
  };
  const Case cases[] = {
      {"no catalog prepared", [] {}, consts::ErrBackupSelectionChanged},
      {"the catalog was reset",
       [&] {
         Prepared(dest_);
         presenter_->ResetCatalog();
       },
       consts::ErrBackupSelectionChanged},
      {"the unlocked keys are another account's",
       [&] {
         Prepared(dest_);
         // The switch comes after the preparation, so the kept catalog still carries the first
         // account. RestoreSelection then reads the keys afresh and finds that the two account ids
         // differ.
         keys_read_->other_account = kAccount + 1;
       },
       consts::ErrKeyWrapsMismatch},
  };
  for (const Case& tc : cases) {
    // The cases share one presenter and one key fake, so both are put back first; otherwise a
    // catalog or account left by one case would decide the next.
    presenter_->ResetCatalog();
    keys_read_->other_account = 0;
    tc.arrange();
    usecases::BackupRestoreOutcome out = presenter_->RestoreFiles(ctx(), {"any"}, {});
    EXPECT_TRUE(errors::Is(out.Err, tc.want)) << tc.name << ": " << out.Err.Message();
    EXPECT_TRUE(out.Stats.Files.empty()) << tc.name;
    EXPECT_FALSE(fs::exists(dest_)) << tc.name;
  }
}

TEST_F(PresenterRestoreTest, PreparationsThatCannotStartSayWhy) {
  struct Case {
    const char* name;
    std::function<BackupPresenterDeps()> deps;
    Error want;
  };
  const Case cases[] = {
      {"no catalog use case",
       [&] {
         BackupPresenterDeps d = Deps();
         d.access.Catalog = nullptr;
         return d;
       },
       ErrBackupCatalogMissing},
      {"no key read",
       [&] {
         BackupPresenterDeps d = Deps();
         d.access.Keys = nullptr;
         return d;
       },
       ErrBackupCatalogMissing},
      {"no trusted sequence store",
       [&] {
         BackupPresenterDeps d = Deps();
         d.access.State = nullptr;
         return d;
       },
       ErrBackupStateMissing},
  };
  for (const Case& tc : cases) {
    BackupPresenter p(tc.deps());
    Result<models::BackupRestoreCatalog> got = p.PrepareCatalog(ctx(), dest_.string());
    ASSERT_FALSE(got.ok()) << tc.name;
    EXPECT_TRUE(errors::Is(got.error(), tc.want)) << tc.name << ": " << got.error().Message();
  }
  // A missing restore use case does not stop a preparation. RestoreFiles checks for it before it
  // looks at the catalog or the ids, so the made-up id plays no part in the error.
  BackupPresenterDeps no_restore = Deps();
  no_restore.restore = nullptr;
  BackupPresenter p(no_restore);
  ASSERT_TRUE(p.PrepareCatalog(ctx(), dest_.string()).ok());
  EXPECT_TRUE(errors::Is(p.RestoreFiles(ctx(), {"x"}, {}).Err, ErrBackupRestoreMissing));

  DisconnectProviders();
  Result<models::BackupRestoreCatalog> unconnected = presenter_->PrepareCatalog(ctx(), dest_.string());
  ASSERT_FALSE(unconnected.ok());
  EXPECT_TRUE(errors::Is(unconnected.error(), consts::ErrBackupNotConnected)) << unconnected.error().Message();
}

TEST_F(PresenterRestoreTest, APreparationWaitsForTheBackupOperationLockUntilItsContextEnds) {
  Result<adapters::UnlockFunc> held = operation_->Lock(ctx());
  ASSERT_TRUE(held.ok());
  auto [waiting, cancel] = ctx().WithCancel();
  // PrepareCatalog takes the operation lock before it calls the catalog use case, so reaching this
  // hook would mean the lock was passed while the test held it.
  catalog_uc_->before = [] { ADD_FAILURE() << "the catalog was read under another operation"; };
  // The context is copied into the lambda by name because C++17 does not let a lambda capture a
  // structured binding directly.
  std::future<Result<models::BackupRestoreCatalog>> prepared =
      std::async(std::launch::async, [&, w = waiting] { return presenter_->PrepareCatalog(w, dest_.string()); });
  // The cancel may come before or after the thread reaches the lock. Both orders must end in
  // ErrCanceled, since the lock is released only after the result is in.
  cancel();
  Result<models::BackupRestoreCatalog> got = prepared.get();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), context_errors::ErrCanceled)) << got.error().Message();
  (*held)();
}

// A backup that waits for the operation lock is a running backup: a
// restore asked meanwhile is refused, and a restore under way refuses a
// backup in turn.
TEST_F(PresenterRestoreTest, ABackupAndARestoreNeverRunTogether) {
  const std::vector<std::string> ids = SelectedIDs(Prepared(dest_));

  WaitingBackup backup;
  // A fatal assertion inside the helper would only leave the helper, so this wrapper stops the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(StartWaitingBackup(backup));
  // The catalog is still kept here, so the refusal comes from the cancelFunc_ check alone.
  usecases::BackupRestoreOutcome refused = presenter_->RestoreFiles(ctx(), ids, {});
  EXPECT_TRUE(errors::Is(refused.Err, consts::ErrBackupSelectionChanged)) << refused.Err.Message();
  presenter_->CancelBackup();
  Result<BackupRunOutcome> cancelled = backup.run.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(errors::Is(cancelled.error(), context_errors::ErrCanceled)) << cancelled.error().Message();
  // The lock is let go only after the cancelled backup has ended. The restore below needs the same
  // lock and would otherwise wait for it.
  backup.release();
  EXPECT_FALSE(fs::exists(dest_));

  Error backup_during_restore;
  usecases::BackupRestoreOutcome out = presenter_->RestoreFiles(ctx(), ids, [&](const models::BackupProgress& p) {
    // Waiting for a processed file makes sure the restore is well under way when the backup is
    // tried. Only the first refusal is kept.
    if (p.ProcessedFiles == 0) return;
    Result<BackupRunOutcome> r = presenter_->RunBackup(ctx(), "1.0.0", false);
    if (!r.ok() && !backup_during_restore) backup_during_restore = r.error();
  });
  EXPECT_FALSE(out.Err) << out.Err.Message();
  EXPECT_TRUE(errors::Is(backup_during_restore, ErrBackupAlreadyRunning)) << backup_during_restore.Message();
}

using PresenterRestoreOneAtATime = restoretest::OneAtATime<PresenterRestoreTest>;

TEST_F(PresenterRestoreOneAtATime, CancellingARestoreKeepsTheFilesAlreadySaved) {
  const std::vector<std::string> ids = SelectedIDs(Prepared(dest_));
  ASSERT_EQ(ids.size(), 3u);
  usecases::BackupRestoreOutcome out = presenter_->RestoreFiles(ctx(), ids, [&](const models::BackupProgress& p) {
    // CancelBackup also stops restores, because RestoreFiles stores its own cancel function in
    // cancelFunc_.
    if (p.SuccessfulFiles == 1) presenter_->CancelBackup();
  });
  ASSERT_TRUE(errors::Is(out.Err, context_errors::ErrCanceled)) << out.Err.Message();
  // The exact count relies on files being restored one at a time; with several in flight, others
  // could finish before the cancel took hold.
  ASSERT_EQ(out.Stats.CompletedFiles(), 1);
  EXPECT_TRUE(fs::exists(out.Stats.Files[0].Path));

  // The cancel belonged to that restore only: the next one runs through.
  usecases::BackupRestoreOutcome rest = presenter_->RestoreFiles(ctx(), {ids.begin() + 1, ids.end()}, {});
  EXPECT_FALSE(rest.Err) << rest.Err.Message();
  // The cancelled run left the catalog in place, so the remaining 3 - 1 = 2 ids can be restored
  // without a new preparation.
  EXPECT_EQ(rest.Stats.CompletedFiles(), 2);
}

}  // namespace
}  // namespace hollvane::features::cloud_backup
