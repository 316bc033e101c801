/*
 * Shows a modal with a person's name on one line and saves it through the presenter. Unlike a
 * dialog that closes first, it stays open during the write, so a refused or failed save can be
 * explained under the entry and tried again; only a successful save hides it and runs the
 * callback. Ask makes the dialog hold itself before showing it, and closing the modal ends that
 * hold.
 */
#include "services/desktop/features/rename_person/rename_person.h"

#include <string>
#include <utility>

#include "core/data/models/unicode.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::rename_person {
namespace {

// What the user is told when the name was not saved.
std::string RenameRefusalText(const RenameResult& result) {
  // The error is looked at first because a failed update comes with the outcome SaveOK, which by
  // itself would look like success.
  if (result.Err) return ui::Tr("person_save_failed");
  switch (result.Outcome) {
    case consts::SaveNameRequired:
      return ui::Tr("name_required");
    case consts::SaveNameTaken:
      return ui::Tr("name_taken");
    case consts::SaveDiedBeforeBorn:
      return ui::Tr("died_before_born");
    case consts::SaveBornInvalid:
    case consts::SaveDiedInvalid:
      return ui::Tr("bad_date");
    // Not a refusal, so it shares the general text below with values that have no case here.
    case consts::SaveOK:
      break;
  }
  return ui::Tr("person_save_failed");
}

}  // namespace

RenamePerson::RenamePerson(ui::OverlayStack* window, std::shared_ptr<RenamePersonPresenter> presenter,
                           std::function<void()> on_saved, std::shared_ptr<adapters::ILoggerAdapter> log,
                           models::PersonInfo person)
    : presenter_(std::move(presenter)),
      on_saved_(std::move(on_saved)),
      log_(std::move(log)),
      person_(std::move(person)),
      modal_(ui::Tr("rename_person"), window),
      entry_(ui::Entry::New()) {
  // Set before OnChanged is in place, so filling the entry does not run Validate while save_ is
  // still unset.
  entry_->SetText(NameLine(person_));
  const std::vector<ui::ModalButton> buttons = modal_.SetContent(
      [this] {
        ui::Col(8, {[] { ui::Text(ui::Tr("rename_person_caption"), ui::ColorTextMuted, false, 12); },
                    [this] { entry_->Draw(); }, [this] { ui::DrawProblem(problem_); }});
      },
      {ui::ModalAction{ui::Tr("cancel"), ui::Importance::Medium, 0, false, [this] { modal_.Hide(); }},
       ui::ModalAction{ui::Tr("save"), ui::Importance::High, 0, false, [this] { Save(); }}});
  save_ = buttons.at(1);
  // Set after the buttons exist; Save starts enabled and the line is first
  // judged when it changes.
  entry_->OnChanged = [this](std::string_view) { (void)Validate(); };
  entry_->OnSubmitted = ui::SubmitTo(save_.get());
  modal_.OnClosed = [this] { self_.reset(); };
}

// Keeps message and button in step: a blank line shows the problem and disables save, any other
// text clears both, including a refusal left by an earlier Save.
bool RenamePerson::Validate() {
  if (models::TrimSpace(entry_->Text()).empty()) {
    ui::Say(problem_, ui::Tr("person_name_required"));
    save_->disabled = true;
    return false;
  }
  problem_ = ui::Problem();
  save_->disabled = false;
  return true;
}

void RenamePerson::Save() {
  // Judges the line again because one that was blank from the start has not been through
  // OnChanged; the user then sees why nothing is saved.
  if (!Validate()) return;
  const std::string text(entry_->Text());
  const RenameResult result = presenter_->Rename(Context::Background(), text, person_);
  // The log may be null and is then skipped; a refusal without an error, such as a taken name, is
  // not logged.
  if (result.Err && log_) log_->Error("rename person", {{"person", person_.ID}, {"err", result.Err.Message()}});
  if (!result.Saved()) {
    // The dialog stays with the typed line: nothing was written.
    ui::Say(problem_, RenameRefusalText(result));
    return;
  }
  // Hiding releases the dialog's hold on itself.
  const std::shared_ptr<RenamePerson> keep = self_;
  modal_.Hide();
  // Runs after the modal is hidden, with keep holding the dialog so that on_saved_ is still there
  // to call.
  if (on_saved_) on_saved_();
}

std::shared_ptr<RenamePerson> Ask(ui::OverlayStack* window, std::shared_ptr<RenamePersonPresenter> presenter,
                                  std::function<void()> on_saved, std::shared_ptr<adapters::ILoggerAdapter> log,
                                  models::PersonInfo person) {
  auto dialog = std::make_shared<RenamePerson>(window, std::move(presenter), std::move(on_saved), std::move(log),
                                               std::move(person));
  // Set before Show, so the dialog already holds itself when it appears and lives on if the caller
  // ignores the result.
  dialog->self_ = dialog;
  dialog->modal_.Show();
  dialog->entry_->RequestFocus();
  return dialog;
}

}  // namespace hollvane::features::rename_person
