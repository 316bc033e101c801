/*
 * Decides when to ask the release host for a newer release and which part of the answer to keep.
 * Execute takes one check through fetch, signature, parsing and Finish, and tells the caller how
 * long to wait for the next run. The result lives in app_state rows, so Release and Available read
 * it back and verify and parse it again on each call. The one piece of check state held in memory
 * is the flag for a failed signature, which Execute uses under its lock.
 */
#include "core/usecases/update/app_update_check_use_case.h"

#include <charconv>

#include "core/data/consts/errors.h"

namespace hollvane::usecases {
namespace {

constexpr const char* kCheckUpdates = "check_updates";
constexpr const char* kCheckedAt = "update_checked_at";
constexpr const char* kAvailable = "update_available";
// The signature file of the announced manifest. A stored announcement is
// trusted only while this still verifies it: the database is not a place
// downloaded code may be pointed at unchecked.
constexpr const char* kAvailableSignature = "update_available_signature";

}  // namespace

std::string BuildReleasePlatform() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux";
#else
  return "";
#endif
}

bool AppUpdateCheckUseCase::Enabled(const Context& ctx) {
  Result<repositories::AppStateValue> v = d_.state->Get(ctx, kCheckUpdates);
  // A read error counts as on: the switch only ever turns checks off.
  return !(v.ok() && v->found && v->value == "0");
}

Error AppUpdateCheckUseCase::SetEnabled(const Context& ctx, bool on) {
  return d_.state->Set(ctx, kCheckUpdates, on ? "1" : "0");
}

bool AppUpdateCheckUseCase::Off(const Context& ctx) {
  return d_.version.IsDev() || d_.platform.empty() || !Enabled(ctx);
}

std::optional<models::ReleaseManifest> AppUpdateCheckUseCase::Release(const Context& ctx) {
  if (Off(ctx)) return std::nullopt;
  Result<repositories::AppStateValue> v = d_.state->Get(ctx, kAvailable);
  if (!v.ok() || !v->found) return std::nullopt;
  Result<repositories::AppStateValue> sig = d_.state->Get(ctx, kAvailableSignature);
  // Verify returns an Error, which is true on failure, so a signature that holds falls through to
  // the parsing below.
  if (!sig.ok() || !sig->found || d_.signature->Verify(v->value, sig->value)) return std::nullopt;
  models::ReleaseManifest m;
  if (models::ParseReleaseManifest(v->value, d_.platform, &m)) return std::nullopt;
  // The rows can outlive the installation of the version they name. With 2.0.0 stored, a running
  // 2.0.0 compares as 0 and gets nothing.
  if (m.Version.Compare(d_.version) <= 0) return std::nullopt;
  return m;
}

std::optional<models::AppVersion> AppUpdateCheckUseCase::Available(const Context& ctx) {
  std::optional<models::ReleaseManifest> m = Release(ctx);
  if (!m) return std::nullopt;
  return m->Version;
}

std::optional<Time> AppUpdateCheckUseCase::LastCheck(const Context& ctx) {
  Result<repositories::AppStateValue> v = d_.state->Get(ctx, kCheckedAt);
  if (!v.ok() || !v->found) return std::nullopt;
  int64_t secs = 0;
  const std::string& s = v->value;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), secs);
  // The whole text must be a number: "12x" stops at the x and is refused, as is an empty value.
  // The caller then sees no last check, so one is due.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return FromUnixSeconds(secs);
}

Error AppUpdateCheckUseCase::RecordCheck(const Context& ctx, Time now) {
  // Any recorded check ends the signature retry. Callers must hold mu_.
  signature_failed_ = false;
  return d_.state->Set(ctx, kCheckedAt, std::to_string(UnixSeconds(now)));
}

Error AppUpdateCheckUseCase::Finish(const Context& ctx, Time now, const adapters::ReleaseFiles* files,
                                    const models::ReleaseManifest* parsed) {
  // Written first, so a failure here leaves the stored announcement as it was. files is read only
  // when newer holds, which implies parsed is set; the caller passes both pointers or neither.
  HV_RETURN_IF_ERROR(RecordCheck(ctx, now));
  const bool newer = parsed != nullptr && parsed->Version.Compare(d_.version) > 0;
  if (!newer) {
    // The manifest goes first here: if the second write fails, the signature left alone announces
    // nothing, because Release stops at the missing manifest.
    HV_RETURN_IF_ERROR(d_.state->Set(ctx, kAvailable, std::string()));
    return d_.state->Set(ctx, kAvailableSignature, std::string());
  }
  // The signature goes first: a manifest left with a signature of another
  // manifest does not verify and so announces nothing.
  HV_RETURN_IF_ERROR(d_.state->Set(ctx, kAvailableSignature, files->Signature));
  return d_.state->Set(ctx, kAvailable, files->Manifest);
}

std::pair<UpdateDelay, Error> AppUpdateCheckUseCase::Execute(const Context& ctx) {
  if (Off(ctx)) return {UpdateDelay::zero(), Error()};
  std::lock_guard<std::mutex> lock(mu_);
  const Time now = d_.clock->Now();
  std::optional<Time> last = LastCheck(ctx);
  // A time in the future counts as due. Otherwise a stored time 2 h ahead, after the clock was set
  // back, would put the next check off by 26 h.
  if (last && *last <= now && !signature_failed_) {
    UpdateDelay remaining = std::chrono::duration_cast<UpdateDelay>(*last + kUpdateCheckInterval - now);
    if (remaining > UpdateDelay::zero()) return {remaining, Error()};
  }

  Result<adapters::ReleaseFiles> files = d_.releases->Fetch(ctx, d_.platform);
  if (!files.ok()) {
    // Not found is a definite answer, no release, so the old announcement is cleared. Other fetch
    // errors say nothing about releases and leave it in place.
    if (errors::Is(files.error(), consts::ErrNotFound)) {
      return {kUpdateCheckInterval, Finish(ctx, now, nullptr, nullptr)};
    }
    d_.log->Info("update check: fetch", files.error().Message());
    return {kUpdateCheckInterval, RecordCheck(ctx, now)};
  }
  if (Error err = d_.signature->Verify(files->Manifest, files->Signature)) {
    d_.log->Error("update check: signature", err.Message());
    // The first failure records no check and sets the flag, which lets the run after 5 minutes
    // pass the day's wait. A second failure in a row is recorded, and RecordCheck resets the flag.
    if (signature_failed_) return {kUpdateCheckInterval, RecordCheck(ctx, now)};
    signature_failed_ = true;
    return {kUpdateSignatureRetry, Error()};
  }
  models::ReleaseManifest parsed;
  if (Error err = models::ParseReleaseManifest(files->Manifest, d_.platform, &parsed)) {
    d_.log->Error("update check: manifest", err.Message());
    return {kUpdateCheckInterval, RecordCheck(ctx, now)};
  }
  return {kUpdateCheckInterval, Finish(ctx, now, &*files, &parsed)};
}

}  // namespace hollvane::usecases
