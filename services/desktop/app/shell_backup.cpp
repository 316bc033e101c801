// The shell's cloud backup parts: the backup presenter, the settings
// section on the account panel's backup sub-page, and the automatic
// schedule, with the manual backup's result as a notification.
#include <cstdlib>
#include <filesystem>

#include "core/build_stamp.h"
#include "services/desktop/app/shell.h"
#include "services/desktop/features/add_album/folder_chooser.h"
#include "services/desktop/features/cloud_backup/model/backup_keys_confirm.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::app {
namespace {

using features::cloud_backup::AutoBackupSchedule;

// An unset HOME makes getenv return null, and building a std::string from null is undefined, so an
// empty string stands for "no home folder". Both callers handle it: RestoreFolderIn gives up, and
// the folder chooser is handed the empty start.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::string() : std::string(home);
}

// "Hollvane Restored" in the Pictures folder, else in the home folder: the
// first that lies apart from every album, so that what is restored there
// is never taken for photos of an album. Empty without a home folder, or
// when both lie in an album (the user then chooses).
std::string RestoreFolderIn(adapters::IFsAdapter* fs, repositories::IAlbumRepository* albums) {
  const std::string home = HomeFolder();
  // Joined to an empty home, the names below would become relative paths such as "Pictures",
  // resolved against the process's working directory.
  if (home.empty()) return {};
  const std::string name = ui::Tr("restore_browser_default_folder");
  std::vector<std::string> candidates;
  // The order is the preference. With HOME at /home/ann, the list is the folder inside the
  // normalized /home/ann/Pictures, then the one inside the normalized /home/ann. A path that
  // Normalize gives no value for adds no candidate.
  if (fs != nullptr) {
    if (std::optional<std::string> pictures = fs->Normalize((std::filesystem::path(home) / "Pictures").string()))
      candidates.push_back((std::filesystem::path(*pictures) / name).string());
    if (std::optional<std::string> normal = fs->Normalize(home))
      candidates.push_back((std::filesystem::path(*normal) / name).string());
  }
  // Added without normalizing, so there is a candidate even when fs is null or both Normalize
  // calls gave nothing. It may repeat the entry before it.
  candidates.push_back((std::filesystem::path(home) / name).string());
  std::vector<models::AlbumInfo> known;
  if (albums != nullptr) {
    // Unread, the catalog's own check still refuses a folder in an album.
    if (Result<std::vector<models::AlbumInfo>> all = albums->All(Context::Background()); all.ok()) known = *all;
  }
  return features::cloud_backup::RestoreFolderApartFrom(candidates, known);
}

}  // namespace

// Copies the backup handles out of deps, which stays intact because MakeBackup goes on reading it
// afterwards. The account presenter is taken by value, so it can be moved into the key
// confirmation.
features::cloud_backup::BackupPresenterDeps BackupPresenterDepsFor(
    const Deps& deps, std::shared_ptr<entities::account::AccountPresenter> account) {
  features::cloud_backup::BackupPresenterDeps d;
  d.access.Operation = deps.BackupOperation;
  d.access.Keys = deps.BackupKeys;
  d.access.Manifest = deps.BackupManifest;
  d.access.GoogleOAuth = deps.BackupGoogleOAuth;
  d.access.Dropbox = deps.BackupDropboxStorage;
  d.access.DropboxOAuth = deps.BackupDropboxOAuth;
  d.access.Multi = deps.BackupMultiStorage;
  d.access.State = deps.State;
  d.access.Catalog = deps.BackupCatalog;
  d.storage = deps.BackupStorage;
  d.mediaSync = deps.BackupMediaSync;
  d.snapshotCreate = deps.BackupSnapshot;
  d.unchanged = deps.BackupUnchanged;
  d.log = deps.Log;
  d.restore = deps.BackupRestore;
  d.preview = deps.BackupRestorePreview;
  // A fresh account read, never the view of an earlier one: a key change on
  // another computer since then re-sealed this account's own snapshots.
  d.confirmKeys = features::cloud_backup::ConfirmKeysWith(std::move(account));
  return d;
}

