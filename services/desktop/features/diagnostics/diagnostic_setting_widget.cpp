/*
 * Draws the setting from the model's view and turns clicks into model calls. Ticking runs through
 * Toggle into the model, and Sync then opens or closes the dialog to match the model's
 * ConfirmShown flag. The dialog's answers go back as Cancel or Confirm. The widget keeps no copy
 * of the state, so a model change to ConfirmShown made elsewhere reaches the dialog only when Sync
 * is called.
 */
#include "services/desktop/features/diagnostics/diagnostic_setting_widget.h"

#include <imgui.h>

#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::diagnostics {

DiagnosticSettingWidget::DiagnosticSettingWidget(DiagnosticSetting& setting, ui::OverlayStack* window)
    : setting_(setting), confirm_(ui::Tr("diagnostics_confirm_title"), window) {
  // Cancel, Escape and the confirm button all end the model's question, so
  // the dialog never outlives it.
  confirm_.OnDismiss = [this] {
    setting_.Cancel();
    confirm_.Hide();
  };
}

void DiagnosticSettingWidget::Toggle(bool ticked) {
  setting_.Toggle(ticked);
  Sync();
}

void DiagnosticSettingWidget::Sync() {
  const bool wanted = setting_.View().ConfirmShown;
  // Acts only on a difference between model and dialog, so repeated calls do not rebuild an open
  // dialog.
  if (wanted && !confirm_.Visible()) {
    std::vector<ui::ModalAction> actions;
    actions.push_back({ui::Tr("cancel"), ui::Importance::Medium, 0, false, [this] { confirm_.Dismiss(); }});
    actions.push_back({ui::Tr("diagnostics_enable"), ui::Importance::High, 0, false, [this] {
                         // Hides instead of dismissing: OnDismiss cancels the question, and
                         // Confirm does nothing once ConfirmShown is false.
                         confirm_.Hide();
                         setting_.Confirm();
                       }});
    (void)confirm_.SetContent([] { ui::ModalParagraph(ui::Tr("diagnostics_confirm_body")); }, std::move(actions));
    confirm_.Show();
  } else if (!wanted && confirm_.Visible()) {
    confirm_.Hide();
  }
}

void DiagnosticSettingWidget::Hide() {
  setting_.Hide();
  confirm_.Hide();
}

void DiagnosticSettingWidget::Draw(float width) {
  const DiagnosticSettingView& view = setting_.View();
  ImGui::PushID("diagnostics");
  // ImGui flips this copy; the model decides what the box shows in the next frame.
  bool ticked = view.Checked;
  if (view.Disabled) ImGui::BeginDisabled();
  const bool clicked = ImGui::Checkbox((ui::Tr("diagnostics_setting") + "##check").c_str(), &ticked);
  if (view.Disabled) ImGui::EndDisabled();
  if (!view.Error.empty()) {
    for (const std::string& line : ui::WrapLines(view.Error, 13, width)) (void)ui::Text(line, ui::ColorError, false, 13);
  }
  bool retry = false;
  if (view.RetryShown) retry = ui::Button(ui::Tr("diagnostics_retry"));
  ImGui::PopID();
  // The acts wait until drawing is done because view refers to the live state: a save sets
  // Disabled, which would unbalance BeginDisabled and EndDisabled.
  if (clicked) Toggle(ticked);
  if (retry) setting_.Retry();
}

}  // namespace hollvane::features::diagnostics
