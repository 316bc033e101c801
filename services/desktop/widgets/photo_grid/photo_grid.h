// PhotoGrid: the photos of one album node as rows of thumbnail tiles under
// folder captions, with a header bar (path, counts, faces filter, tile
// size), a banner while the album folder is missing, and an empty state.
//
// The list is virtualised: row heights and tops come from the layout, so a
// frame builds and draws only the rows in view and keeps their tiles while
// they stay in view in the same generation. Thumbnails come from a
// ThumbCache (decoded in the background, uploaded on the UI thread, bounded
// in memory). Missing thumbnails are made by a warm-up on a background task
// started through lib::StartInBackground; its result returns through
// ui::RunOnUiThread and is dropped when cancelled or stale.
//
// The header and sections are read the same way: a large album takes far
// longer to read than a frame lasts, so Reload starts a background load and
// returns at once. Only the newest load is applied (older ones are cancelled
// and their late results dropped by a generation number). Meanwhile the grid
// keeps drawing what it showed, except that ShowNode blanks it at once: the
// previous node's photos are not the new node's. A node of many photos
// shows its first folders' sections (more than a screenful) as soon as they
// are read, then all of them, so that opening it takes the same time
// whatever its size. While a load runs, FolderAt answers none, and a
// MarkSelected scrolls to its photo once all the rows have arrived.
//
// UI thread only, except the load, the warm-up and the storing of a new
// tile size. The presenter must
// outlive the grid.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/library.h"
#include "core/data/models/rel_path.h"
#include "core/lib/context.h"
#include "services/desktop/entities/face/model/face_search.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/drag_source.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/segmented.h"
#include "services/desktop/shared/ui/slider.h"
#include "services/desktop/widgets/photo_grid/grid_layout.h"
#include "services/desktop/widgets/photo_grid/model/grid_presenter.h"
#include "services/desktop/widgets/photo_grid/thumb_cache.h"

namespace hollvane::widgets::photo_grid {

class PhotoGrid {
 public:
  PhotoGrid(std::shared_ptr<GridPresenter> presenter, std::shared_ptr<adapters::ILoggerAdapter> log,
            std::unique_ptr<ThumbCache> thumbs);
  ~PhotoGrid();  // Stop
  PhotoGrid(const PhotoGrid&) = delete;
  PhotoGrid& operator=(const PhotoGrid&) = delete;

  std::function<void(int64_t photo_id)> OnOpen;
  std::function<std::unique_ptr<ui::DragSource>(const models::LibraryItem&, ui::Clickable&)> PhotoDrag;
  std::function<std::vector<ui::MenuItem>(int64_t photo_id)> PhotoActions;
  std::function<std::vector<ui::Body>(const models::AlbumInfo&)> MissingActions;
  std::function<std::vector<ui::Body>(const models::AlbumInfo&)> EmptyActions;
  // Whether faces are searched in this run: without it no tile says
  // "finding faces…", and the face filters are offered only over photos
  // whose faces were searched before.
  std::shared_ptr<const entities::face::FaceSearchNotice> FaceSearch = entities::face::NewFaceSearchOfBuild();

  void ShowNode(int64_t album_id, const models::RelPath& folder);
  void FollowFolder(const models::RelPath& folder);
  void SetScanning(bool scanning);
  void Reload();
  // Whether a load started by Reload has not arrived yet.
  bool Loading() const { return loading_; }
  void MarkSelected(int64_t photo_id);
  // The photo's thumbnail texture when the grid has it uploaded (it asks
  // for it otherwise); for the viewer to show at once.
  std::optional<Thumb> ThumbOf(int64_t photo_id);
  void PhotoMenu(int64_t photo_id, ImVec2 pos);
  [[nodiscard]] FolderHit FolderAt(ImVec2 absolute) const;
  void AutoScroll(ImVec2 absolute);
  void Stop();

  int64_t AlbumID() const { return album_id_; }
  const models::RelPath& Folder() const { return folder_; }
  const std::string& Faces() const { return faces_; }

  // Draws the grid at the cursor filling `size` (the available region when
  // a size is 0 or less).
  void Draw(ImVec2 size = ImVec2(0, 0));

