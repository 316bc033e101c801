// The relocate album feature: asks for the album's new folder, relocates the
// album there, asks before attaching a folder whose content does not match,
// and explains every refusal in an information dialog.
//
// The folder chooser is the window's: the page hands it in as ChooseFolder
// (a failure of it is only logged; no chooser counts as a cancel).
//
// Threading: UI thread only. A relocation waits for the library write scope
// and reads the disk, so it runs through lib::StartInBackground and its
// outcome comes back with ui::RunOnUiThread; while one runs the feature is
// busy and further asks are ignored. The overlay stack must outlive the
// object; results arriving after it is gone are dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/library.h"
#include "core/lib/result.h"
#include "services/desktop/features/relocate_album/model/relocate_album_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::relocate_album {

// What the folder chooser is asked to show.
struct FolderRequest {
  std::string Title;
  std::string StartDir;  // empty: the chooser's default
  ImVec2 Size{800, 560};
};

// The chosen folder's path, nullopt when the user cancelled, or the
// chooser's own failure.
using FolderChosen = std::function<void(Result<std::optional<std::string>>)>;
using FolderChooser = std::function<void(const FolderRequest&, FolderChosen)>;

class RelocateAlbum {
 public:
  RelocateAlbum(std::shared_ptr<RelocateAlbumPresenter> presenter, ui::OverlayStack* window,
                std::shared_ptr<adapters::ILoggerAdapter> log);
  ~RelocateAlbum();
  RelocateAlbum(const RelocateAlbum&) = delete;
  RelocateAlbum& operator=(const RelocateAlbum&) = delete;

  // The relocated album and whether the user forced the attachment.
  std::function<void(const models::AlbumInfo&, bool forced)> OnRelocated = [](const models::AlbumInfo&, bool) {};
  FolderChooser ChooseFolder;

  // The album menu's item: "relocate_missing" for a missing album, else
  // "relocate"; it runs Ask.
  [[nodiscard]] ui::MenuItem MenuItem(bool missing, const models::AlbumInfo& album);
  // The button of a missing album's grid view; it runs Ask.
  [[nodiscard]] ui::ButtonModel Button(const models::AlbumInfo& album);
  void Ask(const models::AlbumInfo& album);
  // A relocation is under way.
  bool Busy() const { return busy_; }

  // The dialog shown last (information or confirmation), for the page's
  // key routing and for tests; null before the first.
  ui::Modal* Dialog() const { return dialog_.get(); }
  // The text of that dialog.
  const std::string& DialogText() const { return dialog_text_; }

 private:
  void Relocate(const std::string& path, bool force, const models::AlbumInfo& album);
  void Relocated(const std::string& path, bool force, const models::AlbumInfo& album,
                 Result<models::AlbumInfo> moved);
  void AskForce(const std::string& path, const consts::AlbumContentMismatchError& mismatch,
                const models::AlbumInfo& album);
  void Failed(const Error& err, const std::string& path);
  void Show(std::unique_ptr<ui::Modal> dialog, std::string text);

  std::shared_ptr<RelocateAlbumPresenter> presenter_;
  ui::OverlayStack* window_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::unique_ptr<ui::Modal> dialog_;
  // The dialog before it: its action may still be running when the next is shown.
  std::unique_ptr<ui::Modal> retired_;
  std::string dialog_text_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

[[nodiscard]] std::unique_ptr<RelocateAlbum> NewRelocateAlbum(std::shared_ptr<RelocateAlbumPresenter> presenter,
                                                              ui::OverlayStack* window,
                                                              std::shared_ptr<adapters::ILoggerAdapter> log);

// The folder the chooser opens in: the album folder's parent when it can be
// listed, else empty.
[[nodiscard]] std::string StartDirFor(const models::AlbumInfo& album);

}  // namespace hollvane::features::relocate_album
