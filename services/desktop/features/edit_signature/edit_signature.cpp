/*
 * Offers a menu entry while the presenter allows editing, and runs the dialog behind it. Open
 * builds a fresh entry and buttons from the shared account view; the Save button and Enter both
 * lead to Submit. A successful save closes the dialog and reports through OnResult, while a
 * failure fills problem_ and leaves the dialog open.
 */
#include "services/desktop/features/edit_signature/edit_signature.h"

#include <utility>

#include "core/data/consts/errors.h"
#include "core/lib/context.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::edit_signature {

EditSignature::EditSignature(std::shared_ptr<EditSignaturePresenter> presenter, ui::OverlayStack* window,
                             std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), log_(std::move(log)), modal_(ui::Tr("edit_signature_title"), window) {
  modal_.SetWidth(kWidth);
}

std::shared_ptr<EditSignature> NewEditSignature(std::shared_ptr<EditSignaturePresenter> presenter,
                                                ui::OverlayStack* window,
                                                std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<EditSignature>(std::move(presenter), window, std::move(log));
}

std::vector<ui::MenuItem> EditSignature::MenuItems() {
  if (!presenter_->Wanted()) return {};
  const std::string signature = presenter_->Account().View().Account.Status.Signature;
  const std::string label =
      signature.empty() ? ui::Tr("edit_signature_add") : ui::Tr("edit_signature", {{"Signature", signature}});
  // weak_from_this is empty unless a shared_ptr owns the object, hence the factory.
  return {ui::MenuItemOpening(label, weak_from_this())};
}

void EditSignature::Open() {
  modal_.Hide();
  entry_ = ui::Entry::New(ui::Tr("register_signature"));
  entry_->SetText(presenter_->Account().View().Account.Status.Signature);
  // Clears the refusal of an earlier opening.
  problem_ = ui::Problem();
  std::vector<ui::ModalAction> actions;
  actions.push_back({ui::Tr("cancel"), ui::Importance::Medium, 0, false, [this] { modal_.Hide(); }});
  actions.push_back({ui::Tr("save"), ui::Importance::High, 0, false, [this] { Submit(); }});
  // The content holds its own reference to this entry, but reads problem_ through `this`, so a
  // later Say shows up in the next drawing.
  const ui::EntryRef entry = entry_;
  const std::vector<ui::ModalButton> buttons = modal_.SetContent(
      [this, entry] {
        ui::Col(12, {[] { ui::ModalParagraph(ui::Tr("register_signature_text")); }, [entry] { entry->Draw(); },
                     [this] { ui::DrawProblem(problem_); }});
      },
      std::move(actions));
  // Save is the last action pushed, so its button is the last one returned; a new action after it
  // would break this.
  save_ = buttons.back();
  entry_->OnSubmitted = ui::SubmitTo(save_.get());
  modal_.Show();
  entry_->RequestFocus();
}

void EditSignature::Submit() {
  // There is no entry before the first Open.
  if (!entry_) return;
  const Error err = presenter_->Save(Context::Background(), entry_->Text());
  if (!err) {
    modal_.Hide();
    OnResult(ui::Tr("edit_signature_done"));
    return;
  }
  // A refused text is the user's to correct and is not logged; other errors are. kMaxSignature
  // only fills the message, so it must agree with the limit the use case enforces.
  if (errors::Is(err, consts::ErrSignatureInvalid)) {
    ui::Say(problem_, ui::Tr("register_signature_invalid", {{"Max", std::to_string(kMaxSignature)}}));
  } else {
    if (log_) log_->Error("save signature", {{"err", err.Message()}});
    ui::Say(problem_, ui::Tr("edit_signature_failed"));
  }
  // The problem text has just changed what the content draws, so the dialog is fitted to it again.
  modal_.Refit();
}

}  // namespace hollvane::features::edit_signature
