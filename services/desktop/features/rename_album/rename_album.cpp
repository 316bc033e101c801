/*
 * Joins a modal holding one title entry to the presenter: an edit is judged at once and switches
 * the save button, while saving hides the modal, writes, logs a failure and then runs the caller's
 * callback. Ask builds the dialog, makes it hold itself, shows it and then requests the focus.
 * Closing drops that hold, so code that hides the modal must keep its own reference if it still
 * needs the members.
 */
#include "services/desktop/features/rename_album/rename_album.h"

#include <utility>

#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::rename_album {

RenameDialog::RenameDialog(std::shared_ptr<RenameAlbumPresenter> presenter, ui::OverlayStack* window,
                           std::function<void()> after_rename, std::shared_ptr<adapters::ILoggerAdapter> log,
                           models::AlbumInfo album)
    : presenter_(std::move(presenter)),
      after_rename_(std::move(after_rename)),
      log_(std::move(log)),
      album_(std::move(album)),
      modal_(ui::Tr("rename_album"), window),
      entry_(ui::Entry::New()) {
  // Filled before OnChanged is set, so this first text cannot reach Validate, which needs save_.
  entry_->SetText(album_.Title);
  const std::vector<ui::ModalButton> buttons = modal_.SetContent(
      [this] {
        ui::Col(4, {[this] { ui::ModalParagraph(ui::Tr("album_title")); }, [this] { entry_->Draw(); },
                    [this] { ui::DrawProblem(problem_); }});
      },
      {ui::ModalAction{ui::Tr("cancel"), ui::Importance::Medium, 0, false, [this] { modal_.Hide(); }},
       ui::ModalAction{ui::Tr("save"), ui::Importance::High, 0, false, [this] { Save(); }}});
  // Relies on the buttons coming in the order of the actions above: 0 is cancel, 1 is save.
  save_ = buttons.at(1);
  entry_->OnChanged = [this](std::string_view) { Validate(); };
  entry_->OnSubmitted = ui::SubmitTo(save_.get());
  modal_.OnClosed = [this] { self_.reset(); };
  // The title is first judged when it changes: a blank stored title opens
  // with save enabled, and Save itself refuses it.
}

void RenameDialog::Validate() {
  if (TrimTitle(entry_->Text()).empty()) {
    ui::Say(problem_, ui::Tr("album_title_required"));
    save_->disabled = true;
  } else {
    problem_ = ui::Problem();
    save_->disabled = false;
  }
}

void RenameDialog::Save() {
  if (TrimTitle(entry_->Text()).empty()) return;
  // Hiding releases the dialog's hold on itself.
  const std::shared_ptr<RenameDialog> keep = self_;
  const std::string title(entry_->Text());
  modal_.Hide();
  // The modal is already hidden, so a failure can no longer be shown in it and goes to the log
  // only.
  const RenameOutcome outcome = presenter_->Rename(Context(), title, album_);
  if (outcome.Err) log_->Error("rename album", {{"album", album_.ID}, {"err", outcome.Err.Message()}});
  if (outcome.Renamed && after_rename_) after_rename_();
}

std::shared_ptr<RenameDialog> RenameDialog::Ask(std::shared_ptr<RenameAlbumPresenter> presenter,
                                                ui::OverlayStack* window, std::function<void()> after_rename,
                                                std::shared_ptr<adapters::ILoggerAdapter> log,
                                                models::AlbumInfo album) {
  auto dialog = std::make_shared<RenameDialog>(std::move(presenter), window, std::move(after_rename), std::move(log),
                                               std::move(album));
  // Without this the dialog would die as soon as the caller dropped the returned pointer, which
  // the menu item does at once.
  dialog->self_ = dialog;
  dialog->modal_.Show();
  dialog->entry_->RequestFocus();
  return dialog;
}

ui::MenuItem MenuItem(std::shared_ptr<RenameAlbumPresenter> presenter, ui::OverlayStack* window,
                      std::function<void()> after_rename, std::shared_ptr<adapters::ILoggerAdapter> log,
                      models::AlbumInfo album) {
  // The action is not mutable, so its captures are copied into each dialog and the item can be
  // chosen again. The window is a bare pointer and must outlive the item's action.
  return ui::MenuItem{ui::Tr("rename"), [presenter = std::move(presenter), window,
                                         after_rename = std::move(after_rename), log = std::move(log),
                                         album = std::move(album)] {
                        (void)RenameDialog::Ask(presenter, window, after_rename, log, album);
                      },
                      ui::CurrentTheme().Icon("documentCreate").source};
}

}  // namespace hollvane::features::rename_album
