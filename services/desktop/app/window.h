// The main window and the hand-over between its two faces: the library start
// screen and, after a successful preparation, the shell.
//
// DesktopStartup holds the state of one run's start-up: the service record
// (built by the first preparation only), the latest start-up scan summary and
// whether the shell is shown. Its preparation runs on the start screen's
// background task; everything else runs on the UI thread. The preparation
// writes the record and the summary before its success is posted to the UI
// thread, and the open step reads them only after that, which orders the two.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/library/library_access_read_use_case.h"
#include "services/desktop/app/network_unlock.h"
#include "services/desktop/app/people_section.h"
#include "services/desktop/app/run.h"
#include "services/desktop/app/shell.h"
#include "services/desktop/app/startup_deps.h"
#include "services/desktop/features/recover_password/recover_password.h"
#include "services/desktop/features/unlock_library/unlock_library.h"
#include "services/desktop/pages/album_browser/album_browser.h"

namespace hollvane::ui {
class WindowHost;
}

namespace hollvane::app {

inline constexpr const char* kWindowTitle = "Hollvane";
// The window's X11 class and instance and its Wayland application id.
inline constexpr const char* kAppId = "hollvane";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kMinContentWidth = 1100;
inline constexpr int kMinContentHeight = 700;

// The album browser's share of the start-up record.
[[nodiscard]] pages::album_browser::AlbumBrowserDeps AlbumBrowserDepsOf(const Deps& deps);

// The two ways a protected library is opened from the start screen; without
// them a protected library cannot be opened in this run.
struct LibraryUnlockers {
  std::shared_ptr<usecases::ILibraryAccessUnlockUseCase> unlock;
  std::shared_ptr<usecases::ILibraryAccessRecoverUseCase> recover;
  // The start screen's own restore-access dialog: without the recovery, the
  // rating or the logger "Set a new password" is not offered. The account
  // read (may be null) feeds the dialog's own account view.
  std::shared_ptr<usecases::IAccountPasswordRecoverUseCase> password_recover;
  std::shared_ptr<usecases::IPasswordStrengthCheckUseCase> password_check;
  std::shared_ptr<usecases::IAccountReadUseCase> account_read;
  std::shared_ptr<adapters::ILoggerAdapter> log;
};

class DesktopStartup {
 public:
  // `quit` ends the event loop (for -scan-and-exit, and the update's
  // restart). With a window the prepared library opens on the shell;
  // without one (tests of the start-up alone) on the start-up summary.
  DesktopStartup(const Options& options, std::shared_ptr<usecases::ILibraryAccessReadUseCase> read,
                 BuildDepsFunc build, std::function<void()> quit, ui::OverlayStack* window = nullptr,
                 LibraryUnlockers unlockers = {});
  DesktopStartup(const DesktopStartup&) = delete;
  DesktopStartup& operator=(const DesktopStartup&) = delete;

  features::unlock_library::UnlockLibrary& Screen() { return *screen_; }
  features::recover_password::RecoverPassword* RecoverDialog() const { return recover_.get(); }

  // Makes the shell's People section; unset, the section stays empty.
  NewPeopleSectionFunc NewPeople;
  // Whether the window has the desktop's focus; unset, it always has.
  std::function<bool()> WindowFocused;
  // The shells' automatic backup timer facility; unset, the program's
  // background timer.
  lib::OneShotTimer BackupTimer;
  // The window's content for one frame.
  void Draw();
  // Escape that no overlay took.
  void Escape();
  // The window has closed (or is about to): closes the start screen.
  void WindowClosed();
  // After the event loop: closes the start screen, stops the shell and
  // joins the start screen's tasks.
  void Finish();
  // Once every task of the process has been joined (a stopped shell's
  // update check may still be running until then): drops the shell, whose
  // textures go while the window's GL context is still there.
  void DropShell();

  bool ShellShown() const { return shell_shown_; }
  const std::string& Summary() const { return summary_; }
  // The shell once it is shown with a window; else null.
  app::Shell* CurrentShell() const { return shell_.get(); }
  // The shell's album browser, or null.
  pages::album_browser::AlbumBrowser* Albums() const { return shell_ ? &shell_->Albums() : nullptr; }
  // How many times the service record was built (once per run at most).
  int BuildCount() const { return builds_; }

