#include "core/usecases/update/app_update_install_use_case.h"

#include "core/usecases/update/app_update_download_use_case.h"

#include "core/data/models/unicode.h"

namespace hollvane::usecases {
namespace {

bool SameRelease(const std::optional<models::ReleaseManifest>& announced, const models::AppUpdateInfo& ready) {
  return announced && announced->Version == ready.Version && announced->Size == ready.Size &&
         models::AsciiLower(announced->SHA256) == models::AsciiLower(ready.SHA256);
}

}  // namespace

void AppUpdateInstallUseCase::RestartAfter() {
  std::lock_guard<std::mutex> lock(mu_);
  restart_ = true;
}

bool AppUpdateInstallUseCase::Prepare(const Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  if (d_.version.IsDev() || d_.installer == nullptr || !d_.installer->Available()) return false;
  std::optional<models::AppUpdateInfo> ready = d_.updates->Ready(ctx);
  if (!ready || ready->Version.Compare(d_.version) <= 0) return false;
  if (d_.updates->Attempts(ctx, ready->Version) >= kUpdateAttemptLimit) return false;
  // The row is only a note of where the file lies: whoever can write the
  // database must not be able to name the program's next image by it.
  if (!SameRelease(d_.releases ? d_.releases->Release(ctx) : std::nullopt, *ready)) {
    // With checks switched off nothing is announced, and the file waits.
    if (d_.releases && d_.releases->Enabled(ctx)) {
      d_.log->Warn("update: the ready file is not the announced release", ready->Path);
    }
    return false;
  }
  if (d_.downloads->Matches(ready->Path, ready->Size, ready->SHA256)) {
    if (Error err = d_.updates->CountAttempt(ctx, ready->Version)) {
      d_.log->Error("update: count the attempt", err.Message());
      return false;
    }
    prepared_ = ready;
    return true;
  }
  d_.log->Error("update: the downloaded file changed", ready->Path);
  Error err = errors::Join({d_.downloads->Remove(ready->Path), d_.updates->ClearReady(ctx),
                            d_.updates->CountAttempt(ctx, ready->Version)});
  if (err) d_.log->Error("update: drop the changed file", err.Message());
  return false;
}

Error AppUpdateInstallUseCase::Install() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!prepared_) return Error();
  // A failed install leaves the old image in place, which Restart starts.
  return d_.installer->Install(*prepared_, false);
}

Error AppUpdateInstallUseCase::Restart() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!restart_) return Error();
  if (d_.installer == nullptr) return errors::New("update: cannot restart without an initialized installer");
  return d_.installer->Relaunch();
}

}  // namespace hollvane::usecases
