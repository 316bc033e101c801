// AppUpdateDownloadUseCase: downloads the announced release into the
// updates folder beside the database, verifies it against its signed
// manifest and records it as ready to install at exit; keeps the folder
// tidy and limits attempts per version.
//
// Updates folder (`dir`):
//
//   | path                      | content                                      |
//   |---------------------------|----------------------------------------------|
//   | <X.Y.Z>/<file name>       | the verified release file of version X.Y.Z   |
//   | <X.Y.Z>/<file name>.part  | the same while it is downloaded (resumable)  |
//   | install.log               | a name pruning always keeps                  |
//
// Attempts: at most 4 per version. A body longer than the manifest's size,
// a complete file whose size or SHA-256 differ, and a ready file found
// changed each count one; network failures, stalls, HTTP errors and
// cancellation never do.
//
// Thread safety: any thread. Execute, Reconcile and Stop hold one lock for
// their whole run; Stop first cancels a running Execute. Ready and Manual
// take no lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/data/adapters/installer/update_installer_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/adapters/update/update_download_adapter.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/usecases/update/app_update_check_use_case.h"

namespace hollvane::usecases {

inline constexpr int kUpdateAttemptLimit = 4;

class IAppUpdateDownloadUseCase {
 public:
  virtual ~IAppUpdateDownloadUseCase() = default;
  virtual Error Execute(const Context& ctx) = 0;
  virtual Error Reconcile(const Context& ctx) = 0;
  // A verified download newer than the running version, installable.
  virtual std::optional<models::AppVersion> Ready(const Context& ctx) = 0;
  // An announced release that must be installed by hand.
  virtual std::optional<models::AppVersion> Manual(const Context& ctx) = 0;
  virtual Error Stop(const Context& ctx) = 0;
};

struct AppUpdateDownloadDeps {
  std::shared_ptr<IAppUpdateCheckUseCase> check;
  std::shared_ptr<adapters::IUpdateDownloadAdapter> downloads;
  std::shared_ptr<adapters::IUpdateInstallerAdapter> installer;  // may be null
  std::shared_ptr<repositories::IAppUpdateRepository> updates;
  std::shared_ptr<adapters::ILoggerAdapter> log;
  std::string base;  // the release host's download base
  std::string dir;   // the updates folder
};

class AppUpdateDownloadUseCase final : public IAppUpdateDownloadUseCase {
 public:
  explicit AppUpdateDownloadUseCase(AppUpdateDownloadDeps deps) : d_(std::move(deps)) {}

  Error Execute(const Context& ctx) override;
  Error Reconcile(const Context& ctx) override;
  std::optional<models::AppVersion> Ready(const Context& ctx) override;
  std::optional<models::AppVersion> Manual(const Context& ctx) override;
  Error Stop(const Context& ctx) override;

 private:
  Error Run(const Context& ctx);
  Error Prune(const Context& ctx);
  std::vector<std::string> Kept(const std::optional<models::AppVersion>& version) const;

  const AppUpdateDownloadDeps d_;  // constant after construction
  std::mutex mu_;                  // held by Execute, Reconcile and Stop
  std::mutex cancel_mu_;
  Context::CancelFunc cancel_;     // guarded by cancel_mu_
};

}  // namespace hollvane::usecases