// Needs account_ to exist already, and has to run before WireBackup, which does nothing without
// backup_. With no backup storage it returns early and leaves the presenter, the settings section
// and the schedule unset; the other backup methods test for that before doing anything.
void Shell::MakeBackup(const Deps& deps, lib::OneShotTimer timer, std::shared_ptr<std::string> restore_folder) {
  if (!deps.BackupStorage) return;
  features::cloud_backup::BackupPresenterDeps d = BackupPresenterDepsFor(deps, account_->PresenterPtr());
  backup_presenter_ = std::make_shared<features::cloud_backup::BackupPresenter>(std::move(d));
  backup_ = std::make_unique<features::cloud_backup::BackupSetting>(window_, backup_presenter_, deps.PolicyRefresh);
  // Copied at this point, so a poster assigned to the shell later does not reach the settings
  // section.
  if (post_to_ui_) backup_->PostToUi = post_to_ui_;
  // Worked out anew at each call, so albums added since start-up count. The lambda holds its own
  // handles because deps is only a reference.
  backup_->DefaultRestoreFolder = [fs = deps.Fs, albums = deps.Albums] { return RestoreFolderIn(fs.get(), albums.get()); };
  if (restore_folder) backup_->KeptRestoreFolder = std::move(restore_folder);
  // Each chooser is kept until the next one: its dialog draws through it
  // while it waits for the user.
  backup_->ChooseFolder = [fs = deps.Fs, window = window_,
                           kept = std::make_shared<std::shared_ptr<features::add_album::FolderChooser>>()](
                              const std::string& start, features::cloud_backup::RestoreFolderChosen done) {
    *kept = features::add_album::NewFolderChooser(fs, window, start.empty() ? HomeFolder() : start);
    (*kept)->Open(ui::Tr("restore_browser_choose_folder"), 800, 560, std::move(done));
  };

  features::cloud_backup::AutoBackupSettings s;
  // Passes true where RunManualBackup passes false. Only an error is handed back to the schedule;
  // the outcome of a successful run is dropped, so no notification comes from here.
  s.run = [presenter = backup_presenter_](const Context& ctx) -> Error {
    Result<features::cloud_backup::BackupRunOutcome> r = presenter->RunBackup(ctx, std::string(core::Version), true);
    return r.ok() ? Error() : r.error();
  };
  // Called from the schedule's timers: reads only thread-safe views.
  s.canRun = [presenter = backup_presenter_, account = account_->PresenterPtr()] {
    return account->View().Reachable() && presenter->HasConnectedProvider();
  };
  s.afterFunc = std::move(timer);
  s.log = deps.Log;
  auto_backup_ = std::make_shared<AutoBackupSchedule>(std::move(s));
  // The schedule's run and canRun hold the presenter, and the presenter holds this callback. A
  // strong pointer here would close that cycle and neither would be freed.
  backup_presenter_->OnChanged([weak = std::weak_ptr<AutoBackupSchedule>(auto_backup_)] {
    if (auto schedule = weak.lock()) schedule->NotifyEligibilityChanged();
  });
}

// Call after MakeBackup and once the toolbar and account panel exist: their raw pointers are
// captured now, so neither may be replaced while backup_ can still call back.
void Shell::WireBackup() {
  if (!backup_) return;
  widgets::Toolbar* toolbar = toolbar_.get();
  widgets::account_panel::Panel* panel = account_panel_.get();
  backup_->OnChanged = [panel] { panel->Refresh(); };
  backup_->OnToast = [toolbar](const std::string& text) { toolbar->Notify(text); };
  backup_->OnToastLevel = [toolbar](ui::ToastLevel level, const std::string& text) { toolbar->NotifyLevel(level, text); };
  backup_->OnRunBackup = [this] { RunManualBackup(std::nullopt); };
  backup_->OnReplaceOtherBackup = [this](const features::cloud_backup::OtherAccountBackup& confirmed) {
    RunManualBackup(confirmed);
  };
  backup_->OnRestored = [this](const models::BackupRestoreStats& stats) {
    albums_->PeopleChanged();
    if (people_) people_->Enter();
    // Keeps only files that were restored without an error and have a path. Of three results, one
    // failed and one without a path, a single path reaches FilesReturned.
    std::vector<std::string> written;
    for (const models::BackupRestoreFileResult& file : stats.Files)
      if (!file.Err && !file.Path.empty()) written.push_back(file.Path);
    albums_->FilesReturned(written);
  };
}

