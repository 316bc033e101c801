// AppUpdateInstallUseCase: at exit, decides whether the ready download may
// be installed, counts the attempt, and has the installer replace the
// application image (and start it again after "Restart now").
//
// Order at the end of a run: Prepare once the window has closed, then the
// database closes, then Execute. A ready file found changed since its
// verification is never installed: it is removed, "update_ready" cleared
// and an attempt counted.
//
// Thread safety: one lock serialises RestartAfter (UI thread), Prepare and
// Execute (the main flow after the event loop).
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/data/adapters/installer/update_installer_adapter.h"
#include "core/data/adapters/logger_adapter.h"
#include "core/data/adapters/update_download_adapter.h"
#include "core/data/repositories/app_state_repository.h"

namespace hollvane::usecases {

class IAppUpdateInstallUseCase {
 public:
  virtual ~IAppUpdateInstallUseCase() = default;
  virtual void RestartAfter() = 0;
  virtual bool Prepare(const Context& ctx) = 0;
  virtual Error Execute() = 0;
};

struct AppUpdateInstallDeps {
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
  Error Execute() override;

 private:
  const AppUpdateInstallDeps d_;  // constant after construction
  std::mutex mu_;
  bool restart_ = false;                            // guarded by mu_; only ever set
  std::optional<models::AppUpdateInfo> prepared_;   // guarded by mu_
};

}  // namespace hollvane::usecases
