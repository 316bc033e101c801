// The rename album dialog: a modal with one title entry whose save button
// stays disabled while the title is blank, and the album menu's item that
// opens it.
//
// UI thread only. An open dialog keeps itself alive until it is hidden; the
// overlay stack must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/library.h"
#include "services/desktop/features/rename_album/model/rename_album_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::rename_album {

class RenameDialog {
 public:
  RenameDialog(std::shared_ptr<RenameAlbumPresenter> presenter, ui::OverlayStack* window,
               std::function<void()> after_rename, std::shared_ptr<adapters::ILoggerAdapter> log,
               models::AlbumInfo album);

  // Shows the dialog with the focus in the entry. The dialog then owns
  // itself until it is hidden.
  static std::shared_ptr<RenameDialog> Ask(std::shared_ptr<RenameAlbumPresenter> presenter, ui::OverlayStack* window,
                                           std::function<void()> after_rename,
                                           std::shared_ptr<adapters::ILoggerAdapter> log, models::AlbumInfo album);

  ui::Modal& Dialog() { return modal_; }
  const ui::EntryRef& TitleEntry() const { return entry_; }
  const ui::ModalButton& SaveButton() const { return save_; }
  const ui::ProblemLabel& TitleProblem() const { return problem_; }

  // The save action: nothing while the title is refused.
  void Save();

 private:
  void Validate();

  std::shared_ptr<RenameAlbumPresenter> presenter_;
  std::function<void()> after_rename_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
  models::AlbumInfo album_;
  ui::Modal modal_;
  ui::EntryRef entry_;
  ui::ProblemLabel problem_;
  ui::ModalButton save_;
  std::shared_ptr<RenameDialog> self_;  // set while shown
};

// The album menu's "Rename" item; its action opens the dialog.
[[nodiscard]] ui::MenuItem MenuItem(std::shared_ptr<RenameAlbumPresenter> presenter, ui::OverlayStack* window,
                                    std::function<void()> after_rename,
                                    std::shared_ptr<adapters::ILoggerAdapter> log, models::AlbumInfo album);

}  // namespace hollvane::features::rename_album
