// Shell: the main window's content once the library is prepared. It owns the
// two sections, Albums (the album browser) and People (IPeopleSection),
// switched by the toolbar's segmented control; the toolbar with its
// notifications and the toast host over the pages; the network notice
// between the toolbar and the pages; the update checker and the diagnostics
// setting, which the account panel's settings show; the account wiring with
// the account panel under the toolbar's account button. Its
// job is wiring: it connects the parts' callbacks, routes keys to the
// topmost thing, and stops everything in a fixed order.
//
// The start-up makes one shell per opening of the library and stops it when
// the library is locked or the window closes; a stopped shell is dropped.
//
// Threading: UI thread only. The update checker's runs and the diagnostics
// save run on background tasks and come back through the host's post.
//
// Lifetime: the window's overlay stack outlives the shell. Stop must run
// before the database closes: every page, timer and task is then stopped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "services/desktop/app/people_section.h"
#include "services/desktop/app/shell_account.h"
#include "services/desktop/app/startup_deps.h"
#include "services/desktop/features/check_updates/model/update_checker.h"
#include "services/desktop/features/cloud_backup/backup_setting.h"
#include "services/desktop/features/cloud_backup/model/auto_backup_schedule.h"
#include "services/desktop/features/diagnostics/diagnostic_setting_widget.h"
#include "services/desktop/features/diagnostics/model/diagnostic_setting.h"
#include "services/desktop/features/network_notice/network_notice.h"
#include "services/desktop/pages/album_browser/album_browser.h"
#include "services/desktop/shared/lib/one_shot_timer.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/segmented.h"
#include "services/desktop/widgets/account_panel/account_panel.h"
#include "services/desktop/widgets/toolbar/toolbar.h"

namespace hollvane::app {

enum class Section : int { kAlbums = 0, kPeople = 1 };

// The backup presenter's services out of the process's build step, with the
// account's keys confirmed by a fresh read through `account` before any
// snapshot is offered for replacing or deleted.
features::cloud_backup::BackupPresenterDeps BackupPresenterDepsFor(
    const Deps& deps, std::shared_ptr<entities::account::AccountPresenter> account);

// What the shell needs of the window besides the services.
struct ShellHost {
  ui::OverlayStack* Window = nullptr;
  // The album browser's textures, folder chooser and viewer.
  pages::album_browser::AlbumBrowserHost Albums;
  // Makes the People section; unset or answering none: the section is empty.
  NewPeopleSectionFunc NewPeople;
  // The update checker's posts to the UI thread, quit and product pages.
  features::check_updates::UpdateCheckerHost Updates;
  // Whether a plain text entry has the keyboard focus; Dear ImGui's
  // WantTextInput when unset.
  std::function<bool()> TextFocused;
  // Whether the window has the desktop's focus; unset, it always has.
  std::function<bool()> WindowFocused;
  // The automatic backup's timer facility; unset, the program's background
  // timer.
  lib::OneShotTimer BackupTimer;
  // Where the restore destination the user chose last is kept; the window
  // hands every shell it builds the same one, so that the choice outlives
  // a lock. Unset, the shell keeps its own.
  std::shared_ptr<std::string> RestoreFolder;
};

class Shell {
 public:
  // Key names of TypedKey.
  static constexpr std::string_view kEscape = "Escape";
  static constexpr std::string_view kLeft = "Left";
  static constexpr std::string_view kRight = "Right";
  // The header above the pages: the toolbar row (8 + 36 + 8) and the rule.
  static constexpr float kToolbarHeight = 52;
  static constexpr float kHeaderHeight = kToolbarHeight + 1;

  Shell(ShellHost host, const Deps& deps);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Set by the start-up: return to the start screen.
  std::function<void()> OnLock;

  // Builds the pages and the toolbar and connects them; once.
  void Build();
  // Draws the shell over the rectangle (shell_layout.cpp).
  void Draw(ImVec2 origin, ImVec2 size);
  // Right after the content is first shown, with the start-up scan's summary.
  void StartPrepared(const std::string& summary);
  void Show(Section section);
  // A key the window's content received: "Escape", "Left" or "Right".
  void TypedKey(std::string_view key);
  // Stops every part, in order; later calls do nothing.
  void Stop();

