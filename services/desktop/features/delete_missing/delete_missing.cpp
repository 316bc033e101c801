/*
 * Removes photos whose files are missing from the library, for a whole album or a single photo.
 * Both entry points go through Preview, which reads in the background, then Confirm on the UI
 * thread, then Delete and Deleted. The flag busy_ allows one background step at a time, and it is
 * free again while the confirmation is open. Posted results hold the object weakly, so they are
 * dropped once it is gone.
 */
#include "services/desktop/features/delete_missing/delete_missing.h"

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::delete_missing {

DeleteMissing::DeleteMissing(std::shared_ptr<DeleteMissingPresenter> presenter, ui::OverlayStack* window,
                             std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), window_(window), log_(std::move(log)) {}

std::shared_ptr<DeleteMissing> NewDeleteMissing(std::shared_ptr<DeleteMissingPresenter> presenter,
                                                ui::OverlayStack* window,
                                                std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<DeleteMissing>(std::move(presenter), window, std::move(log));
}

std::vector<ui::MenuItem> DeleteMissing::MenuItems(int missing, const models::AlbumInfo& album) {
  // With nothing missing the menu gets no entry at all, rather than a disabled one.
  if (missing <= 0) return {};
  std::weak_ptr<DeleteMissing> weak = weak_from_this();
  return {ui::MenuItem{ui::Tr("delete_missing", {{"Count", missing}}), [weak, album] {
                         if (auto self = weak.lock()) self->AskAlbum(album);
                       },
                       ui::CurrentTheme().Icon("broken-image").source}};
}

void DeleteMissing::PhotoButton(int64_t photo_id) {
  if (ui::Button(ui::Tr("delete_from_album"), ui::Importance::Danger, busy_)) AskPhoto(photo_id);
}

void DeleteMissing::AskAlbum(const models::AlbumInfo& album) {
  // The read runs off the UI thread, so it captures the presenter and the ID instead of this; the
  // shared pointer keeps the presenter alive even if this object goes first.
  auto presenter = presenter_;
  const int64_t id = album.ID;
  Preview(ui::Tr("delete_missing_in_album", {{"Title", album.Title}}),
          [presenter, id] { return presenter->ForAlbum(Context::Background(), id); });
}

void DeleteMissing::AskPhoto(int64_t photo_id) {
  auto presenter = presenter_;
  Preview(ui::Tr("delete_missing_photo"),
          [presenter, photo_id] { return presenter->ForPhoto(Context::Background(), photo_id); });
}

void DeleteMissing::Preview(std::string title, std::function<Result<usecases::MissingPhotosDeletion>()> read) {
  if (busy_) return;
  busy_ = true;
  std::weak_ptr<DeleteMissing> weak = weak_from_this();
  lib::StartInBackground([weak, title = std::move(title), read = std::move(read)] {
    auto preview = read();
    (void)ui::RunOnUiThread([weak, title, preview = std::move(preview)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      // Cleared before Confirm, because Delete returns at once while busy_ is set.
      self->busy_ = false;
      self->Confirm(title, std::move(preview));
    });
  });
}

void DeleteMissing::Confirm(const std::string& title, Result<usecases::MissingPhotosDeletion> preview) {
  // The error check must precede value(), and the empty check precedes the dialog, so the user is
  // never asked to confirm deleting nothing.
  if (!preview.ok()) return Inform(ui::Tr("delete_failed"), preview.error().Message());
  if (preview.value().Empty()) return Inform(ui::Tr("nothing_to_delete"), ui::Tr("files_are_back"));
  // Built before the preview is moved into the button's action below.
  const std::string text = presenter_->Describe(preview.value());
  std::weak_ptr<DeleteMissing> weak = weak_from_this();
  modal_ = ui::NewConfirm(
      title, [text] { ui::ModalParagraph(text); },
      ui::ModalAction{ui::Tr("delete"), ui::Importance::Danger, 0, false,
                      [weak, p = std::move(preview).value()] {
                        if (auto self = weak.lock()) self->Delete(p);
                      }},
      window_);
  modal_->Show();
}

void DeleteMissing::Delete(usecases::MissingPhotosDeletion preview) {
  // Checked again because another preview may have started while the confirmation was open.
  if (busy_) return;
  busy_ = true;
  std::weak_ptr<DeleteMissing> weak = weak_from_this();
  auto presenter = presenter_;
  lib::StartInBackground([weak, presenter, preview = std::move(preview)] {
    auto deleted = presenter->Delete(Context::Background(), preview);
    (void)ui::RunOnUiThread([weak, preview, deleted = std::move(deleted)]() mutable {
      // If the object is gone, the deletion has still run; only its report is dropped.
      if (auto self = weak.lock()) self->Deleted(preview, std::move(deleted));
    });
  });
}

void DeleteMissing::Deleted(const usecases::MissingPhotosDeletion& preview, Result<int> deleted) {
  // Reset before the outcome is looked at, so a failed deletion can be tried again.
  busy_ = false;
  if (!deleted.ok()) {
    if (log_) {
      log_->Error("delete missing photos",
                  models::LogValue(models::LogFields{{"err", models::LogValue(deleted.error().Message())}}));
    }
    return Inform(ui::Tr("delete_failed"), deleted.error().Message());
  }
  // Reached only on success, with the confirmed preview and the number the presenter returned.
  OnDeleted(preview, deleted.value());
}

void DeleteMissing::Inform(std::string title, std::string text) {
  modal_ = ui::NewInformation(std::move(title), std::move(text), window_);
  modal_->Show();
}

}  // namespace hollvane::features::delete_missing
