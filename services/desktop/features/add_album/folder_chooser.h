// The folder chooser of the add-album flow. The window toolkit has none, so
// the program draws its own: a dialog listing one folder's subfolders. A
// click selects a subfolder, a double-click (or Return) opens it, the up
// button goes back to the parent; OK hands back the selected subfolder, or
// the folder shown when none is selected. A double-click only counts when
// both of its clicks fell on the same row of the same listing, so the
// second click of the one that opened a folder never acts on the next
// listing. Folders are read only through the file-system adapter; no typed
// path is ever handed to a shell or expanded.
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
#include <utility>
#include <vector>

#include <imgui.h>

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
  void Select(const std::string& name);
  void Up();
  void Choose();
  void Cancel();
  const std::optional<FolderLevel>& Level() const { return level_; }
  // The subfolder selected in the listing shown; empty for none.
  const std::string& Selected() const { return selected_; }
  bool Listing() const { return listing_; }
  ui::Modal& Dialog() { return modal_; }
  // Where the row of `name` was last drawn (screen coordinates); zero
  // before it was drawn. For tests that click rows.
  ImVec2 RowCentre(const std::string& name) const;

 private:
  void List(std::string path);
  void Listed(uint64_t serial, Result<FolderLevel> level);
  void Finish(Result<std::optional<std::string>> outcome);
  void Render();
  void DrawBody();
  bool DrawRow(size_t index, const std::string& name, float width, float height);

  // One press of the mouse on a row: which listing it was shown in (the
  // count of listings shown so far) and which row.
  struct Press {
    uint64_t shown = 0;
    std::string name;
    bool operator==(const Press&) const = default;
  };

  const std::shared_ptr<adapters::IFsAdapter> fs_;
  ui::OverlayStack* const window_;
  ui::Modal modal_;
  const std::string start_;
  float height_ = 0;
  ChooserDone done_;
  std::optional<FolderLevel> level_;
  bool listing_ = false;
  uint64_t serial_ = 0;
  uint64_t shown_ = 0;        // listings shown, so a press knows which one it fell on
  std::string selected_;      // a name of level_->Folders, or empty
  Press last_press_, previous_press_;
  std::vector<std::pair<std::string, ImVec2>> row_centres_;  // as last drawn
};

std::shared_ptr<FolderChooser> NewFolderChooser(std::shared_ptr<adapters::IFsAdapter> fs, ui::OverlayStack* window,
                                                std::string start);

}  // namespace hollvane::features::add_album
