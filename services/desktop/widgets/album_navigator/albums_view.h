// AlbumsView: the album browser's left panel: the heading with the add-album
// button and a scrolling list of album rows with the open album's folder
// tree, photo counts, missing marks, the scan strip, menus, drag sources
// and drop targets.
//
// The rows are rebuilt whole by Reload; only the selection, the open album,
// the expanded folders and the scanned album live across rebuilds, so what
// FolderAt returns is valid until the next Reload.
//
// UI thread only. Presenter errors are logged and the view shows what it has.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/library_deletion.h"
#include "core/data/models/rel_path.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/drag_source.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/widgets/album_navigator/model/albums_presenter.h"

namespace hollvane::widgets::album_navigator {

using ExpandedFolders = std::map<models::RelPath, bool>;

struct NavSelection {
  int64_t Album = 0;
  models::RelPath Folder;  // empty for the album row itself
};

// The folder row under a position and where it lies on the canvas; Item's
// Kind is empty when there is none.
struct FolderHit {
  models::LibraryItem Item;
  ImVec2 Pos{0, 0};
  ImVec2 Size{0, 0};
};

// One row of the last rebuild, in display order.
struct NavRow {
  bool IsAlbum = false;
  int64_t Album = 0;
  models::RelPath Folder;
  int Depth = 0;  // 0 for album rows, 1 for top-level folders, ...
  std::string Text;   // the title or name as fitted
  std::string Count;  // photo count in decimal
  float TitleBudget = 0;
  bool Missing = false;   // album rows: the album's folder is gone
  bool Faint = false;     // folder rows: every photo below is missing
  bool Highlighted = false;
  bool HasChevron = false;
  bool Open = false;  // chevron state: album open / folder expanded
  bool Scanning = false;
  std::optional<models::LibraryItem> Item;  // folder rows
  std::unique_ptr<ui::Clickable> Chevron;
  std::unique_ptr<ui::Clickable> Menu;  // album rows
  std::unique_ptr<ui::Clickable> Click;
  std::unique_ptr<ui::DragSource> Drag;  // replaces Click when set
  bool Target = false;                   // a drop target
  ui::TargetRect Rect;                   // where it was drawn last (absolute)
};

class AlbumsView {
 public:
  static constexpr float kWidth = 272;
  static constexpr float kRowHeight = 32;
  static constexpr float kDragArmX = 35;
  static constexpr float kScrollEdge = 28;
  static constexpr float kScrollStep = 16;
  static constexpr double kMinScanRatio = 0.08;

  AlbumsView(std::shared_ptr<AlbumsPresenter> presenter, std::unique_ptr<ui::Clickable> add_album,
             std::shared_ptr<adapters::ILoggerAdapter> log);

  std::function<void(int64_t album, const models::RelPath& folder)> OnSelect;
  std::function<std::vector<ui::MenuItem>(const AlbumRowData&)> AlbumActions;
  std::function<std::vector<ui::MenuItem>(int64_t album, const models::RelPath& folder)> FolderActions;
  std::function<std::unique_ptr<ui::DragSource>(const models::LibraryItem&, const ui::Clickable&)> FolderDrag;

  void Reload();
  void Select(int64_t album, const models::RelPath& folder);
  void OpenAlbum(int64_t album);
  void SetScan(int64_t album, double fraction);
  [[nodiscard]] FolderHit FolderAt(ImVec2 canvas_pos) const;
  void AutoScroll(ImVec2 canvas_pos);
  void Expand(int64_t album, const models::RelPath& folder);
  [[nodiscard]] ExpandedFolders Expanded(int64_t album) const;
  void FollowMove(const models::LibraryItem& moved, const models::RelPath& new_path);
  void AlbumMenu(ImVec2 pos, const AlbumRowData& row);
  void FolderMenu(int64_t album, const models::RelPath& folder, ImVec2 pos);

  // Draws the panel at the cursor, `size` large (272 wide at least).
  void Draw(ImVec2 size);

  int64_t OpenAlbumID() const { return open_album_; }
  const std::optional<NavSelection>& Selected() const { return selected_; }
  int64_t Scanning() const { return scanning_; }
  double ScanRatio() const { return scan_ratio_; }
  const std::vector<NavRow>& Rows() const { return rows_; }
  bool Empty() const { return albums_.empty(); }
  // The line above the rows: that the last Reload could not read the
  // albums (the ones read before stay listed), that there are none, or "".
  std::string Hint() const;
  float ScrollY() const { return scroll_y_; }
  // The scroll area as drawn last (absolute).
  ui::TargetRect ScrollRect() const { return scroll_rect_; }

  // The scroll step AutoScroll takes at dy below the top of an area `height` high.
  static float AutoScrollStep(float dy, float height);

 private:
  void Pick(int64_t album, const models::RelPath& folder);
  void ToggleFolder(int64_t album, const models::RelPath& folder);
  void Remember(int64_t album);
  bool IsSelected(int64_t album, const models::RelPath& folder) const;
  void AddAlbum(const AlbumRowData& row);
  void AddLevel(int64_t album, const std::vector<FolderNode>& nodes, float width, int depth);
  void AddFolder(int64_t album, float width, const FolderNode& node, int depth);
  void MakeRow(NavRow& row, std::function<void()> tap, std::function<void(ImVec2)> secondary);
  void ShowMenu(std::vector<ui::MenuItem> entries, ImVec2 pos);
  void DrawRow(NavRow& row, float width);

  std::shared_ptr<AlbumsPresenter> presenter_;
  std::unique_ptr<ui::Clickable> add_album_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
  int64_t open_album_ = 0;
  std::map<int64_t, ExpandedFolders> expanded_;
  std::optional<NavSelection> selected_;
  int64_t scanning_ = 0;
  double scan_ratio_ = 0;
  std::vector<AlbumRowData> albums_;
  bool load_failed_ = false;
  std::vector<NavRow> rows_;
  ui::TargetRect scroll_rect_;
  bool scroll_visible_ = false;
  float scroll_y_ = 0;
  std::optional<float> pending_scroll_;
  // Rows taken out by the last Reload: a row's action may still be running.
  std::vector<NavRow> retired_;
  int generation_ = 0;  // counts rebuilds, so a drawing pass stops after one
};

[[nodiscard]] std::unique_ptr<AlbumsView> New(std::shared_ptr<AlbumsPresenter> presenter,
                                              std::unique_ptr<ui::Clickable> add_album,
                                              std::shared_ptr<adapters::ILoggerAdapter> log);

}  // namespace hollvane::widgets::album_navigator
