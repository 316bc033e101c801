// AppUpdateInstallUseCase: at exit, decides whether the ready download may
// be installed, counts the attempt, has the installer replace the
// application image, and starts the image again after "Restart now".
//
// Order at the end of a run: Prepare and Install once the window has closed
// (while the database is still open, so that an install failure reaches
// the diagnostics outbox), then the database closes, then Restart (so that
// the started image finds the database free). Only the release the signed announcement
// names (checked again in Prepare: version, size and SHA-256) is installed:
// a "update_ready" row that names anything else is left alone. A ready file
// found changed since its verification is never installed: it is removed,
// "update_ready" cleared and an attempt counted.
//
// Thread safety: one lock serialises RestartAfter (UI thread), Prepare,
// Install and Restart (the main flow after the event loop).
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/data/adapters/installer/update_installer_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/adapters/update/update_download_adapter.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/usecases/update/app_update_check_use_case.h"

namespace hollvane::usecases {

class IAppUpdateInstallUseCase {
 public:
  virtual ~IAppUpdateInstallUseCase() = default;
  virtual void RestartAfter() = 0;
  virtual bool Prepare(const Context& ctx) = 0;
  // Replaces the image with the prepared update; nothing without one.
  virtual Error Install() = 0;
  // After "Restart now": starts the image (the new one, or the old one
  // still in place); nothing otherwise.
  virtual Error Restart() = 0;
};

struct AppUpdateInstallDeps {
  // The announcement, whose signature is checked on every read.
  std::shared_ptr<IAppUpdateCheckUseCase> releases;
  std::shared_ptr<adapters::IUpdateDownloadAdapter> downloads;
  std::shared_ptr<adapters::IUpdateInstallerAdapter> installer;  // may be null
  std::shared_ptr<repositories::IAppUpdateRepository> updates;
  std::shared_ptr<adapters::ILoggerAdapter> log;
  models::AppVersion version;
};

class AppUpdateInstallUseCase final : public IAppUpdateInstallUseCase {
 public:
  explicit AppUpdateInstallUseCase(AppUpdateInstallDeps deps) : d_(std::move(deps)) {}

  void RestartAfter() override;
  bool Prepare(const Context& ctx) override;
  Error Install() override;
  Error Restart() override;

 private:
  const AppUpdateInstallDeps d_;  // constant after construction
  std::mutex mu_;
  bool restart_ = false;                            // guarded by mu_; only ever set
  std::optional<models::AppUpdateInfo> prepared_;   // guarded by mu_
};

}  // namespace hollvane::usecases