  // The preparation step; runs on the start screen's background task.
  [[nodiscard]] Error Prepare(const Context& ctx);

  // With -scan-and-exit: why the run failed (a preparation that failed, a
  // library that cannot be opened, album scans that failed), as one line
  // that begins "scan-and-exit: "; no error after a clean run.
  [[nodiscard]] Error ExitFailure() const;
  // With -scan-and-exit: what a clean run still has to tell (files that
  // could not be scanned), as one line for standard error; "" when nothing.
  std::string ExitNotice() const;
  // With -scan-and-exit: whether the run came to its end (the start-up scan
  // done, or a failure told) rather than being stopped before it. UI thread.
  bool ScanAndExitEnded() const { return quitting_; }

 private:
  void Open();
  void OpenShell();
  void WireRecovery(const LibraryUnlockers& unlockers);
  // After a sign-out: the shell goes, access is no longer granted and the
  // start screen asks again; its next grant builds a new shell.
  void Lock();
  // No shell takes the automatic sign-in's news any more.
  void ClearSignedInCallback();
  void DrawShell();
  // With -scan-and-exit, a start screen that shows a failure ends the run.
  void EndFailedScanAndExit();
  // With -scan-and-exit: what the start-up rescan leaves the run to tell
  // (ExitNotice) or fail with (ExitFailure).
  // Waits with `await`; with `tell`, the start screen says meanwhile that
  // the library database is being checked.
  [[nodiscard]] Error AwaitCheck(const Context& ctx, const std::function<Error(const Context&)>& await, bool tell);
  void TellScanAndExit(const usecases::RescanSummary& sums);
  // The library database's damage found so far, or none.
  Error Damage() const;
  // Draws the damage card in place of everything else (and ends a
  // -scan-and-exit run with the damage); false when there is no damage.
  bool DrawDamage();

  const Options options_;
  const std::shared_ptr<usecases::ILibraryAccessReadUseCase> read_;
  const BuildDepsFunc build_;
  const std::function<void()> quit_;
  ui::OverlayStack* const window_;
  // The unlock use case's automatic sign-in, when it has one.
  const std::shared_ptr<AutoSignInObserver> observer_;
  std::shared_ptr<features::unlock_library::UnlockLibrary> screen_;
  // The start screen's restore-access dialog, or null.
  std::shared_ptr<features::recover_password::RecoverPassword> recover_;
  // Written by the preparation, read on the UI thread after its success.
  Deps deps_;
  bool prepared_ = false;
  int builds_ = 0;
  std::string summary_;
  mutable std::mutex failure_mu_;
  Error prepare_failure_;  // guarded by failure_mu_; the latest failed preparation
  Error exit_failure_;     // guarded by failure_mu_
  std::string exit_notice_;  // guarded by failure_mu_
  // UI thread.
  bool opened_ = false;  // reset by a relock
  bool shell_shown_ = false;
  bool quitting_ = false;  // -scan-and-exit has asked the loop to end, its run done
  std::unique_ptr<app::Shell> shell_;
  // The restore destination chosen last, for every shell of the run.
  const std::shared_ptr<std::string> restore_folder_ = std::make_shared<std::string>();
  // Shells stopped by a lock. One may be inside its own callback when it
  // stops, and its tasks may hold it until every task is joined, so they
  // go with DropShell.
  std::vector<std::unique_ptr<app::Shell>> retired_;
};

// Opens the main window on the start screen and runs the event loop until
// the window closes or -scan-and-exit ends it; then the start screen's work
// and every task of the process are joined, so nothing started by the window
// outlives it. Fails when no window can be opened (no display), and with
// -scan-and-exit when the run did not end clean (DesktopStartup::ExitFailure).
//
// `watch`, when set, is called once the window is open, before the loop
// runs, with the host and the start-up (a caller that watches the frames,
// such as a screenshot check). `closed`, when set, runs once the loop has
// ended and before any task is joined: it ends what those tasks may be
// waiting on (the program's lifetime).
[[nodiscard]] Error RunWindow(const Options& options, std::shared_ptr<usecases::ILibraryAccessReadUseCase> read,
                              BuildDepsFunc build,
                              const std::function<void(ui::WindowHost&, DesktopStartup&)>& watch = {},
                              const std::function<void()>& closed = {}, LibraryUnlockers unlockers = {});

}  // namespace hollvane::app
