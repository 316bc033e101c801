// AddAlbum: the "Album" button at the head of the album navigator and the
// flow behind it: choose a folder, register it as an album, and explain a
// refusal. While any album is scanned the button gives way to a busy pill
// with a progress ring and the chooser cannot be opened.
//
// Threading: UI thread only. The registration waits for the library write
// scope, so it runs through lib::StartInBackground and its outcome comes
// back with ui::RunOnUiThread; the button stays busy meanwhile, so a
// second folder cannot be registered on top of the first.
//
// Lifetime: create with NewAddAlbum (posted results hold it weakly); the
// window's overlay stack must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/features/add_album/folder_chooser.h"
#include "services/desktop/features/add_album/model/add_album_presenter.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/progress_ring.h"
#include "services/desktop/shared/ui/theme.h"

namespace hollvane::features::add_album {

// Around the album button: smaller text and a pill shape.
class AlbumButtonTheme final : public ui::Theme {
 public:
  float Size(std::string_view name) const override;
};

class AddAlbum : public std::enable_shared_from_this<AddAlbum> {
 public:
  AddAlbum(std::shared_ptr<AddAlbumPresenter> presenter, ui::OverlayStack* window,
           std::shared_ptr<IFolderChooser> chooser, std::shared_ptr<adapters::ILoggerAdapter> log);

  // An album was registered (or already existed at that folder).
  std::function<void(const models::AlbumInfo&)> OnAdded = [](const models::AlbumInfo&) {};

  // Draws the idle button or, while scanning or registering, the busy pill.
  void Button();
  void SetScanProgress(bool scanning, double fraction);
  void Ask();

  // For the page and tests.
  bool Scanning() const { return scanning_; }
  bool Registering() const { return registering_; }
  bool Busy() const { return scanning_ || registering_; }
  const ui::ProgressRing& Ring() const { return ring_; }
  // The refusal dialog last shown, or null.
  ui::Modal* Refusal() { return refusal_.get(); }

 private:
  void Add(const std::string& path);
  void Added(const std::string& path, Result<models::AlbumInfo> album);
  void SyncButton(double fraction);
  void DrawBusy();

  const std::shared_ptr<AddAlbumPresenter> presenter_;
  ui::OverlayStack* const window_;
  const std::shared_ptr<IFolderChooser> chooser_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  ui::ProgressRing ring_{18};
  bool scanning_ = false;
  bool registering_ = false;
  ImVec2 idle_size_{0, 0};  // the idle button's size when last drawn
  std::unique_ptr<ui::Modal> refusal_;
};

std::shared_ptr<AddAlbum> NewAddAlbum(std::shared_ptr<AddAlbumPresenter> presenter, ui::OverlayStack* window,
                                      std::shared_ptr<IFolderChooser> chooser,
                                      std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::features::add_album
