// BackupSetting: the cloud backup section of the account panel's backup
// sub-page. Three blocks: the automatic-backup strip, the storage card with
// one row per provider (connect, connecting, disconnect) and the manual
// backup card (run, restore, or the running backup's progress). It owns the
// two OAuth connect flows, their toasts, the section's one modal (which the
// restore browser fills) and ExplainFailure.
//
// Everything shown comes from the presenter's view, read afresh by every
// Content; the section only remembers what the presenter does not know: a
// connect flow waiting for the browser, a running restore, the modal.
//
// Threading: UI thread only, except the connect waiters, background tasks
// that wait for the browser's answer and post their outcome through
// PostToUi. OnChanged is always called on the UI thread (presenter changes
// made on other tasks are posted there first). Stop (and the destructor)
// ends the waiting flows, so no waiter outlives the section for long; a
// result posted after the section is gone is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/account/client_policy_use_cases.h"
#include "services/desktop/features/cloud_backup/model/backup_presenter.h"
#include "services/desktop/features/cloud_backup/restore_browser.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/toast.h"

namespace hollvane::features::cloud_backup {

// The translated message for a backup or restore failure; unknown failures,
// a cancellation among them, get the general one.
std::string ExplainFailure(const Error& err);

// The storage that holds `other` ("Google Drive", "Google Drive and
// Dropbox", or the connected storage when unknown) and the sentences that
// name it: where it is and when its last snapshot was saved.
std::string OtherBackupStorage(const OtherAccountBackup& other);
std::string OtherBackupSummary(const OtherAccountBackup& other);
// What a replacement of `other` deletes: one line a provider, with how many
// of that backup's snapshots it holds; empty when its files are not known.
std::string OtherBackupDeletions(const OtherAccountBackup& other);

// What the section shows for one view, before drawing: tests read it, the
// drawing follows it.
struct BackupStripLook {
  std::string Title;   // with its mark: "● " or "○ "
  ui::Rgba TitleColor;
  std::string Detail;
  ui::Rgba DetailColor;
  ui::Rgba Fill, Border;
};

enum class ProviderAction { kConnect, kConnecting, kDisconnect };

struct ProviderRowLook {
  std::string Name;
  std::string Status;  // the e-mail, "Connected", or the description
  ProviderAction Action = ProviderAction::kConnect;
};

struct StepLine {
  std::string Text;  // "✓ ", "● " or "○ " and the label
  ui::Rgba Color;
};

// While a backup runs the card keeps to the two buttons' place (the bar
// where the run button stood, Cancel where the restore button stood), so
// the page is never taller than the panel's smallest size; a manual run's
// strip tells what the run does now.
struct ManualCardLook {
  bool Progress = false;     // a backup runs: the progress card, not the buttons
  bool RunEnabled = false;   // the buttons' run button
  double Fraction = 0;       // the bar
  std::vector<StepLine> Steps;
  int Current = 0;           // the step under way, 1 to 4
  // The last finished run left files out: a warning under the buttons.
  std::string Warning;
  // The storage holds a backup this account cannot open: what it is, with
  // the button that offers to replace it; empty otherwise.
  std::string OtherBackup;
  // Under the buttons: the last run never finished (the strip tells when
  // the last backup was made).
  std::string Interrupted;
  // Under the buttons: Google Drive's backup was made with another OAuth
  // client than the one in use.
  std::string ClientChanged;
};

struct BackupSectionLook {
  std::optional<BackupStripLook> Strip;  // none without a presenter
  int Connected = 0;                     // the badge's count
  ProviderRowLook Drive, Dropbox;
  std::optional<ManualCardLook> Manual;  // none for an unknown state
};

// The line of step `step` while `current` runs (0 counts as upload).
StepLine BackupStepText(int step, int current, const std::string& label);

class BackupSetting {
 public:
  using PostFunc = std::function<void(std::function<void()>)>;
  using OpenFunc = std::function<Error(std::string_view url)>;

  // `presenter` and `policyRefresh` may be null: without a presenter the
  // section shows its rows and no action does anything.
  BackupSetting(ui::OverlayStack* window, std::shared_ptr<BackupPresenter> presenter,
                std::shared_ptr<usecases::IClientPolicyRefreshUseCase> policyRefresh = nullptr);
  ~BackupSetting();
  BackupSetting(const BackupSetting&) = delete;
  BackupSetting& operator=(const BackupSetting&) = delete;

  // Asks the owner to rebuild the section; UI thread.
  std::function<void()> OnChanged = [] {};
  std::function<void(const std::string&)> OnToast = [](const std::string&) {};
  std::function<void(ui::ToastLevel, const std::string&)> OnToastLevel;  // may be empty
  std::function<void()> OnRunBackup = [] {};
  // Replaces the backup this account cannot open, once the user confirmed
  // the deletion of `confirmed`'s snapshots: the presenter's
  // ReplaceOtherBackup, run like OnRunBackup.
  std::function<void(const OtherAccountBackup& confirmed)> OnReplaceOtherBackup = [](const OtherAccountBackup&) {};
  // May be empty: the library changed through a restore (`stats` say how).
  std::function<void(const models::BackupRestoreStats& stats)> OnRestored;
  // Replaces the restore browser that the restore button opens; tests only.
  std::function<void()> ShowRestoreBrowserHook;
  // The folder dialog the restore browser picks its destination with,
  // opened at `start` (RestoreBrowserHost::ChooseFolder); the owner supplies
  // it (empty: no destination can be picked).
  std::function<void(const std::string& start, RestoreFolderChosen)> ChooseFolder;
  // Where the restore browser offers to restore first, asked each time it
  // opens (albums come and go) until the user has chosen a folder there;
  // may be empty or give "".
  std::function<std::string()> DefaultRestoreFolder;
  // The destination the user chose last, which the browser offers again on
  // every opening. The owner may give every section it makes the same slot,
  // so that the choice outlives the section while the program runs; a slot
  // of its own unless set. UI thread.
  std::shared_ptr<std::string> KeptRestoreFolder = std::make_shared<std::string>();