  Section Shown() const { return section_; }
  bool Stopped() const { return stopped_; }
  pages::album_browser::AlbumBrowser& Albums() { return *albums_; }
  // None while the People page does not exist.
  IPeopleSection* People() { return people_.get(); }
  widgets::Toolbar& Toolbar() { return *toolbar_; }
  ui::Segmented& Switcher() { return *switcher_; }
  // None when the update services could not be built.
  features::check_updates::UpdateChecker* Updates() { return updates_.get(); }
  // None without a diagnostic consent service.
  features::diagnostics::DiagnosticSetting* Diagnostics() { return diagnostics_.get(); }
  ShellAccount& Account() { return *account_; }
  // Re-reads the account in the background: the automatic sign-in's
  // signed-in callback, called from its task. Harmless once the shell is gone.
  std::function<void()> AccountRefresh() const;
  widgets::account_panel::Panel& AccountPanel() { return *account_panel_; }
  // Opens the account panel under the toolbar's account button.
  void ShowAccount();
  // The account button: the panel, and a fresh read of the account.
  void OpenAccount();
  // The update entries of the settings section, for the account panel.
  std::vector<features::check_updates::UpdateMenuItem> SettingsItems();
  // The same entries as the panel's settings rows.
  std::vector<ui::MenuItem> SettingsMenu();
  // None without a client state to read.
  features::network_notice::NetworkNotice* Notice() { return notice_.get(); }
  // None without a diagnostic consent service.
  features::diagnostics::DiagnosticSettingWidget* DiagnosticsWidget() { return diagnostics_widget_.get(); }
  // None without a Google Drive storage service (shell_backup.cpp).
  features::cloud_backup::BackupSetting* Backup() { return backup_.get(); }
  features::cloud_backup::BackupPresenter* BackupModel() { return backup_presenter_.get(); }
  features::cloud_backup::AutoBackupSchedule* AutoBackup() { return auto_backup_.get(); }
  // Where the pages were last drawn (absolute), below the header, and how
  // high the toolbar row was drawn.
  ImVec2 PagesMin() const { return pages_min_; }
  ImVec2 PagesMax() const { return pages_max_; }
  float ToolbarDrawnHeight() const { return toolbar_drawn_height_; }

 private:
  void WirePages();
  void OpenFolder(const models::PhotoInfo& photo);
  bool TextFocused() const;
  void PollArrows();
  void NoteFocus();
  void DrawPages(ImVec2 min, ImVec2 max);
  void WireAccount();
  void SyncAccount();
  widgets::account_panel::Slots PanelSlots();
  // The cloud backup parts (shell_backup.cpp).
  void MakeBackup(const Deps& deps, lib::OneShotTimer timer, std::shared_ptr<std::string> restore_folder);
  void WireBackup();
  // A manual run; `replace_other`: the confirmed replacement of that
  // backup this account cannot open comes first.
  void RunManualBackup(std::optional<features::cloud_backup::OtherAccountBackup> replace_other);
  void BackupRescanned();
  // The providers are read again whenever the backup page opens: a
  // connection made outside this run (a token put into the keyring) shows
  // without a restart.
  void BackupShown();
  void BackupAccountChanged(const entities::account::AccountView& view);
  void StopBackup();

  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  const std::function<bool()> text_focused_;
  const std::function<bool()> window_focused_;
  std::shared_ptr<pages::album_browser::AlbumBrowser> albums_;
  std::shared_ptr<IPeopleSection> people_;
  std::unique_ptr<widgets::Toolbar> toolbar_;
  std::unique_ptr<features::check_updates::UpdateChecker> updates_;
  std::unique_ptr<features::diagnostics::DiagnosticSetting> diagnostics_;
  std::unique_ptr<features::diagnostics::DiagnosticSettingWidget> diagnostics_widget_;
  const std::shared_ptr<features::network_notice::NetworkNotice> notice_;  // may be null
  std::unique_ptr<ui::Segmented> switcher_;
  std::shared_ptr<ShellAccount> account_;
  std::unique_ptr<widgets::account_panel::Panel> account_panel_;
  const std::function<void(std::function<void()>)> post_to_ui_;
  std::shared_ptr<features::cloud_backup::BackupPresenter> backup_presenter_;
  std::unique_ptr<features::cloud_backup::BackupSetting> backup_;
  std::shared_ptr<features::cloud_backup::AutoBackupSchedule> auto_backup_;
  // Held weakly by the results posted from the shell's backup tasks.
  const std::shared_ptr<int> backup_alive_ = std::make_shared<int>(0);
  // The account last seen by the backup: id, handle, signed in.
  int64_t backup_account_id_ = 0;
  std::string backup_account_handle_;
  bool backup_account_signed_in_ = false;
  Section section_ = Section::kAlbums;
  bool built_ = false;
  bool stopped_ = false;
  bool had_focus_ = true;
  ImVec2 pages_min_{0, 0};
  ImVec2 pages_max_{0, 0};
  float toolbar_drawn_height_ = 0;
};

[[nodiscard]] std::unique_ptr<Shell> NewShell(ShellHost host, const Deps& deps);

}  // namespace hollvane::app
