/*
 * Keeps the switch's visible state and saves changes of consent off the UI thread. Ticking only
 * raises a question, which Confirm turns into a save, while unticking stops sending and saves
 * directly. Each save disables the box, writes in the background and posts its result back, where
 * the view is refreshed and OnChanged runs.
 */
#include "services/desktop/features/diagnostics/model/diagnostic_setting.h"

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/lib/i18n/translations.h"

namespace hollvane::features::diagnostics {

DiagnosticSetting::DiagnosticSetting(DiagnosticPresenter presenter,
                                     std::function<void(std::function<void()>)> post_to_ui)
    : presenter_(std::move(presenter)), post_to_ui_(std::move(post_to_ui)) {
  view_.Checked = presenter_.consent->Enabled();
}

void DiagnosticSetting::Toggle(bool ticked) {
  if (view_.Disabled) return;
  if (ticked) {
    // The box shows what is saved, not the wish, until the user confirms.
    view_.Checked = false;
    view_.ConfirmShown = true;
    return;
  }
  presenter_.consent->Stop();  // sending ends before anything is written
  Save(false);
}

void DiagnosticSetting::Confirm() {
  // A confirm without an open question is ignored, so a second click starts no second save.
  if (!view_.ConfirmShown) return;
  view_.ConfirmShown = false;
  Save(true);
}

void DiagnosticSetting::Cancel() { view_.ConfirmShown = false; }

void DiagnosticSetting::Retry() {
  if (view_.RetryShown) Save(false);
}

void DiagnosticSetting::Save(bool enabled) {
  view_.Disabled = true;
  // The task may outlive the model, so it works on its own copies and leaves `this` alone until
  // the posted part has checked alive.
  auto consent = presenter_.consent;
  auto post = post_to_ui_;
  std::weak_ptr<bool> alive = alive_;
  lib::StartInBackground([this, consent, post, alive, enabled] {
    Error err = consent->SetEnabled(Context::Background(), enabled);
    post([this, consent, alive, enabled, err] {
      if (alive.expired()) return;
      // Read back from the use case instead of taken from `enabled`, so a failed enable leaves the
      // box unticked.
      view_.Checked = consent->Enabled();
      view_.Disabled = false;
      view_.Error.clear();
      view_.RetryShown = false;
      if (err) {
        view_.Error = i18n::Text(enabled ? "diagnostics_enable_failed" : "diagnostics_disable_failed");
        // Retry can only save false; a failed enable has to pass the confirmation again.
        view_.RetryShown = !enabled;
      }
      OnChanged();
    });
  });
}

}  // namespace hollvane::features::diagnostics