  // Raised by every catalog load and every dismissal, so late catalog
  // results are dropped.
  uint64_t restoreAttempt = 0;
  // Set by the restore browser while a file restore runs.
  bool restoring = false;

  // The run-on-UI-thread call: ui::RunOnUiThread unless replaced.
  PostFunc PostToUi;
  // Opens an address in the system browser: ui::OpenURL unless replaced.
  OpenFunc OpenBrowser;
  // How long a connect flow waits for the browser.
  std::chrono::milliseconds ConnectLimit = std::chrono::minutes(5);

  // The section `width` wide, from the presenter's view as it is now.
  ui::Body Content(float width);
  BackupSectionLook Look() const;

  // Closes what the modal shows; while a restore runs it cancels the
  // restore instead and the modal stays to show the result.
  void DismissModal();
  void EmitToast(ui::ToastLevel level, const std::string& text);
  void StartGoogleDriveConnect(bool retried);
  void StartDropboxConnect();
  void ShowRestoreBrowser();
  // The confirmation that names the backup this account cannot open and
  // replaces it only when confirmed; nothing while none is known.
  void ConfirmReplaceOtherBackup();
  // Ends the waiting connect flows; their rows go back to Connect.
  void Stop();
  // The page was opened: an offer to replace another account's backup on it
  // is brought into view again.
  void Shown() { replace_in_view_ = false; }

  bool Connecting() const { return connecting_; }
  bool DropboxConnecting() const { return dropboxConnecting_; }
  // The modal shown now: the restore browser's stage, or the section's own.
  ui::Modal& Modal() { return shown_ ? *shown_ : modal_; }
  RestoreBrowser* Browser() const { return browser_.get(); }
  BackupPresenter* Presenter() const { return presenter_.get(); }

  // The buttons as last drawn, for tests and the Xvfb checks.
  ui::ButtonModel& DriveButton() { return drive_button_; }
  ui::ButtonModel& DropboxButton() { return dropbox_button_; }
  ui::ButtonModel& RunButton() { return run_button_; }
  ui::ButtonModel& RestoreButton() { return restore_button_; }
  ui::ButtonModel& CancelButton() { return cancel_button_; }
  ui::ButtonModel& ReplaceButton() { return replace_button_; }

 private:
  // Shared with the waiters and posted tasks, which hold it weakly. The
  // presenter keeps its listeners for as long as it lives, and a background
  // task may call them while the section is being destroyed: they reach the
  // section only through `self`, under `mu`, which the destructor clears.
  struct Alive {
    std::mutex mu;
    BackupSetting* self = nullptr;  // guarded by mu
  };
  class BrowserHost;
  friend class BrowserHost;
  enum class Provider { kDrive, kDropbox };

  std::shared_ptr<RestoreBrowserHost> NewBrowserHost();
  void Wait(Provider provider, bool retried, Context ctx, Context::CancelFunc cancel, adapters::OAuthFlow flow);
  void Finish(Provider provider, ui::ToastLevel level, const std::string& text, bool toast);
  void Disconnect(Provider provider);
  void Tap(ProviderAction action, Provider provider);
  void DrawStrip(const BackupStripLook& strip, float width);
  void DrawProviders(const BackupSectionLook& look, float width);
  void DrawProviderRow(const ProviderRowLook& row, Provider provider, float width);
  void DrawManual(const ManualCardLook& card, float width);

  ui::OverlayStack* const window_;
  const std::shared_ptr<BackupPresenter> presenter_;
  const std::shared_ptr<usecases::IClientPolicyRefreshUseCase> policyRefresh_;
  const std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  ui::Modal modal_;
  // The restore browser's stages each bring a modal of their own; the one
  // replaced last is kept, as it may be running its own button handler.
  std::unique_ptr<ui::Modal> shown_, retired_;
  std::shared_ptr<RestoreBrowserHost> host_;
  std::shared_ptr<RestoreBrowser> browser_;
  bool connecting_ = false;
  bool dropboxConnecting_ = false;
  // Ends the waiting flow of each provider; UI thread.
  Context::CancelFunc driveCancel_, dropboxCancel_;
  std::function<void()> tapped_;  // the tap of the frame being drawn
  ui::ButtonModel drive_button_, dropbox_button_, run_button_, restore_button_, cancel_button_, replace_button_;
  // Whether the offer shown now was scrolled into view: it comes after a
  // refresh or a run, below the rest of the page.
  bool replace_in_view_ = false;
};

}  // namespace hollvane::features::cloud_backup
