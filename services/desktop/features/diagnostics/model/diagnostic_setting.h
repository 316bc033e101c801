// The diagnostics setting's model: the "Send error reports" switch with its
// confirmation before sending is turned on, the error line and the retry
// button. It reads and changes consent through the consent use case; events
// are captured and stored whatever the switch says, it governs sending only.
//
// The view draws from View() and reports the user's acts: Toggle when the
// checkbox is clicked, Confirm or Cancel on the dialog, Retry on the button.
//
// Thread safety: every method runs on the UI thread; the save runs on a
// background task and its result comes back through the host's post to the
// UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/usecases/diagnostics/diagnostic_consent_use_case.h"

namespace hollvane::features::diagnostics {

// The one field the screens hold: the consent use case.
struct DiagnosticPresenter {
  std::shared_ptr<usecases::IDiagnosticConsentUseCase> consent;
};

struct DiagnosticSettingView {
  bool Checked = false;       // sending is on
  bool Disabled = false;      // a save is running
  bool ConfirmShown = false;  // the confirmation dialog
  std::string Error;          // the error line; "" hidden
  bool RetryShown = false;
};

class DiagnosticSetting {
 public:
  // `post_to_ui`: the toolkit's run-on-UI-thread call.
  DiagnosticSetting(DiagnosticPresenter presenter, std::function<void(std::function<void()>)> post_to_ui);

  const DiagnosticSettingView& View() const { return view_; }
  // Runs after each save; does nothing until the shell sets it.
  std::function<void()> OnChanged = [] {};

  // The user clicked the checkbox, asking for `ticked`. Ticking only opens
  // the confirmation; unticking stops sending at once, then saves.
  void Toggle(bool ticked);
  void Confirm();
  // Cancel or dismiss of the dialog: nothing changes.
  void Cancel();
  void Retry();
  // The shell stops: the dialog goes.
  void Hide() { view_.ConfirmShown = false; }

 private:
  void Save(bool enabled);

  const DiagnosticPresenter presenter_;
  const std::function<void(std::function<void()>)> post_to_ui_;
  DiagnosticSettingView view_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // results after destruction are dropped
};

}  // namespace hollvane::features::diagnostics