// Starts the backup in the background and returns at once; the result comes back as a toast
// through report. A value in replace_other selects ReplaceOtherBackup, and nullopt an ordinary
// run.
void Shell::RunManualBackup(std::optional<features::cloud_backup::OtherAccountBackup> replace_other) {
  if (stopped_ || !backup_presenter_) return;
  auto report = [this, alive = std::weak_ptr<int>(backup_alive_)](ui::ToastLevel level, std::string text) {
    auto show = [this, alive, level, text = std::move(text)] {
      // The toast may come up after the shell is gone, so the weak pointer is tested before any
      // member is read. Once it has expired or the shell has stopped, the text is dropped.
      if (alive.lock() && !stopped_) toolbar_->NotifyLevel(level, text);
    };
    if (post_to_ui_) {
      post_to_ui_(std::move(show));
    } else {
      (void)ui::RunOnUiThread(std::move(show));
    }
  };
  // The presenter is held strongly so that it lasts through the run, the schedule only weakly, so
  // a long backup does not keep it alive.
  lib::StartInBackground([presenter = backup_presenter_, schedule = std::weak_ptr<AutoBackupSchedule>(auto_backup_),
                          report, replace_other = std::move(replace_other)] {
    const std::string version(core::Version);
    Result<features::cloud_backup::BackupRunOutcome> r =
        replace_other ? presenter->ReplaceOtherBackup(Context::Background(), version, *replace_other)
                      : presenter->RunBackup(Context::Background(), version, false);
    if (!r.ok()) {
      report(ui::ToastLevel::Error, features::cloud_backup::ExplainFailure(r.error()));
      return;
    }
    // Reached only on success: a failed run has returned above and leaves the schedule's dirty
    // mark alone. A run that ends in a warning still counts as clean.
    if (auto s = schedule.lock()) s->MarkClean();
    const features::cloud_backup::BackupNotice notice = features::cloud_backup::BackupRunNotice(*r);
    report(notice.Level == features::cloud_backup::BackupNoticeLevel::kWarning ? ui::ToastLevel::Warning
                                                                              : ui::ToastLevel::Success,
           notice.Text);
  });
}

void Shell::BackupRescanned() {
  if (!backup_presenter_) return;
  lib::StartInBackground([presenter = backup_presenter_] { presenter->Refresh(Context::Background()); });
  // Needs no null check, since MakeBackup creates the schedule together with the presenter tested
  // above.
  auto_backup_->Start();
  auto_backup_->MarkDirty();
}

void Shell::BackupShown() {
  if (stopped_ || !backup_presenter_) return;
  if (backup_) backup_->Shown();
  lib::StartInBackground([presenter = backup_presenter_] { presenter->Refresh(Context::Background()); });
}

void Shell::BackupAccountChanged(const entities::account::AccountView& view) {
  if (!backup_presenter_) return;
  const bool signed_in = view.Account.Status.SignedIn;
  // Refreshes only when the id, handle or sign-in state differs from the last one seen. Signing
  // out under the same id and handle is therefore enough to trigger it.
  if (view.ID() != backup_account_id_ || view.Handle() != backup_account_handle_ ||
      signed_in != backup_account_signed_in_) {
    backup_account_id_ = view.ID();
    backup_account_handle_ = view.Handle();
    backup_account_signed_in_ = signed_in;
    lib::StartInBackground([presenter = backup_presenter_] { presenter->Refresh(Context::Background()); });
  }
  // Sent even when those three are unchanged, because canRun also depends on whether the account
  // is reachable.
  auto_backup_->NotifyEligibilityChanged();
}

void Shell::StopBackup() {
  if (!backup_presenter_) return;
  // No timer and no run may hold the exit or outlive the library.
  auto_backup_->Stop();
  backup_->Stop();
  backup_->Modal().Hide();
  // Comes after the schedule has been stopped, and cancels only a run the view reports as under
  // way.
  if (backup_presenter_->View().State == features::cloud_backup::BackupStateRunning) backup_presenter_->CancelBackup();
}

}  // namespace hollvane::app
