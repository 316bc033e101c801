/*
 * Offers a menu item that opens a dialog with the two lines of an account fingerprint and lets the
 * user copy them. FingerprintItems gets the lines from the presenter while the menu is built, and
 * choosing the item hands them to ShowFingerprint. The dialog then keeps itself alive through
 * self_ until its modal closes.
 */
#include "services/desktop/entities/account/fingerprint.h"

#include <imgui.h>

#include <utility>

#include "services/desktop/shared/ui/fonts.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::entities::account {

namespace {

// One line in the monospace font, centred in the available width.
void CentredMonospaceLine(const std::string& text) {
  const ui::FontBook* book = ui::CurrentFontBook();
  ImFont* mono = book != nullptr ? book->Monospace() : nullptr;
  // Pushed before measuring, because CalcTextSize uses the current font. The pop below tests the
  // same pointer, which keeps ImGui's font stack balanced when no monospace font is available.
  if (mono != nullptr) ImGui::PushFont(mono);
  const float width = ImGui::CalcTextSize(text.c_str()).x;
  const float available = ui::AvailableWidth();
  // With 400 available and a text 300 wide the cursor moves right by 50. A text wider than the
  // space stays at the left edge instead of getting a negative shift.
  if (available > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - width) / 2);
  ImGui::TextUnformatted(text.c_str());
  if (mono != nullptr) ImGui::PopFont();
}

}  // namespace

FingerprintDialog::FingerprintDialog(ui::OverlayStack* window, std::string first, std::string second)
    : modal_(ui::Tr("fingerprint_title"), window), first_(std::move(first)), second_(std::move(second)) {
  // These callbacks capture a bare `this`, so they rely on self_ holding the dialog while the
  // modal is shown.
  modal_.SetContent([this] { DrawBody(); },
                    {ui::ModalAction{ui::Tr("fingerprint_copy"), ui::Importance::Medium, 0, false, [this] { Copy(); }},
                     ui::ModalAction{ui::Tr("close"), ui::Importance::Medium, 0, false, [this] { modal_.Hide(); }}});
  // Hiding releases the dialog's hold on itself (the modal runs OnClosed from a copy).
  modal_.OnClosed = [this] { self_.reset(); };
}

void FingerprintDialog::DrawBody() {
  ui::Col(12, {[] { ui::ModalParagraph(ui::Tr("fingerprint_text")); },
               [this] { ui::Col(0, {[this] { CentredMonospaceLine(first_); }, [this] { CentredMonospaceLine(second_); }}); },
               [this] {
                 if (notice_.visible) ui::ModalParagraph(notice_.text);
               }});
}

void FingerprintDialog::Copy() {
  const std::string line = first_ + " " + second_;
  // ImGui's clipboard call needs a current context; without one the copy is skipped, while the
  // notice is still set.
  if (ImGui::GetCurrentContext() != nullptr) ImGui::SetClipboardText(line.c_str());
  ui::Say(notice_, ui::Tr("fingerprint_copied"));
  // The notice adds a paragraph to the body, so the modal is fitted again.
  modal_.Refit();
}

std::shared_ptr<FingerprintDialog> ShowFingerprint(ui::OverlayStack* window, const std::string& first,
                                                   const std::string& second) {
  auto dialog = std::make_shared<FingerprintDialog>(window, first, second);
  // Set before Show, since the menu item drops the returned pointer and the dialog would otherwise
  // be destroyed at once.
  dialog->self_ = dialog;
  dialog->modal_.Show();
  return dialog;
}

std::vector<ui::MenuItem> FingerprintItems(std::shared_ptr<AccountPresenter> presenter,
                                           std::shared_ptr<adapters::e2e::IFingerprintAdapter> adapter,
                                           ui::OverlayStack* window) {
  if (!presenter || !adapter) return {};
  auto lines = presenter->Fingerprint(*adapter);
  if (!lines) return {};
  // The lines are copied into the callback, but `window` is a plain pointer and must outlive the
  // menu item.
  return {ui::MenuItem{ui::Tr("fingerprint"), [window, lines = *lines] {
                         (void)ShowFingerprint(window, lines.first, lines.second);
                       }}};
}

}  // namespace hollvane::entities::account
