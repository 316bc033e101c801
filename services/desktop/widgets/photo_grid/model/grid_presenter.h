// GridPresenter: the read side of the photo grid. For one album, one folder
// of it (with everything below) and one faces filter it gives the header
// figures, the photos grouped into folder sections as tile previews, and the
// stored tile size; Warm makes the missing thumbnails and remembers the
// photos whose thumbnail cannot be made, so a reload does not retry them.
//
// Threads: any call may run on any thread, and they overlap: the grid reads
// Header and Sections on a background load while Warm runs on another task
// and TileSize, SetTileSize and ForgetFailures run on the UI thread. The set
// of unrenderable photos is the only shared state and is guarded by mu_. The
// repositories and use cases held here serve every thread. Every call
// blocks on the database; Warm also on decoding and writing thumbnails.
// Building previews never makes a thumbnail, it only looks for the file.
#pragma once

#include <functional>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/data/consts/faces_filter.h"
#include "core/data/models/library.h"
#include "core/data/models/library_deletion.h"
#include "core/data/models/rel_path.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"

namespace hollvane::widgets::photo_grid {

// Tile widths offered by the grid, in pixels, smallest first.
inline constexpr std::array<int, 3> kTileSizes = {160, 220, 300};
inline constexpr int kDefaultTileSize = 220;
inline constexpr const char* kTileSizeKey = "grid_tile_size";

// The small mark in a tile's corner.
using TileBadge = int;
inline constexpr TileBadge TileBadgeNone = 0;
inline constexpr TileBadge TileBadgeSearching = 1;  // faces not searched yet
inline constexpr TileBadge TileBadgeUnnamed = 2;    // some faces have no person

// The figures above the grid.
struct GridHeader {
  models::AlbumInfo Album;
  std::string Path;       // display path of the shown folder
  int PhotoCount = 0;     // every photo row of the subtree, missing included, whatever the filter
  int MissingCount = 0;   // those marked missing
  std::string Faces;      // the faces filter in force
  int ShownCount = 0;     // photos of the subtree passing the filter
};

// Everything one tile needs.
struct PhotoPreview {
  int64_t PhotoID = 0;
  models::LibraryItem Item;  // what a drag of the tile carries
  std::string Src;           // existing thumbnail file, or empty
  std::string Filename;
  bool Cached = false;       // needs no warm-up: thumbnail there, photo missing, or unrenderable
  bool Missing = false;
  models::RelPath Folder;
  int FacesTotal = 0;
  int FacesNamed = 0;
  bool FacesScanned = false;
  TileBadge Badge = TileBadgeNone;

  int FacesUnnamed() const { return FacesTotal - FacesNamed; }
};

// One run of photos of one folder.
struct GridSection {
  models::RelPath Folder;  // empty for the album root
  std::string Title;       // empty when the grid shows no captions
  int Count = 0;           // the folder's own photo rows, missing included, filter ignored
  std::vector<PhotoPreview> Previews;  // in photo order
};

// What a warm-up achieved: whether any thumbnail was written, and why it
// stopped early (the context's error) or failed to start.
struct [[nodiscard]] WarmResult {
  bool Wrote = false;
  Error Err;
};

// The badge of a tile: missing photos show none; then "searching" until
// faces were looked for, then "unnamed" while some face has no person.
[[nodiscard]] TileBadge Badge(bool missing, bool faces_scanned, int faces_total, int faces_named);

// What a first screen of a node needs (GridPresenter::FirstScreen).
struct GridFirstScreen {
  GridHeader Header;
  std::vector<GridSection> Sections;  // empty: none apart from the rest
};

class GridPresenter {
 public:
  GridPresenter(std::shared_ptr<repositories::IAlbumRepository> albums,
                std::shared_ptr<repositories::IPhotoRepository> photos,
                std::shared_ptr<repositories::IFaceRepository> faces,
                std::shared_ptr<repositories::IAppStateRepository> state,
                std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb,
                std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure_thumb);
  GridPresenter(const GridPresenter&) = delete;
  GridPresenter& operator=(const GridPresenter&) = delete;

