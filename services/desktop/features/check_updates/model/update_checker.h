// The update menu's model: CheckUpdatesPresenter between the screens and the
// three update use cases, and UpdateChecker, which runs the check and the
// download step on background tasks, keeps the timer of the next run, posts
// a notification when an update is ready or must be installed by hand, and
// supplies the update entries of the settings menu.
//
// Stages of UpdateStatus:
//
//   | Stage | meaning                                            | source             |
//   |-------|----------------------------------------------------|--------------------|
//   | 0     | nothing to show                                    | none of the below  |
//   | 1     | a newer release is announced, being downloaded     | check Available    |
//   | 2     | a verified download is installed when you quit     | download Ready     |
//   | 3     | a newer release must be installed by hand          | download Manual    |
//
// Thread safety: runs execute on background tasks and may overlap (the use
// cases serialise their own work); MenuItems and the menu actions run on the
// UI thread; OnFound is called on the UI thread. mu_ is never held across a
// check.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/usecases/update/app_update_check_use_case.h"
#include "core/usecases/update/app_update_download_use_case.h"
#include "core/usecases/update/app_update_install_use_case.h"

namespace hollvane::features::check_updates {

enum class UpdateStage { kNone = 0, kDownloading = 1, kReady = 2, kManual = 3 };

struct UpdateStatus {
  UpdateStage Stage = UpdateStage::kNone;
  models::AppVersion Version;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

class CheckUpdatesPresenter {
 public:
  CheckUpdatesPresenter(std::shared_ptr<usecases::IAppUpdateCheckUseCase> checker,
                        std::shared_ptr<usecases::IAppUpdateDownloadUseCase> downloader,
                        std::shared_ptr<usecases::IAppUpdateInstallUseCase> installer,
                        std::shared_ptr<adapters::ILoggerAdapter> log)
      : checker_(std::move(checker)), downloader_(std::move(downloader)), installer_(std::move(installer)),
        log_(std::move(log)) {}

  // One check, then always one download step; errors are logged, never
  // shown. The check's delay until the next run.
  usecases::UpdateDelay Check(const Context& ctx);
  UpdateStatus Status(const Context& ctx);
  models::AppVersion ChangelogVersion(const Context& ctx);

  usecases::IAppUpdateCheckUseCase& checker() { return *checker_; }
  usecases::IAppUpdateDownloadUseCase& downloader() { return *downloader_; }
  usecases::IAppUpdateInstallUseCase& installer() { return *installer_; }
  adapters::ILoggerAdapter& log() { return *log_; }

 private:
  const std::shared_ptr<usecases::IAppUpdateCheckUseCase> checker_;
  const std::shared_ptr<usecases::IAppUpdateDownloadUseCase> downloader_;
  const std::shared_ptr<usecases::IAppUpdateInstallUseCase> installer_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
};

// The status line's text: "update_downloading", "update_ready" or
// "update_available" with the version.
std::string Describe(const UpdateStatus& status);

// One entry of the settings menu, drawn by the account panel.
struct UpdateMenuItem {
  std::string Text;
  bool Enabled = true;
  bool IsSwitch = false;
  bool Checked = false;
  std::function<void()> Action;  // none for inert text
};

// How the checker reaches the window: posting to the UI thread, asking the
// application to quit, and opening the product's pages. Filled by the shell;
// tests give their own.
struct UpdateCheckerHost {
  std::function<void(std::function<void()>)> post_to_ui;
  std::function<void()> quit;
  std::function<void()> open_download_page;
  std::function<void(const models::AppVersion&)> open_changelog;
};

class UpdateChecker {
 public:
  UpdateChecker(std::shared_ptr<CheckUpdatesPresenter> presenter, UpdateCheckerHost host);
  ~UpdateChecker();

  // Set by the shell to the toolbar's Notify; does nothing until then.
  std::function<void(const std::string&)> OnFound = [](const std::string&) {};

  // The first call starts one run; later calls do nothing.
  void Start();
  // Stops the timer and cancels a running check; Start stays done.
  void Stop();
  std::vector<UpdateMenuItem> MenuItems();

 private:
  void Run();
  void Toggle(bool on);
  void ArmLocked(usecases::UpdateDelay delay, const Context& run_ctx);

  const std::shared_ptr<CheckUpdatesPresenter> presenter_;
  const UpdateCheckerHost host_;

  std::mutex mu_;
  bool started_ = false;                 // guarded by mu_
  Context::CancelFunc timer_cancel_;     // guarded by mu_; the armed timer, or none
  UpdateStatus notified_;                // guarded by mu_
  Context ctx_;                          // guarded by mu_
  Context::CancelFunc cancel_;           // guarded by mu_
};

}  // namespace hollvane::features::check_updates
