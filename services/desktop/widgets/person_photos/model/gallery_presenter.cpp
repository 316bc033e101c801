/*
 * Loads a person's gallery in two steps: the photo ids come from the photo repository, and a page
 * of those ids is then turned into tiles. Each tile joins the photo row with its album, a check of
 * the file on disk and a decoded thumbnail, worked out one photo after another on the calling
 * thread. A failed database read or a done context ends the page with an error, while a thumbnail
 * that cannot be had only leaves the tile without pixels.
 */
#include "services/desktop/widgets/person_photos/model/gallery_presenter.h"

#include <map>

#include "services/desktop/entities/album/model/album_path.h"

namespace hollvane::widgets::person_photos {

GalleryPresenter::GalleryPresenter(std::shared_ptr<repositories::IPhotoRepository> photos,
                                   std::shared_ptr<repositories::IAlbumRepository> albums,
                                   std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read,
                                   std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure,
                                   std::shared_ptr<adapters::IFsAdapter> fs,
                                   std::shared_ptr<adapters::IImageAdapter> images)
    : photos_(std::move(photos)),
      albums_(std::move(albums)),
      read_(std::move(read)),
      ensure_(std::move(ensure)),
      fs_(std::move(fs)),
      decode_(photo_grid::ThumbCache::FileDecoder(std::move(images))) {}

Result<std::vector<int64_t>> GalleryPresenter::IDs(const Context& ctx, int64_t person_id) {
  return photos_->IDsForPerson(ctx, person_id);
}

Result<std::vector<Tile>> GalleryPresenter::Tiles(const Context& ctx, const std::vector<int64_t>& ids) {
  HV_ASSIGN_OR_RETURN(std::vector<models::PhotoInfo> photos, photos_->ByIDs(ctx, ids));
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> albums, albums_->All(ctx));
  // Albums are read once and keyed by id, so each photo costs a map lookup and not another query.
  std::map<int64_t, models::AlbumInfo> by_id;
  for (models::AlbumInfo& a : albums) by_id.emplace(a.ID, std::move(a));
  std::vector<Tile> tiles;
  tiles.reserve(photos.size());
  for (models::PhotoInfo& photo : photos) {
    if (Error err = ctx.Err(); err) return err;
    auto album = by_id.find(photo.AlbumID);
    // Used when the photo's album is not among those read, so the tile is still built. It must
    // live as long as the reference `a` below.
    const models::AlbumInfo none;
    const models::AlbumInfo& a = album == by_id.end() ? none : album->second;
    Tile tile;
    tile.Path = entities::album::AlbumPath(a.Title, photo.Folder());
    // A missing album or photo is taken at its word: no disk check, and no
    // thumbnail made from a file that is not there.
    tile.Missing = photo.IsMissing() || a.IsMissing() || !fs_->IsFile(photo.Path);
    // The stored thumbnail is looked up by file hash even for a missing photo, so a picture made
    // earlier still shows after the file has gone.
    std::string thumb = read_->Execute(photo.FileHash);
    if (thumb.empty() && !tile.Missing) thumb = ensure_->Execute(photo.AlbumPath, photo.RelPath.str(), photo.FileHash);
    // Making a thumbnail may be cut short by cancellation; without this second check the empty
    // result would pass for a photo that has no thumbnail.
    if (Error err = ctx.Err(); err) return err;
    if (!thumb.empty()) tile.Pixels = decode_(thumb);
    // The move comes last because the path, the file check and the thumbnail steps above all read
    // from `photo`.
    tile.Photo = std::move(photo);
    tiles.push_back(std::move(tile));
  }
  return tiles;
}

std::shared_ptr<GalleryPresenter> NewGalleryPresenter(std::shared_ptr<repositories::IPhotoRepository> photos,
                                                      std::shared_ptr<repositories::IAlbumRepository> albums,
                                                      std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read,
                                                      std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure,
                                                      std::shared_ptr<adapters::IFsAdapter> fs,
                                                      std::shared_ptr<adapters::IImageAdapter> images) {
  return std::make_shared<GalleryPresenter>(std::move(photos), std::move(albums), std::move(read), std::move(ensure),
                                            std::move(fs), std::move(images));
}

}  // namespace hollvane::widgets::person_photos