  // What the last frames built, for the window tests.
  int TileSize() const { return size_; }
  int64_t Selected() const { return selected_; }
  float Width() const { return width_; }
  float ScrollOffset() const { return offset_; }
  const GridLayout& Layout() const { return layout_; }
  const std::optional<GridHeader>& Header() const { return header_; }
  // The empty state's text, or "" while tiles are shown.
  const std::string& EmptyText() const { return empty_text_; }
  // Indices of the rows whose tiles are built, ascending.
  std::vector<std::size_t> BuiltRows() const;
  // The tile of a built photo, or null.
  ui::Clickable* TileOf(int64_t photo_id) const;
  bool Draggable(int64_t photo_id) const;
  ui::Slider& SizeSlider() { return *slider_; }
  ui::Segmented& FilterControl() { return *filter_; }
  // The header offers the faces filter: faces are searched in this run, a
  // face filter is in force, or some photo shown had its faces searched.
  bool FaceFiltersOffered() const;
  // A scan of the shown album is searching faces: its unsearched tiles say
  // "finding faces…".
  bool SearchingFaces() const { return scanning_ && !FaceSearch->Off(); }
  uint64_t Cut() const { return cut_; }

 private:
  struct Tile {
    PhotoPreview preview;
    std::unique_ptr<ui::Clickable> click;
    std::unique_ptr<ui::DragSource> drag;
  };
  struct ShownRow {
    uint64_t cut = 0;
    std::vector<std::unique_ptr<Tile>> tiles;
  };

  struct Loaded;
  void Apply(Loaded& loaded);
  void ClearContent();
  void RevealSelected();
  void Relayout();
  void InvalidateRows();
  void BuildControls();
  void ChooseFilter(int index);
  void SizeChosen(double position);
  void SaveTileSize(int size);
  void StartWarm(bool all_cached);
  // Shows thumbnails a running warm-up has made, by photo.
  void ShowMadeThumbs(const std::vector<std::pair<int64_t, std::string>>& made);
  void CancelWarm();
  ShownRow& Bind(std::size_t index);
  std::unique_ptr<Tile> BuildTile(const PhotoPreview& preview);

  void DrawHeader();
  void DrawBanner();
  void DrawEmpty(ImVec2 size);
  void DrawList(ImVec2 size);
  void DrawTileRow(ShownRow& shown);
  void DrawImageArea(const PhotoPreview& p);

  std::shared_ptr<GridPresenter> presenter_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::unique_ptr<ThumbCache> thumbs_;

  int64_t album_id_ = 0;
  models::RelPath folder_;
  std::string faces_;
  int64_t selected_ = 0;
  std::optional<int64_t> reveal_;  // selected photo to scroll to once its row is laid out
  bool scanning_ = false;
  int size_ = kDefaultTileSize;
  std::optional<GridHeader> header_;  // none after a header error: the grid is blank
  std::vector<GridSection> sections_;
  bool any_searched_ = false;  // some preview of sections_ had its faces searched
  GridLayout layout_;
  uint64_t cut_ = 0;
  std::map<std::size_t, ShownRow> shown_;
  float width_ = 0;       // of the last relayout
  float list_width_ = 0;  // the list's width in the last frame, drawn or not
  float offset_ = 0;
  std::optional<float> scroll_to_;
  std::string empty_text_;
  ListFrame frame_;  // where the list was drawn last
  bool list_visible_ = false;
  float filter_width_ = 0;
  std::vector<float> empty_widths_, empty_heights_;  // of the empty state's actions, last frame
  std::vector<std::function<void()>> deferred_;      // taps, run once the frame is drawn

  std::unique_ptr<ui::Segmented> filter_;
  std::unique_ptr<ui::Slider> slider_;
  Context::CancelFunc warm_stop_;
  uint64_t warm_epoch_ = 0;  // raised by Stop: results of earlier warm-ups are dropped
  struct SizeStore {
    std::atomic<int> latest{0};
    std::mutex write;  // one store at a time
  };
  std::shared_ptr<SizeStore> size_store_ = std::make_shared<SizeStore>();
  Context::CancelFunc load_stop_;
  uint64_t load_generation_ = 0;  // raised by every Reload; a posted load applies only when current
  bool loading_ = false;
  // Posted load and warm-up results check it, so none reaches a destroyed grid.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The corner badge of a present photo's tile, "" for none. "finding faces…"
// shows only while a scan of the album searches faces.
[[nodiscard]] std::string TileBadgeText(const PhotoPreview& preview, bool searching);

}  // namespace hollvane::widgets::photo_grid
