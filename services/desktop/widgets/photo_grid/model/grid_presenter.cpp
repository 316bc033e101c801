/*
 * Supplies the photo grid with its header, its sections of previews and its thumbnails, and keeps
 * the chosen tile size. Reads start from the album and the photo counts per folder; the counts
 * give the totals and decide whether captions are shown, and the photo rows are then grouped into
 * sections. Reading sections only looks up thumbnails that exist, while Warm makes the absent ones
 * and reports each. Photos whose thumbnail could not be made are remembered under `mu_`, which
 * previews consult and ForgetFailures clears.
 */
#include "services/desktop/widgets/photo_grid/model/grid_presenter.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

#include "services/desktop/entities/album/model/album_path.h"

namespace hollvane::widgets::photo_grid {

using models::FolderCount;
using models::RelPath;

namespace {

using Counts = std::map<RelPath, FolderCount>;

// The character after the prefix must be a slash, so that "2019/summer2" is not taken to lie in
// "2019/summer". An empty folder stands for the whole album and matches every key.
bool InSubtree(const RelPath& key, const RelPath& folder) {
  if (folder.empty() || key == folder) return true;
  const std::string& k = key.str();
  const std::string& f = folder.str();
  return k.size() > f.size() && k.compare(0, f.size(), f) == 0 && k[f.size()] == '/';
}

bool IsTileSize(int size) { return std::find(kTileSizes.begin(), kTileSizes.end(), size) != kTileSizes.end(); }

std::string TileSizesText() {
  std::string out = "[";
  for (size_t i = 0; i < kTileSizes.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(kTileSizes[i]);
  }
  return out + "]";
}

}  // namespace

// The order of the tests decides which badge wins. A missing photo shows none, whatever its faces;
// a photo not yet scanned shows as searching before its counts are looked at. A scanned photo with
// 3 faces, 1 of them named, gets the unnamed badge.
TileBadge Badge(bool missing, bool faces_scanned, int faces_total, int faces_named) {
  if (missing) return TileBadgeNone;
  if (!faces_scanned) return TileBadgeSearching;
  if (faces_total > faces_named) return TileBadgeUnnamed;
  return TileBadgeNone;
}

GridPresenter::GridPresenter(std::shared_ptr<repositories::IAlbumRepository> albums,
                             std::shared_ptr<repositories::IPhotoRepository> photos,
                             std::shared_ptr<repositories::IFaceRepository> faces,
                             std::shared_ptr<repositories::IAppStateRepository> state,
                             std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb,
                             std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure_thumb)
    : albums_(std::move(albums)),
      photos_(std::move(photos)),
      faces_(std::move(faces)),
      state_(std::move(state)),
      read_thumb_(std::move(read_thumb)),
      ensure_thumb_(std::move(ensure_thumb)) {}

Result<GridHeader> GridPresenter::Header(const Context& ctx, int64_t album_id, const RelPath& folder,
                                         consts::FacesFilter filter) const {
  HV_ASSIGN_OR_RETURN(models::AlbumInfo album, albums_->Album(ctx, album_id, ""));
  HV_ASSIGN_OR_RETURN(Counts counts, photos_->CountByFolder(ctx, album_id));
  return HeaderOf(ctx, std::move(album), counts, folder, filter);
}

// Reads the album and counts once and uses them for both the header and the sections. The album is
// copied into HeaderOf, because the sections still need it afterwards.
Result<GridFirstScreen> GridPresenter::FirstScreen(const Context& ctx, int64_t album_id, const RelPath& folder,
                                                   consts::FacesFilter filter, int photos) const {
  HV_ASSIGN_OR_RETURN(models::AlbumInfo album, albums_->Album(ctx, album_id, ""));
  HV_ASSIGN_OR_RETURN(Counts counts, photos_->CountByFolder(ctx, album_id));
  GridFirstScreen out;
  HV_ASSIGN_OR_RETURN(out.Header, HeaderOf(ctx, album, counts, folder, filter));
  // When the whole selection fits into `photos`, Sections stays empty and the caller gets just the
  // header.
  if (out.Header.ShownCount <= photos) return out;
  // A failed first screen only means the sections come with the rest.
  Result<std::vector<GridSection>> first = FirstSectionsOf(ctx, album, counts, folder, filter, photos);
  if (first.ok()) out.Sections = std::move(*first);
  return out;
}

Result<GridHeader> GridPresenter::HeaderOf(const Context& ctx, models::AlbumInfo album, const Counts& counts,
                                           const RelPath& folder, consts::FacesFilter filter) const {
  // Taken before the album is moved into the header, since the filtered read below still needs it.
  const int64_t album_id = album.ID;
  GridHeader h;
  h.Path = entities::album::AlbumPath(album.Title, folder);
  h.Album = std::move(album);
  h.Faces = std::string(filter);
  // PhotoCount and MissingCount cover the whole subtree whatever the filter is; only ShownCount
  // follows the filter.
  for (const auto& [key, count] : counts) {
    if (!InSubtree(key, folder)) continue;
    h.PhotoCount += count.Total;
    h.MissingCount += count.Missing;
  }
  h.ShownCount = h.PhotoCount;
  if (filter == consts::kFacesFilterAll) return h;
  // The folder counts know nothing of the filter, so the matching photos are read in order to
  // count them. Without a filter this read is saved.
  HV_ASSIGN_OR_RETURN(std::vector<models::PhotoInfo> shown, photos_->ForSubtree(ctx, album_id, folder, filter));
  h.ShownCount = static_cast<int>(shown.size());
  return h;
}

Result<std::vector<GridSection>> GridPresenter::Sections(const Context& ctx, int64_t album_id, const RelPath& folder,
                                                         consts::FacesFilter filter) const {
  HV_ASSIGN_OR_RETURN(models::AlbumInfo album, albums_->Album(ctx, album_id, ""));
  HV_ASSIGN_OR_RETURN(Counts counts, photos_->CountByFolder(ctx, album_id));
  HV_ASSIGN_OR_RETURN(std::vector<models::PhotoInfo> photos, photos_->ForSubtree(ctx, album_id, folder, filter));
  return SectionsOf(ctx, album, counts, folder, photos);
}

Result<std::vector<GridSection>> GridPresenter::FirstSections(const Context& ctx, int64_t album_id,
                                                              const RelPath& folder, consts::FacesFilter filter,
                                                              int photos) const {
  HV_ASSIGN_OR_RETURN(models::AlbumInfo album, albums_->Album(ctx, album_id, ""));
  HV_ASSIGN_OR_RETURN(Counts counts, photos_->CountByFolder(ctx, album_id));
  return FirstSectionsOf(ctx, album, counts, folder, filter, photos);
}

// Reads just enough photos, from the first folders in display order, to fill a screen. The
// sections it returns may hold only part of their photos, but their Count and captions come from
// the same folder counts as in a full read.
Result<std::vector<GridSection>> GridPresenter::FirstSectionsOf(const Context& ctx, const models::AlbumInfo& album,
                                                                const Counts& counts, const RelPath& folder,
                                                                consts::FacesFilter filter, int photos) const {
  const int64_t album_id = album.ID;
  // The folders of the subtree in the photo order: a folder's photos all
  // share the start of their order key, which orders the folders.
  std::vector<std::pair<std::string, const Counts::value_type*>> order;
  for (const auto& kv : counts) {
    // Folders without photos are dropped here, so no read is spent on them.
    if (kv.second.Total <= 0 || !InSubtree(kv.first, folder)) continue;
    // The order key is made for a photo path, so a file name "x" is added to the folder: "2019"
    // becomes "2019/x", and the album's root becomes plain "x". The pointer refers into `counts`,
    // which outlives this list.
    order.emplace_back(models::PhotoOrder(RelPath(kv.first.empty() ? "x" : kv.first.str() + "/x"), ""), &kv);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Folder by folder, each read no further than the photos still wanted;
  // under a filter no further than the folders whose rows would do.
  std::vector<models::PhotoInfo> read;
  // Sums the folders' full totals, whether or not their photos pass the filter. With 100 photos
  // wanted and folders of 60, 50 and 40, reading stops after the second at 110, even if the filter
  // let only a few through. A rare match thus cannot make this walk the whole album.
  int64_t rows = 0;
  for (const auto& [key, kv] : order) {
    if (rows >= photos || static_cast<int>(read.size()) >= photos) break;
    // The check above leaves at least one photo still wanted, so the limit passed here is
    // positive.
    HV_ASSIGN_OR_RETURN(std::vector<models::PhotoInfo> more,
                        photos_->FirstInFolder(ctx, album_id, kv->first, filter, photos - static_cast<int>(read.size())));
    read.insert(read.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    rows += kv->second.Total;
  }
  return SectionsOf(ctx, album, counts, folder, read);
}

// Starts a new section whenever the folder changes from one photo to the next. The photos must
// therefore come with each folder's photos together; a folder that came back later would get a
// second section.
Result<std::vector<GridSection>> GridPresenter::SectionsOf(const Context& ctx, const models::AlbumInfo& album,
                                                           const Counts& counts, const RelPath& folder,
                                                           const std::vector<models::PhotoInfo>& photos) const {
  // Captions only help when the photos may come from more than one folder.
  const bool captions = std::any_of(counts.begin(), counts.end(), [&folder](const auto& kv) {
    return kv.first != folder && kv.second.Total > 0 && InSubtree(kv.first, folder);
  });
  std::vector<int64_t> ids;
  ids.reserve(photos.size());
  for (const models::PhotoInfo& p : photos) ids.push_back(p.ID);
  // One read covers the face counts of all the photos, instead of one for each preview.
  HV_ASSIGN_OR_RETURN(auto face_counts, faces_->FaceCounts(ctx, ids));

  std::vector<GridSection> sections;
  for (const models::PhotoInfo& photo : photos) {
    RelPath photo_folder = photo.Folder();
    if (sections.empty() || sections.back().Folder != photo_folder) {
      GridSection s;
      // This is the folder's full count, so it can be larger than the number of previews under a
      // filter or on a first screen.
      if (auto it = counts.find(photo_folder); it != counts.end()) s.Count = it->second.Total;
      // Photos directly in the album's root have an empty folder path, so the album's title stands
      // in its place.
      if (captions) s.Title = photo_folder.empty() ? album.Title : entities::album::SpacedFolder(photo_folder);
      s.Folder = std::move(photo_folder);
      sections.push_back(std::move(s));
    }
    // A photo without an entry keeps the default counts.
    models::FaceCount fc;
    if (auto it = face_counts.find(photo.ID); it != face_counts.end()) fc = it->second;
    sections.back().Previews.push_back(Preview(photo, fc));
  }
  return sections;
}

PhotoPreview GridPresenter::Preview(const models::PhotoInfo& photo, const models::FaceCount& faces) const {
  PhotoPreview p;
  p.PhotoID = photo.ID;
  p.Item.Kind = std::string(models::LibraryItemPhoto);
  p.Item.AlbumID = photo.AlbumID;
  p.Item.RelPath = photo.RelPath;
  p.Item.PhotoID = photo.ID;
  // Only looks the thumbnail up, so building sections never waits for one to be made.
  p.Src = read_thumb_->Execute(photo.FileHash);
  p.Filename = photo.Filename;
  p.Missing = photo.IsMissing();
  p.Folder = photo.Folder();
  p.FacesTotal = static_cast<int>(faces.Total);
  p.FacesNamed = static_cast<int>(faces.Named);
  p.FacesScanned = photo.FacesScannedAt.has_value();
  // True when Warm has nothing to do for this photo: its thumbnail exists, its file is missing or
  // an earlier attempt failed. Keep it in step with the photos that Warm skips.
  p.Cached = !p.Src.empty() || p.Missing || IsUnrenderable(photo.ID);
  p.Badge = Badge(p.Missing, p.FacesScanned, p.FacesTotal, p.FacesNamed);
  return p;
}

// Takes `mu_` itself, so it must not be called with the mutex held; std::mutex cannot be locked
// twice by one thread.
bool GridPresenter::IsUnrenderable(int64_t photo_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return unrenderable_.count(photo_id) > 0;
}

// Goes through the photos one by one and makes the thumbnails that do not exist yet. One failed
// photo does not stop the rest. If the context ends midway, the result carries its error, and
// Wrote still tells whether any thumbnail was made before that.
WarmResult GridPresenter::Warm(const Context& ctx, int64_t album_id, const RelPath& folder,
                               consts::FacesFilter filter, const ThumbMade& made_one) {
  Result<std::vector<models::PhotoInfo>> photos = photos_->ForSubtree(ctx, album_id, folder, filter);
  if (!photos.ok()) return {false, photos.error()};
  WarmResult out;
  for (const models::PhotoInfo& photo : *photos) {
    if (Error err = ctx.Err(); err) {
      out.Err = err;
      return out;
    }
    // A photo that failed before is passed over until ForgetFailures clears its mark, so repeated
    // runs do not try it again each time.
    if (photo.IsMissing() || IsUnrenderable(photo.ID)) continue;
    if (!read_thumb_->Execute(photo.FileHash).empty()) continue;
    std::string made = ensure_thumb_->Execute(photo.AlbumPath, photo.RelPath.str(), photo.FileHash);
    // A generation cut short by the cancellation says nothing about the
    // photo, so it is not marked unrenderable.
    if (Error err = ctx.Err(); err) {
      out.Err = err;
      return out;
    }
    if (!made.empty()) {
      out.Wrote = true;
      // Called without `mu_` held, so the callback may use the presenter's other methods without a
      // deadlock.
      if (made_one) made_one(photo.ID, made);
    } else {
      // The lock covers only the insert; making a thumbnail under it would hold up every preview
      // being built meanwhile.
      std::lock_guard<std::mutex> lock(mu_);
      unrenderable_.insert(photo.ID);
    }
  }
  return out;
}

// Clears the failure marks of the album's photos, so that the next Warm tries them again. It reads
// the whole album with no filter, because marks may have been set under any folder or filter.
Error GridPresenter::ForgetFailures(const Context& ctx, int64_t album_id) {
  HV_ASSIGN_OR_RETURN(std::vector<models::PhotoInfo> photos,
                      photos_->ForSubtree(ctx, album_id, RelPath(), consts::kFacesFilterAll));
  // Locked only after the photos are read, so previews do not wait on the database.
  std::lock_guard<std::mutex> lock(mu_);
  for (const models::PhotoInfo& p : photos) unrenderable_.erase(p.ID);
  return Error();
}

int GridPresenter::TileSize(const Context& ctx) const {
  Result<repositories::AppStateValue> stored = state_->Get(ctx, kTileSizeKey);
  // Any failure falls back to the default: a tile size is not worth an error.
  if (!stored.ok() || !stored->found) return kDefaultTileSize;
  const std::string& text = stored->value;
  int size = 0;
  // The whole text must be a number: "220px" stops at "p" and falls back to the default. A number
  // that is not an offered size does the same, so callers get either a listed size or the default.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (ec != std::errc() || ptr != text.data() + text.size() || !IsTileSize(size)) return kDefaultTileSize;
  return size;
}

Error GridPresenter::SetTileSize(const Context& ctx, int size) const {
  // Checks against the same list as TileSize, so a stored size is one that TileSize will accept
  // when it reads it back.
  if (!IsTileSize(size)) {
    return errors::New("tile size " + std::to_string(size) + " is not one of " + TileSizesText());
  }
  return state_->Set(ctx, kTileSizeKey, std::to_string(size));
}

std::shared_ptr<GridPresenter> NewGridPresenter(
    std::shared_ptr<repositories::IAlbumRepository> albums, std::shared_ptr<repositories::IPhotoRepository> photos,
    std::shared_ptr<repositories::IFaceRepository> faces, std::shared_ptr<repositories::IAppStateRepository> state,
    std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb,
    std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure_thumb) {
  return std::make_shared<GridPresenter>(std::move(albums), std::move(photos), std::move(faces), std::move(state),
                                         std::move(read_thumb), std::move(ensure_thumb));
}

}  // namespace hollvane::widgets::photo_grid
