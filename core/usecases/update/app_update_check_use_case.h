// AppUpdateCheckUseCase: asks the release host, at most once a day, whether
// a newer signed release exists for this platform, and remembers one as
// announced ("update_available" holds the verified manifest's bytes).
//
// app_state keys (text values; an empty value deletes the row):
//
//   | key                 | value                                              |
//   |---------------------|----------------------------------------------------|
//   | "check_updates"     | "0" turns checks off; anything else or none: on    |
//   | "update_checked_at" | decimal Unix seconds of the last finished check    |
//   | "update_available"  | the verified manifest, byte for byte, when newer   |
//   | "update_available_signature" | its signature file, checked again on every read |
//
// Delays returned by Execute: the rest of 24 h since the last check, 24 h
// after a check, 5 minutes after a first signature failure, 0 when checks
// are off (version 0.0.0, no platform, or switched off).
//
// Thread safety: any thread. Execute holds one lock for a whole check,
// network included, so overlapping runs check one after the other; the
// other operations take no lock.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/adapters/update/release_manifest_adapter.h"
#include "core/data/adapters/update/release_signature_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/app_version.h"
#include "core/data/models/release_manifest.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"

namespace hollvane::usecases {

using UpdateDelay = std::chrono::nanoseconds;

class IAppUpdateCheckUseCase {
 public:
  virtual ~IAppUpdateCheckUseCase() = default;
  virtual bool Enabled(const Context& ctx) = 0;
  virtual Error SetEnabled(const Context& ctx, bool on) = 0;
  virtual models::AppVersion Version() const = 0;
  // The announced release, newer than the running one, while checks are on.
  virtual std::optional<models::ReleaseManifest> Release(const Context& ctx) = 0;
  // Release reduced to its version.
  virtual std::optional<models::AppVersion> Available(const Context& ctx) = 0;
  // One check when due; the delay until the next run.
  virtual std::pair<UpdateDelay, Error> Execute(const Context& ctx) = 0;
};

struct AppUpdateCheckDeps {
  std::shared_ptr<adapters::IReleaseManifestAdapter> releases;
  std::shared_ptr<adapters::IReleaseSignatureAdapter> signature;
  std::shared_ptr<repositories::IAppStateRepository> state;
  std::shared_ptr<adapters::ITimeAdapter> clock;
  std::shared_ptr<adapters::ILoggerAdapter> log;
  models::AppVersion version;
  // The release platform ("linux"); empty turns checks off.
  std::string platform;
};

class AppUpdateCheckUseCase final : public IAppUpdateCheckUseCase {
 public:
  explicit AppUpdateCheckUseCase(AppUpdateCheckDeps deps) : d_(std::move(deps)) {}

  bool Enabled(const Context& ctx) override;
  Error SetEnabled(const Context& ctx, bool on) override;
  models::AppVersion Version() const override { return d_.version; }
  std::optional<models::ReleaseManifest> Release(const Context& ctx) override;
  std::optional<models::AppVersion> Available(const Context& ctx) override;
  std::pair<UpdateDelay, Error> Execute(const Context& ctx) override;

 private:
  bool Off(const Context& ctx);
  std::optional<Time> LastCheck(const Context& ctx);
  Error RecordCheck(const Context& ctx, Time now);
  Error Finish(const Context& ctx, Time now, const adapters::ReleaseFiles* files,
               const models::ReleaseManifest* parsed);

  const AppUpdateCheckDeps d_;  // constant after construction
  std::mutex mu_;               // held for a whole check
  bool signature_failed_ = false;  // guarded by mu_
};

// The release platform of this build: "linux" on Linux x86-64, "" elsewhere.
std::string BuildReleasePlatform();

inline constexpr UpdateDelay kUpdateCheckInterval = std::chrono::hours(24);
inline constexpr UpdateDelay kUpdateSignatureRetry = std::chrono::minutes(5);

}  // namespace hollvane::usecases