  [[nodiscard]] Result<GridHeader> Header(const Context& ctx, int64_t album_id, const models::RelPath& folder,
                                          consts::FacesFilter filter) const;
  // Sections follow the photo order; a folder whose photos are not adjacent
  // gets one section per run. Captions are shown only when the photos may
  // come from more than one folder.
  [[nodiscard]] Result<std::vector<GridSection>> Sections(const Context& ctx, int64_t album_id,
                                                          const models::RelPath& folder,
                                                          consts::FacesFilter filter) const;
  // The start of Sections, for a first screen while the rest is read: the
  // first `photos` photos in the photo order (all when fewer) in their
  // sections as Sections gives them, the last one possibly cut short. Its
  // cost follows `photos`, not the album. Under a filter it reads no
  // further than the folders holding `photos` rows, and may give fewer.
  [[nodiscard]] Result<std::vector<GridSection>> FirstSections(const Context& ctx, int64_t album_id,
                                                               const models::RelPath& folder,
                                                               consts::FacesFilter filter, int photos) const;
  // Header and, when it shows more than `photos` photos, FirstSections, from
  // one reading of the album and its folder counts: what a first screen
  // needs. The header's errors; a failure of the sections leaves them out.
  [[nodiscard]] Result<GridFirstScreen> FirstScreen(const Context& ctx, int64_t album_id,
                                                    const models::RelPath& folder, consts::FacesFilter filter,
                                                    int photos) const;
  // Makes the missing thumbnails of the photos the filter shows, one after
  // another, checking `ctx` before each photo and after each generation;
  // `made` hears of each thumbnail written (the photo and its file).
  using ThumbMade = std::function<void(int64_t photo_id, const std::string& src)>;
  WarmResult Warm(const Context& ctx, int64_t album_id, const models::RelPath& folder, consts::FacesFilter filter,
                  const ThumbMade& made = {});
  // Lets every photo of the album be tried again (after a relocation).
  [[nodiscard]] Error ForgetFailures(const Context& ctx, int64_t album_id);
  // The stored size when it is one of kTileSizes, else kDefaultTileSize;
  // never fails.
  [[nodiscard]] int TileSize(const Context& ctx) const;
  // Refuses a size outside kTileSizes and then stores nothing.
  [[nodiscard]] Error SetTileSize(const Context& ctx, int size) const;

 private:
  [[nodiscard]] Result<GridHeader> HeaderOf(const Context& ctx, models::AlbumInfo album,
                                            const std::map<models::RelPath, models::FolderCount>& counts,
                                            const models::RelPath& folder, consts::FacesFilter filter) const;
  [[nodiscard]] Result<std::vector<GridSection>> FirstSectionsOf(
      const Context& ctx, const models::AlbumInfo& album,
      const std::map<models::RelPath, models::FolderCount>& counts, const models::RelPath& folder,
      consts::FacesFilter filter, int photos) const;
  [[nodiscard]] Result<std::vector<GridSection>> SectionsOf(const Context& ctx, const models::AlbumInfo& album,
                                                            const std::map<models::RelPath, models::FolderCount>& counts,
                                                            const models::RelPath& folder,
                                                            const std::vector<models::PhotoInfo>& photos) const;
  PhotoPreview Preview(const models::PhotoInfo& photo, const models::FaceCount& faces) const;
  bool IsUnrenderable(int64_t photo_id) const;

  // Constant after construction.
  std::shared_ptr<repositories::IAlbumRepository> albums_;
  std::shared_ptr<repositories::IPhotoRepository> photos_;
  std::shared_ptr<repositories::IFaceRepository> faces_;
  std::shared_ptr<repositories::IAppStateRepository> state_;
  std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb_;
  std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure_thumb_;

  mutable std::mutex mu_;
  std::unordered_set<int64_t> unrenderable_;  // guarded by mu_; never persisted
};

[[nodiscard]] std::shared_ptr<GridPresenter> NewGridPresenter(
    std::shared_ptr<repositories::IAlbumRepository> albums, std::shared_ptr<repositories::IPhotoRepository> photos,
    std::shared_ptr<repositories::IFaceRepository> faces, std::shared_ptr<repositories::IAppStateRepository> state,
    std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb,
    std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure_thumb);

}  // namespace hollvane::widgets::photo_grid
