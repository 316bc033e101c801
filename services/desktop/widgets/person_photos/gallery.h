// Gallery: a person's photographs as a grid of tiles (thumbnail, file
// name, album and folder) at the bottom of the person detail, as many
// columns as fit. It loads lazily: first the person's photo ids, then tiles
// in pages of 32 ids, only for the rows in view and one row either side,
// one load at a time. Pages out of view are dropped with their textures, so
// memory holds about a screenful whatever the number of photos. A reload
// keeps the tiles it knows, in the new order, while their pages are read
// again.
//
// The gallery draws inside the page's scrolling window: where it stands in
// that window's content and the window's scroll give the rows in view.
//
// UI thread only. Reads run on background tasks (lib::StartInBackground)
// with the context of the activation that started them and come back
// through ui::RunOnUiThread; Stop cancels that context and raises the epoch,
// so later results only restart the scheduling. Results for a destroyed
// gallery are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <imgui.h>

#include "core/lib/context.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/widgets/person_photos/model/gallery_presenter.h"
#include "services/desktop/widgets/photo_grid/thumb_cache.h"

namespace hollvane::widgets::person_photos {

class Gallery {
 public:
  static constexpr float kTileWidth = 220;
  static constexpr float kTileHeight = 204;
  static constexpr float kPictureHeight = 165;
  static constexpr float kColumnStep = 224;
  static constexpr float kRowStep = 208;
  static constexpr int kPageSize = 32;
  static constexpr float kStatusHeight = 80;

  Gallery(std::shared_ptr<GalleryPresenter> presenter, std::shared_ptr<photo_grid::ITextureUploader> uploader);
  ~Gallery();  // Stop, and releases the textures
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

  // A tile was tapped.
  std::function<void(int64_t photo_id)> OnOpen;

  // Shows that person's photos from scratch (nothing when already shown
  // and active); 0 shows nobody.
  void ShowPerson(int64_t person_id);
  // Reads the id list again, then the visible pages, keeping known tiles.
  void Reload();
  // Stops loading; what is shown stays.
  void Stop();
  std::vector<int64_t> PhotoIDs() const { return ids_; }
  bool Loaded() const { return loaded_; }

  // Draws the grid at the cursor, `width` wide (the available width when 0
  // or less), inside the current (scrolling) window.
  void Draw(float width = 0);
  // The grid's height at the last width: the status block and the rows.
  float MinHeight() const;

  // State, for tests.
  int Columns() const { return cols_; }
  bool Failed() const { return failed_; }
  bool Running() const { return running_; }
  int64_t PersonID() const { return person_id_; }
  // Pages held now, and whether each was read for the present ids.
  std::map<int, bool> Pages() const;
  // The tile clickable of a photo drawn in the last frame, or null.
  ui::Clickable* TileOf(int64_t photo_id) const;

 private:
  struct Entry {
    Tile tile;
    ImTextureID texture = nullptr;
    int width = 0, height = 0;
  };
  struct Page {
    std::vector<Entry> entries;
    bool current = false;
  };
  struct PaintKey {
    int first = 0, last = 0, cols = 0;
    uint64_t version = 0;
    friend bool operator==(const PaintKey&, const PaintKey&) = default;
  };

  void Activate();
  void Changed() { ++version_; }
  void Kick();
  void IDsArrived(uint64_t epoch, Result<std::vector<int64_t>> ids);
  void PageArrived(uint64_t epoch, int page, Result<std::vector<Tile>> tiles);
  void Reconcile(std::vector<int64_t> ids);
  std::pair<int, int> Visible() const;
  int Rows() const;
  float StatusH() const;
  void DrawStatus(float width);
  void DrawTile(int64_t photo_id, ImVec2 at);
  void DrawPicture(Entry* entry);
  Entry* EntryOf(int64_t photo_id);
  void ReleasePage(Page& page);

  std::shared_ptr<GalleryPresenter> presenter_;
  std::shared_ptr<photo_grid::ITextureUploader> uploader_;

  int64_t person_id_ = 0;
  std::vector<int64_t> ids_;
  std::map<int, Page> pages_;
  bool loaded_ = false;
  bool failed_ = false;
  bool running_ = false;
  bool active_ = false;
  bool refreshing_ = false;
  uint64_t epoch_ = 0;
  Context ctx_;
  Context::CancelFunc cancel_;
  int cols_ = 1;
  uint64_t version_ = 0;
  PaintKey painted_;
  ui::LoadingBar progress_{200};

  // Where the last frame drew the grid in its window: the top of the grid
  // (below the status block) in the window's content, the scroll offset
  // and the window's height. None before the first frame.
  struct Placement {
    float top = 0, offset = 0, height = 0;
  };
  std::optional<Placement> placed_;

  std::map<int64_t, std::unique_ptr<ui::Clickable>> tiles_;  // the painted tiles, by photo id
  std::vector<std::function<void()>> deferred_;               // taps, run once the frame is drawn
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<Gallery> NewGallery(std::shared_ptr<GalleryPresenter> presenter,
                                    std::shared_ptr<photo_grid::ITextureUploader> uploader);

}  // namespace hollvane::widgets::person_photos
