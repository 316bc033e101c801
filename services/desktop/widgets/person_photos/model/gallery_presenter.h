// GalleryPresenter: the reads behind a person's photo gallery: the ids of
// the photos showing the person, and tiles (thumbnail pixels, album path,
// whether the file is there) for a page of them.
//
// Thread safety: stateless beyond its collaborators; any thread. Both calls
// block on the database and the file system (Tiles also makes missing
// thumbnails), so the gallery calls them on background tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/image.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/models/library.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/photo_thumbnail_use_case.h"
#include "services/desktop/widgets/photo_grid/thumb_cache.h"

namespace hollvane::widgets::person_photos {

// One photograph as the gallery shows it.
struct Tile {
  models::PhotoInfo Photo;
  std::string Path;                       // the album title and the photo's folder
  std::optional<adapters::Image> Pixels;  // the decoded thumbnail, if any
  bool Missing = false;                   // the photo's file is not there
};

class GalleryPresenter {
 public:
  GalleryPresenter(std::shared_ptr<repositories::IPhotoRepository> photos,
                   std::shared_ptr<repositories::IAlbumRepository> albums,
                   std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read,
                   std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure,
                   std::shared_ptr<adapters::IFsAdapter> fs, std::shared_ptr<adapters::IImageAdapter> images);

  // The photos with a face of the person, in album and tree order.
  [[nodiscard]] Result<std::vector<int64_t>> IDs(const Context& ctx, int64_t person_id);
  // Tiles of the photos that still exist among `ids`, in that order. A
  // thumbnail that cannot be made or decoded leaves Pixels empty; a done
  // context ends the read with its error.
  [[nodiscard]] Result<std::vector<Tile>> Tiles(const Context& ctx, const std::vector<int64_t>& ids);

 private:
  // Constant after construction.
  std::shared_ptr<repositories::IPhotoRepository> photos_;
  std::shared_ptr<repositories::IAlbumRepository> albums_;
  std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_;
  std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure_;
  std::shared_ptr<adapters::IFsAdapter> fs_;
  photo_grid::ThumbCache::Decoder decode_;
};

std::shared_ptr<GalleryPresenter> NewGalleryPresenter(std::shared_ptr<repositories::IPhotoRepository> photos,
                                                      std::shared_ptr<repositories::IAlbumRepository> albums,
                                                      std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read,
                                                      std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure,
                                                      std::shared_ptr<adapters::IFsAdapter> fs,
                                                      std::shared_ptr<adapters::IImageAdapter> images);

}  // namespace hollvane::widgets::person_photos
