// The diagnostics setting as the account panel's settings show it: the
// "Send error reports" check box, the error line of the last save and its
// retry button, and the confirmation dialog before sending is turned on.
// The choices go to the DiagnosticSetting model, which owns the state.
//
// UI thread only. The model and the window's overlay stack must outlive it.
#pragma once

#include "services/desktop/features/diagnostics/model/diagnostic_setting.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::diagnostics {

class DiagnosticSettingWidget {
 public:
  DiagnosticSettingWidget(DiagnosticSetting& setting, ui::OverlayStack* window);
  DiagnosticSettingWidget(const DiagnosticSettingWidget&) = delete;
  DiagnosticSettingWidget& operator=(const DiagnosticSettingWidget&) = delete;

  // Draws the check box, the error line `width` wide and the retry button at
  // the cursor.
  void Draw(float width);
  // What the check box does when clicked: the model's toggle, and the
  // confirmation when the model asks for it.
  void Toggle(bool ticked);
  // Shows or hides the confirmation to follow the model.
  void Sync();
  void Hide();

  ui::Modal& Confirmation() { return confirm_; }

 private:
  DiagnosticSetting& setting_;
  ui::Modal confirm_;
};

}  // namespace hollvane::features::diagnostics
