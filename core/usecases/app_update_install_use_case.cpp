/*
 * Carries an update decision across the end of a run: Prepare checks the ready download and keeps
 * it in prepared_, and Execute acts on that and on the restart wish. If Prepare refused, Execute
 * installs nothing and at most starts the application again.
 */
#include "core/usecases/app_update_install_use_case.h"

#include "core/usecases/app_update_download_use_case.h"

namespace hollvane::usecases {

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
  if (d_.downloads->Matches(ready->Path, ready->Size, ready->SHA256)) {
    // Counted before the installation, so a try that crashes still uses up one attempt; if the
    // count cannot be stored, nothing is installed.
    if (Error err = d_.updates->CountAttempt(ctx, ready->Version)) {
      d_.log->Error("update: count the attempt", err.Message());
      return false;
    }
    prepared_ = ready;
    return true;
  }
  d_.log->Error("update: the downloaded file changed", ready->Path);
  // All three steps run, in this order, even when an earlier one fails.
  Error err = errors::Join({d_.downloads->Remove(ready->Path), d_.updates->ClearReady(ctx),
                            d_.updates->CountAttempt(ctx, ready->Version)});
  if (err) d_.log->Error("update: drop the changed file", err.Message());
  return false;
}

Error AppUpdateInstallUseCase::Execute() {
  std::lock_guard<std::mutex> lock(mu_);
  if (prepared_) {
    // No null test is needed: prepared_ is set only after Prepare has found an installer.
    Error err = d_.installer->Install(*prepared_, restart_);
    if (!err || !restart_) return err;
    // The old image is still in place: start it again as asked.
    return errors::Join(err, d_.installer->Relaunch());
  }
  if (!restart_) return Error();
  if (d_.installer == nullptr) return errors::New("update: cannot restart without an initialized installer");
  return d_.installer->Relaunch();
}

}  // namespace hollvane::usecases
