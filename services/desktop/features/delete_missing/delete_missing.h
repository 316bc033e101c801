// DeleteMissing: removes from the library the records of photos whose files
// are gone (never anything on disk), for a whole album from its menu or for
// one photo from the viewer's button, after a confirmation that names the
// faces and people concerned.
//
// Threading: UI thread only. Previews and the removal wait for the library
// write scope, so they run through lib::StartInBackground and come back
// with ui::RunOnUiThread; while one runs the feature is busy and further
// asks are ignored.
//
// Lifetime: create with NewDeleteMissing (posted results hold it weakly);
// the window's overlay stack must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/library.h"
#include "services/desktop/features/delete_missing/model/delete_missing_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::delete_missing {

class DeleteMissing : public std::enable_shared_from_this<DeleteMissing> {
 public:
  DeleteMissing(std::shared_ptr<DeleteMissingPresenter> presenter, ui::OverlayStack* window,
                std::shared_ptr<adapters::ILoggerAdapter> log);

  std::function<void(const usecases::MissingPhotosDeletion&, int deleted)> OnDeleted =
      [](const usecases::MissingPhotosDeletion&, int) {};

  // No item when nothing is missing.
  std::vector<ui::MenuItem> MenuItems(int missing, const models::AlbumInfo& album);
  // The viewer's button for a missing photo.
  void PhotoButton(int64_t photo_id);

  void AskAlbum(const models::AlbumInfo& album);
  void AskPhoto(int64_t photo_id);

  // For the page and tests.
  bool Busy() const { return busy_; }
  // The dialog last shown, or null.
  ui::Modal* Dialog() { return modal_.get(); }

 private:
  void Preview(std::string title, std::function<Result<usecases::MissingPhotosDeletion>()> read);
  void Confirm(const std::string& title, Result<usecases::MissingPhotosDeletion> preview);
  void Delete(usecases::MissingPhotosDeletion preview);
  void Deleted(const usecases::MissingPhotosDeletion& preview, Result<int> deleted);
  void Inform(std::string title, std::string text);

  const std::shared_ptr<DeleteMissingPresenter> presenter_;
  ui::OverlayStack* const window_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  bool busy_ = false;
  std::unique_ptr<ui::Modal> modal_;
};

std::shared_ptr<DeleteMissing> NewDeleteMissing(std::shared_ptr<DeleteMissingPresenter> presenter,
                                                ui::OverlayStack* window,
                                                std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::delete_missing
