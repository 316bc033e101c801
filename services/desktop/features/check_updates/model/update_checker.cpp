/*
 * Runs update checks on background tasks and turns their outcome into menu entries and notices.
 * Start begins the first run; a run checks, downloads, reads the status and, given a positive
 * delay, arms a timer task that starts the next run. Stop cancels the timer and the current
 * context, then puts a fresh context in place for later runs. The lock covers this shared state
 * but is released before a check, so Stop can get through while one is running.
 */
#include "services/desktop/features/check_updates/model/update_checker.h"

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/lib/i18n/translations.h"

namespace hollvane::features::check_updates {

// The download step runs even when the check failed, and the check's delay is returned in either
// case.
usecases::UpdateDelay CheckUpdatesPresenter::Check(const Context& ctx) {
  auto [delay, err] = checker_->Execute(ctx);
  if (err) log_->Error("update check", {{"err", err}});
  if (Error derr = downloader_->Execute(ctx)) log_->Error("update download", {{"err", derr}});
  return delay;
}

UpdateStatus CheckUpdatesPresenter::Status(const Context& ctx) {
  // The order decides the stage: a release that is ready or needs installing by hand is reported
  // as such, even if the check still lists it as available.
  if (auto v = downloader_->Ready(ctx)) return {UpdateStage::kReady, *v};
  if (auto v = downloader_->Manual(ctx)) return {UpdateStage::kManual, *v};
  if (auto v = checker_->Available(ctx)) return {UpdateStage::kDownloading, *v};
  return {};
}

models::AppVersion CheckUpdatesPresenter::ChangelogVersion(const Context& ctx) {
  if (auto v = checker_->Available(ctx)) return *v;
  return checker_->Version();
}

// kNone would share the "update_available" text with kManual; the callers here ask only for a
// stage that has something to show.
std::string Describe(const UpdateStatus& status) {
  const char* key = status.Stage == UpdateStage::kDownloading ? "update_downloading"
                    : status.Stage == UpdateStage::kReady     ? "update_ready"
                                                              : "update_available";
  return i18n::Text(key, {{"Version", status.Version.String()}});
}

UpdateChecker::UpdateChecker(std::shared_ptr<CheckUpdatesPresenter> presenter, UpdateCheckerHost host)
    : presenter_(std::move(presenter)), host_(std::move(host)) {
  std::tie(ctx_, cancel_) = Context::Background().WithCancel();
}

UpdateChecker::~UpdateChecker() { Stop(); }

void UpdateChecker::Start() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_) return;
    started_ = true;
  }
  lib::StartInBackground([this] { Run(); });
}

void UpdateChecker::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (timer_cancel_) timer_cancel_();
  timer_cancel_ = nullptr;
  // A run in progress keeps its own copy of the cancelled context and so cannot arm a new timer,
  // while a run started later by Toggle gets the fresh one.
  cancel_();
  std::tie(ctx_, cancel_) = Context::Background().WithCancel();
}

// The caller holds mu_. Any earlier timer is cancelled first, so overlapping runs leave one timer
// at most; a zero or negative delay leaves none.
void UpdateChecker::ArmLocked(usecases::UpdateDelay delay, const Context& run_ctx) {
  if (timer_cancel_) timer_cancel_();
  timer_cancel_ = nullptr;
  if (delay <= usecases::UpdateDelay::zero() || run_ctx.Done()) return;
  // Being a child of the run's context, the timer ends on Stop as well as on its own cancel.
  auto [timer_ctx, cancel] = run_ctx.WithCancel();
  timer_cancel_ = cancel;
  lib::StartInBackground([this, timer_ctx = timer_ctx, delay] {
    // A stopped or re-armed timer ends its wait early and starts nothing.
    if (!timer_ctx.SleepFor(std::chrono::duration_cast<Context::Clock::duration>(delay))) Run();
  });
}

void UpdateChecker::Run() {
  Context ctx;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ctx = ctx_;
  }
  if (ctx.Done()) return;
  usecases::UpdateDelay delay = presenter_->Check(ctx);
  UpdateStatus status = presenter_->Status(ctx);
  bool notify = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ArmLocked(delay, ctx);
    // Ready 1.2.0 found by two runs in a row is notified once; ready 1.3.0 after it differs in
    // version and is notified again.
    if ((status.Stage == UpdateStage::kReady || status.Stage == UpdateStage::kManual) && !(status == notified_)) {
      notified_ = status;
      notify = true;
    }
  }
  if (notify && host_.post_to_ui) {
    std::string text = Describe(status);
    host_.post_to_ui([this, text] { OnFound(text); });
  }
}

void UpdateChecker::Toggle(bool on) {
  // The setting is stored first; if that fails, the timer and the download stay as they were.
  if (Error err = presenter_->checker().SetEnabled(Context::Background(), on)) {
    presenter_->log().Error("update check setting", {{"err", err}});
    return;
  }
  bool started;
  {
    std::lock_guard<std::mutex> lock(mu_);
    started = started_;
    if (!on) {
      if (timer_cancel_) timer_cancel_();
      timer_cancel_ = nullptr;
    }
  }
  // Before Start, switching on only stores the setting.
  if (on && started) lib::StartInBackground([this] { Run(); });
  if (!on) {
    // The task holds the presenter instead of this, so it does not depend on the checker still
    // existing.
    auto presenter = presenter_;
    lib::StartInBackground([presenter] {
      if (Error err = presenter->downloader().Stop(Context::Background())) {
        presenter->log().Error("update download stop", {{"err", err}});
      }
    });
  }
}

std::vector<UpdateMenuItem> UpdateChecker::MenuItems() {
  const Context bg = Context::Background();
  const bool enabled = presenter_->checker().Enabled(bg);
  const UpdateStatus status = presenter_->Status(bg);
  const models::AppVersion changelog = presenter_->ChangelogVersion(bg);
  std::vector<UpdateMenuItem> items;
  // The action flips the state seen when the menu was built, so a second tap needs a newly built
  // list.
  items.push_back({i18n::Text("check_updates_setting"), true, true, enabled, [this, enabled] { Toggle(!enabled); }});
  switch (status.Stage) {
    case UpdateStage::kDownloading:
      items.push_back({Describe(status), false, false, false, nullptr});
      break;
    case UpdateStage::kReady:
      items.push_back({Describe(status), false, false, false, nullptr});
      items.push_back({i18n::Text("restart_now"), true, false, false, [this] {
                         // The restart must be requested before quitting, since the update is
                         // installed on quit.
                         presenter_->installer().RestartAfter();
                         if (host_.quit) host_.quit();
                       }});
      break;
    case UpdateStage::kManual:
      items.push_back({Describe(status), true, false, false, host_.open_download_page});
      break;
    case UpdateStage::kNone:
      break;
  }
  items.push_back({i18n::Text("download_page"), true, false, false, host_.open_download_page});
  auto open_changelog = host_.open_changelog;
  items.push_back({i18n::Text("changelog"), true, false, false, [open_changelog, changelog] {
                     if (open_changelog) open_changelog(changelog);
                   }});
  return items;
}

}  // namespace hollvane::features::check_updates
