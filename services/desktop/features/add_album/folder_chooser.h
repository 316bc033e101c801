// The folder chooser of the add-album flow. The window toolkit has none, so
// the program draws its own: a dialog listing one folder's subfolders,
// walked by tapping names or going back to the parent. Folders are read
// only through the file-system adapter; no typed path is ever handed to a
// shell or expanded.
//
// Threading: UI thread only. Listing a folder reads the disk, so it runs
// through lib::StartInBackground and comes back with ui::RunOnUiThread;
// a listing that arrives after a newer one was asked for, or after the
// dialog closed, is dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/lib/result.h"
#include "services/desktop/features/add_album/model/add_album_presenter.h"
#include "services/desktop/shared/ui/modal.h"

namespace hollvane::features::add_album {

// The outcome handed back once per Open: a folder's path, nothing when the
// chooser was closed without one, or the error that stopped it.
using ChooserDone = std::function<void(Result<std::optional<std::string>>)>;

class IFolderChooser {
 public:
  virtual ~IFolderChooser() = default;
  // Shows the chooser titled `title`, `width` × `height`, at its start
  // folder or, while that does not exist, the nearest folder above it;
  // `done` runs on the UI thread exactly once, after the chooser is hidden.
  virtual void Open(std::string title, float width, float height, ChooserDone done) = 0;
};

class FolderChooser final : public IFolderChooser, public std::enable_shared_from_this<FolderChooser> {
 public:
  FolderChooser(std::shared_ptr<adapters::IFsAdapter> fs, ui::OverlayStack* window, std::string start);

  void Open(std::string title, float width, float height, ChooserDone done) override;

  // The controls of the dialog, for tests and the keyboard.
  void Enter(const std::string& name);
  void Up();
  void Choose();
  void Cancel();
  const std::optional<FolderLevel>& Level() const { return level_; }
  bool Listing() const { return listing_; }
  ui::Modal& Dialog() { return modal_; }

 private:
  void List(std::string path);
  void Listed(uint64_t serial, Result<FolderLevel> level);
  void Finish(Result<std::optional<std::string>> outcome);
  void Render();
  void DrawBody();

  const std::shared_ptr<adapters::IFsAdapter> fs_;
  ui::Modal modal_;
  const std::string start_;
  float height_ = 0;
  ChooserDone done_;
  std::optional<FolderLevel> level_;
  bool listing_ = false;
  uint64_t serial_ = 0;
};

std::shared_ptr<FolderChooser> NewFolderChooser(std::shared_ptr<adapters::IFsAdapter> fs, ui::OverlayStack* window,
                                                std::string start);

}  // namespace hollvane::features::add_album
