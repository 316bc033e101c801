/*
 * Turns an announced release into a verified file on disk and a record that it is ready. Execute
 * runs one download under a context that Stop can cancel: the bytes go to a partial name, are
 * compared with the manifest, renamed, and only then recorded. Reconcile compares that record with
 * the running version and the file, and clears what no longer holds. Ready and Manual read the
 * same record, announcement and attempt counts to tell the caller which way of installing is open.
 */
#include "core/usecases/update/app_update_download_use_case.h"

#include "core/data/consts/errors.h"

namespace hollvane::usecases {
namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is returned.
// "linux/a" gives "a".
std::string LastSegment(const std::string& file) { return file.substr(file.rfind('/') + 1); }

}  // namespace

std::vector<std::string> AppUpdateDownloadUseCase::Kept(const std::optional<models::AppVersion>& version) const {
  std::vector<std::string> keep{"install.log"};
  if (version) keep.push_back(version->String());
  return keep;
}

Error AppUpdateDownloadUseCase::Prune(const Context& ctx) {
  std::optional<models::ReleaseManifest> release = d_.check->Release(ctx);
  // With nothing announced the whole folder goes, install.log included.
  if (!release) return d_.downloads->Remove(d_.dir);
  return d_.downloads->Prune(d_.dir, Kept(release->Version));
}

Error AppUpdateDownloadUseCase::Execute(const Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  auto [run_ctx, cancel] = ctx.WithCancel();
  {
    // cancel_ has a lock of its own because Execute holds mu_ for the whole download. Under mu_,
    // Stop could reach cancel_ only after the run it wants to end.
    std::lock_guard<std::mutex> c(cancel_mu_);
    cancel_ = cancel;
  }
  Error err = Run(run_ctx);
  {
    std::lock_guard<std::mutex> c(cancel_mu_);
    cancel_ = nullptr;
  }
  cancel();
  return err;
}

Error AppUpdateDownloadUseCase::Run(const Context& ctx) {
  std::optional<models::ReleaseManifest> release = d_.check->Release(ctx);
  if (!release || d_.installer == nullptr || !d_.installer->Available()) return Error();
  const models::AppVersion version = release->Version;
  // At the limit this is no error: the run does nothing, and Manual reports the version instead.
  if (d_.updates->Attempts(ctx, version) >= kUpdateAttemptLimit) return Error();
  if (std::optional<models::AppUpdateInfo> ready = d_.updates->Ready(ctx)) {
    if (ready->Version == version) return Error();
    // The record of another version must go before Prune deletes that version's folder, or it
    // would name a missing file.
    HV_RETURN_IF_ERROR(d_.updates->ClearReady(ctx));
  }
  HV_RETURN_IF_ERROR(Prune(ctx));

  const std::string final_path = d_.dir + "/" + version.String() + "/" + LastSegment(release->File);
  const std::string partial = final_path + ".part";
  if (Error err = d_.downloads->Download(ctx, release->URL(d_.base), partial, release->Size)) {
    // Only a body that is too long counts here. Other errors return at once and leave any partial
    // file for the next run to resume.
    if (errors::Is(err, consts::ErrUpdateOverSize)) return errors::Join(err, d_.updates->CountAttempt(ctx, version));
    return err;
  }
  if (!d_.downloads->Matches(partial, release->Size, release->SHA256)) {
    Error mismatch = errors::New("update download: " + release->File + " does not match its manifest");
    // The partial file is complete but wrong, so it is removed and the next attempt starts from
    // the first byte. A failed removal does not keep the attempt from being counted.
    return errors::Join({mismatch, d_.downloads->Remove(partial), d_.updates->CountAttempt(ctx, version)});
  }
  // Checks may have been switched off meanwhile; the verified file waits.
  std::optional<models::ReleaseManifest> still = d_.check->Release(ctx);
  if (!still) return Error();
  // The rename comes before the record, so a ready record is not written for a file that is not in
  // place.
  HV_RETURN_IF_ERROR(d_.downloads->Rename(partial, final_path));
  return d_.updates->SetReady(ctx, models::AppUpdateInfo{version, final_path, release->Size, release->SHA256});
}

Error AppUpdateDownloadUseCase::Reconcile(const Context& ctx) {
  const models::AppVersion running = d_.check->Version();
  if (running.IsDev()) return Error();
  std::lock_guard<std::mutex> lock(mu_);
  if (d_.installer != nullptr) d_.installer->Cleanup();
  // Errors are collected, so one failed step does not skip the clean-up after it.
  std::vector<Error> errs;
  if (d_.updates->AttemptsBehind(ctx, running)) errs.push_back(d_.updates->ClearAttempts(ctx));
  std::optional<models::AppUpdateInfo> ready = d_.updates->Ready(ctx);
  // A record newer than the running version has its file checked again. One that is not newer has
  // served its purpose and goes with the folder. With no record the folder is pruned to the
  // announcement.
  if (ready && ready->Version.Compare(running) > 0) {
    if (!d_.downloads->Matches(ready->Path, ready->Size, ready->SHA256)) {
      d_.log->Error("update: the downloaded file changed", ready->Path);
      errs.push_back(d_.downloads->Remove(ready->Path));
      errs.push_back(d_.updates->ClearReady(ctx));
      // With the record gone, the next Execute may download again; counting the attempt keeps a
      // file that changes each time from causing endless downloads.
      errs.push_back(d_.updates->CountAttempt(ctx, ready->Version));
    }
  } else if (ready) {
    errs.push_back(d_.downloads->Remove(d_.dir));
    errs.push_back(d_.updates->ClearReady(ctx));
    errs.push_back(d_.updates->ClearAttempts(ctx));
  } else {
    errs.push_back(Prune(ctx));
  }
  return errors::Join(std::move(errs));
}

std::optional<models::AppVersion> AppUpdateDownloadUseCase::Ready(const Context& ctx) {
  const models::AppVersion running = d_.check->Version();
  if (d_.installer == nullptr || running.IsDev()) return std::nullopt;
  std::optional<models::AppUpdateInfo> ready = d_.updates->Ready(ctx);
  if (!ready || ready->Version.Compare(running) <= 0) return std::nullopt;
  if (d_.updates->Attempts(ctx, ready->Version) >= kUpdateAttemptLimit) return std::nullopt;
  return ready->Version;
}

std::optional<models::AppVersion> AppUpdateDownloadUseCase::Manual(const Context& ctx) {
  std::optional<models::AppVersion> announced = d_.check->Available(ctx);
  if (!announced) return std::nullopt;
  // By hand means that no installer can be used here or that 4 attempts have failed. Below that,
  // the automatic way is still open.
  if (d_.installer == nullptr || !d_.installer->Available() ||
      d_.updates->Attempts(ctx, *announced) >= kUpdateAttemptLimit) {
    return announced;
  }
  return std::nullopt;
}

Error AppUpdateDownloadUseCase::Stop(const Context& ctx) {
  {
    std::lock_guard<std::mutex> c(cancel_mu_);
    // Must come before waiting for mu_, or Stop would sit out the whole download. Between runs
    // cancel_ is empty.
    if (cancel_) cancel_();
  }
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<models::AppUpdateInfo> ready = d_.updates->Ready(ctx);
  // Keeps a verified download but not a partial one for another version, even if it is announced.
  // With no record, install.log alone stays.
  return d_.downloads->Prune(d_.dir, Kept(ready ? std::optional(ready->Version) : std::nullopt));
}

}  // namespace hollvane::usecases
