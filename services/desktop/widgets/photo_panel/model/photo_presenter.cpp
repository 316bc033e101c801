/*
 * Loads a photo with its faces and its place among its neighbours, steps to another photo, and
 * builds and warms the filmstrip around it. Where the viewing context has a Sequence, place and
 * neighbours come from its list of ids; otherwise they come from the album's subtree narrowed by
 * the faces filter. Filtered and WindowIn return rows together with the shown photo's index in
 * them, negative when it is not there, and stepping, the filmstrip and warming build on these.
 * Warming records photos whose thumbnail could not be made, and the filmstrip reads that record
 * under the same mutex.
 */
#include "services/desktop/widgets/photo_panel/model/photo_presenter.h"

#include <algorithm>
#include <utility>

#include "core/data/consts/errors.h"
#include "services/desktop/entities/album/model/album_path.h"
#include "services/desktop/entities/person/model/person_captions.h"

namespace hollvane::widgets::photo_panel {

using entities::face::FaceScene;
using entities::face::FaceState;
using entities::face::FaceViewData;

namespace {

// A run of removed photos in a sequence costs one query per this many ids.
constexpr std::size_t kSequenceChunk = 64;

// An empty part leaves no stray space: "Ann" and "" give "Ann".
std::string JoinNames(const std::string& first, const std::string& last) {
  if (first.empty()) return last;
  if (last.empty()) return first;
  return first + " " + last;
}

}  // namespace

PhotoSequence::PhotoSequence(std::vector<int64_t> ids) : ids_(std::move(ids)) {
  // A repeated id keeps its first place, as emplace does not overwrite: for 5, 7, 5 the position
  // of 5 is 0.
  for (std::size_t i = 0; i < ids_.size(); ++i) positions_.emplace(ids_[i], i);
}

std::optional<std::size_t> PhotoSequence::position(int64_t id) const {
  auto it = positions_.find(id);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

// Counts by the stored person id, so a face whose person could not be read is included although
// its State is not kNamed.
int PhotoViewData::AssignedCount() const {
  return static_cast<int>(
      std::count_if(Faces.begin(), Faces.end(), [](const FaceViewData& f) { return f.Face.PersonID.has_value(); }));
}

// Counts by State, so a suggestion whose person could not be read is left out.
int PhotoViewData::SuggestedCount() const {
  return static_cast<int>(
      std::count_if(Faces.begin(), Faces.end(), [](const FaceViewData& f) { return f.State == FaceState::kGuessed; }));
}

PhotoPresenter::PhotoPresenter(std::shared_ptr<repositories::IPhotoRepository> photos,
                               std::shared_ptr<repositories::IAlbumRepository> albums,
                               std::shared_ptr<repositories::IFaceRepository> faces,
                               std::shared_ptr<repositories::IPersonRepository> people,
                               std::shared_ptr<usecases::IPersonSuggestUseCase> suggest,
                               std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb,
                               std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure_thumb,
                               std::shared_ptr<adapters::IFsAdapter> fs)
    : photos_(std::move(photos)),
      albums_(std::move(albums)),
      faces_(std::move(faces)),
      people_(std::move(people)),
      suggest_(std::move(suggest)),
      read_thumb_(std::move(read_thumb)),
      ensure_thumb_(std::move(ensure_thumb)),
      fs_(std::move(fs)) {}

std::shared_ptr<PhotoPresenter> NewPhotoPresenter(std::shared_ptr<repositories::IPhotoRepository> photos,
                                                  std::shared_ptr<repositories::IAlbumRepository> albums,
                                                  std::shared_ptr<repositories::IFaceRepository> faces,
                                                  std::shared_ptr<repositories::IPersonRepository> people,
                                                  std::shared_ptr<usecases::IPersonSuggestUseCase> suggest,
                                                  std::shared_ptr<usecases::IPhotoThumbnailReadUseCase> read_thumb,
                                                  std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> ensure,
                                                  std::shared_ptr<adapters::IFsAdapter> fs) {
  return std::make_shared<PhotoPresenter>(std::move(photos), std::move(albums), std::move(faces), std::move(people),
                                          std::move(suggest), std::move(read_thumb), std::move(ensure),
                                          std::move(fs));
}

// Fills the same texts for named and guessed faces; the caller sets the State that tells them
// apart.
void PhotoPresenter::Describe(FaceViewData& face, int64_t photo_count, const models::PersonInfo& person) const {
  face.PersonName = JoinNames(person.FirstName.str(), person.LastName.str());
  face.PersonFullName = entities::person::FullName(person);
  face.PersonDetails = entities::person::PersonDetails(photo_count, person);
}

Result<PhotoPresenter::Loaded> PhotoPresenter::LoadIn(const Context& ctx, int64_t photo_id,
                                                      const ViewingContext& where) {
  Result<models::PhotoInfo> read = photos_->Photo(ctx, photo_id, 0, models::RelPath());
  if (!read.ok()) return read.error();
  Loaded out;
  // An ID of 0 means there is no such photo. That is a successful answer without Found, kept apart
  // from a failed read.
  if (read.value().ID == 0) return out;
  PhotoViewData& d = out.Data;
  d.Photo = std::move(read).value();

  Result<std::vector<models::FaceInfo>> faces = faces_->ByPhoto(ctx, d.Photo.ID);
  if (!faces.ok()) return faces.error();
  std::vector<models::FaceInfo> rows = std::move(faces).value();
  // One stable order, so the inspector and the placeholder's choice of face
  // stay the same from one load to the next.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const models::FaceInfo& a, const models::FaceInfo& b) { return a.ID < b.ID; });
  Result<std::map<int64_t, usecases::FaceMatch>> suggested = suggest_->Execute(ctx, rows);
  if (!suggested.ok()) return suggested.error();
  Result<models::AlbumInfo> album = albums_->Album(ctx, d.Photo.AlbumID, "");
  if (!album.ok()) return album.error();

  d.Thumb = read_thumb_->Execute(d.Photo.FileHash);
  d.Src = d.Photo.IsMissing() ? d.Thumb : d.Photo.Path;
  // The stored flags are not enough: a file that is not on disk also falls back to the thumbnail,
  // and so does a photo in a missing album. Only this branch sets Unavailable.
  if (album.value().IsMissing() || !fs_->IsFile(d.Photo.Path)) {
    d.Src = d.Thumb;
    d.Unavailable = true;
  }
  d.Path = entities::album::AlbumPath(album.value().Title, d.Photo.RelPath.Folder());

  // One scene is shared by every face of the photo, so a change to it shows in all of them.
  auto scene = std::make_shared<FaceScene>();
  scene->Src = d.Src;
  scene->PhotoWidth = d.Photo.Width;
  scene->PhotoHeight = d.Photo.Height;
  scene->Path = d.Path;
  scene->Filename = d.Photo.Filename;

  std::map<int64_t, int> counts;
  const bool any_person = std::any_of(rows.begin(), rows.end(),
                                      [](const models::FaceInfo& f) { return f.PersonID.has_value(); });
  // A single read of the counts serves all faces, and it is skipped when no face has a person or a
  // suggestion to describe.
  if (any_person || !suggested.value().empty()) {
    Result<std::map<int64_t, int>> read_counts = faces_->PhotoCounts(ctx);
    if (!read_counts.ok()) return read_counts.error();
    counts = std::move(read_counts).value();
  }
  auto count_of = [&](int64_t person) -> int64_t {
    auto it = counts.find(person);
    return it == counts.end() ? 0 : it->second;
  };
  for (const models::FaceInfo& row : rows) {
    FaceViewData face;
    face.Face = row;
    face.Scene = scene;
    // A stored person takes precedence over a suggestion. If that person cannot be read, the face
    // does not fall back to the suggestion either.
    if (row.PersonID) {
      // A person that cannot be read leaves the face unnamed on screen.
      if (Result<models::PersonInfo> person = people_->ByID(ctx, *row.PersonID); person.ok()) {
        face.State = FaceState::kNamed;
        Describe(face, count_of(*row.PersonID), person.value());
      }
    } else if (auto it = suggested.value().find(row.ID); it != suggested.value().end()) {
      if (Result<models::PersonInfo> person = people_->ByID(ctx, it->second.PersonID); person.ok()) {
        face.State = FaceState::kGuessed;
        face.Distance = it->second.Distance;
        face.GuessPersonID = it->second.PersonID;
        Describe(face, count_of(it->second.PersonID), person.value());
      }
    }
    d.Faces.push_back(std::move(face));
  }

  if (where.Sequence) {
    std::optional<std::size_t> at = where.Sequence->position(d.Photo.ID);
    // Positions shown to the user count from 1, so the first id gives 1 and 0 means the photo is
    // not in the sequence.
    d.Position = at ? static_cast<int>(*at) + 1 : 0;
    d.Total = static_cast<int>(where.Sequence->ids().size());
  } else {
    Result<std::vector<models::PhotoInfo>> list = photos_->ForSubtree(ctx, d.Photo.AlbumID, where.Folder, where.Faces);
    if (!list.ok()) return list.error();
    d.Total = static_cast<int>(list.value().size());
    // A photo that does not match the filter is not in this list, so Position is not set while
    // Total still counts the matching photos.
    for (std::size_t i = 0; i < list.value().size(); ++i) {
      if (list.value()[i].ID == d.Photo.ID) d.Position = static_cast<int>(i) + 1;
    }
  }
  if (!d.Photo.IsMissing() && !d.Unavailable) d.FileSize = fs_->Size(d.Photo.Path).value_or(0);
  out.Found = true;
  return out;
}

// Keeps the subtree's own order by walking the unfiltered list and picking the ids that a second,
// filtered query returned. With photos 1 to 5, a filter matching 2 and 5, and photo 3 shown, the
// rows are 2, 3, 5 and the index is 1.
Result<PhotoPresenter::Window> PhotoPresenter::Filtered(const Context& ctx, int64_t id, const models::RelPath& folder,
                                                        const std::string& faces) {
  Result<models::PhotoInfo> read = photos_->Photo(ctx, id, 0, models::RelPath());
  if (!read.ok()) return read.error();
  Window w;
  if (read.value().ID == 0) return w;
  const models::PhotoInfo photo = std::move(read).value();
  Result<std::vector<models::PhotoInfo>> all = photos_->ForSubtree(ctx, photo.AlbumID, folder, consts::kFacesFilterAll);
  if (!all.ok()) return all.error();
  std::set<int64_t> keep;
  const bool filtering = faces != consts::kFacesFilterAll;
  if (filtering) {
    Result<std::vector<models::PhotoInfo>> matching = photos_->ForSubtree(ctx, photo.AlbumID, folder, faces);
    if (!matching.ok()) return matching.error();
    for (const models::PhotoInfo& p : matching.value()) keep.insert(p.ID);
  }
  // The shown photo always stays, so stepping works from a photo that no
  // longer matches the filter.
  for (models::PhotoInfo& p : all.value()) {
    // The index is taken before the push, when the size of rows is the slot the photo is about to
    // fill.
    if (p.ID == id) w.index = static_cast<int>(w.rows.size());
    if (p.ID == id || !filtering || keep.count(p.ID) > 0) w.rows.push_back(std::move(p));
  }
  // The photo is not in this folder's subtree at all, so it becomes a window of one and has no
  // neighbours.
  if (w.index < 0) {
    w.rows = {photo};
    w.index = 0;
  }
  return w;
}

// Answers 0 when there is nothing to step to. In a folder the step counts rows of the filtered
// list. In a sequence it gives the place where the search begins, and ids whose photo is gone are
// passed over in the same direction.
Result<int64_t> PhotoPresenter::NeighbourIn(const Context& ctx, int64_t photo_id, int step,
                                            const ViewingContext& where) {
  if (!where.Sequence) {
    Result<Window> w = Filtered(ctx, photo_id, where.Folder, where.Faces);
    if (!w.ok()) return w.error();
    if (w.value().index < 0) return int64_t{0};
    const int64_t target = static_cast<int64_t>(w.value().index) + step;
    if (target < 0 || target >= static_cast<int64_t>(w.value().rows.size())) return int64_t{0};
    return w.value().rows[static_cast<std::size_t>(target)].ID;
  }
  const std::vector<int64_t>& ids = where.Sequence->ids();
  std::optional<std::size_t> at = where.Sequence->position(photo_id);
  // A step of 0 gives the search below no direction, and an unknown photo gives it no start.
  if (step == 0 || !at) return int64_t{0};
  const int64_t count = static_cast<int64_t>(ids.size());
  int64_t d = static_cast<int64_t>(*at) + step;
  while (d >= 0 && d < count) {
    std::vector<int64_t> chunk;
    int64_t next = 0;
    if (step > 0) {
      // Going forward from position 10 with step 1, d is 11, the chunk covers 11 to 74 and the
      // next one begins at 75.
      const int64_t end = std::min<int64_t>(count, d + static_cast<int64_t>(kSequenceChunk));
      chunk.assign(ids.begin() + d, ids.begin() + end);
      next = end;
    } else {
      // Going back from position 100 with step -1, d is 99, the chunk covers 36 to 99 and the next
      // one begins at 35.
      const int64_t start = std::max<int64_t>(0, d - static_cast<int64_t>(kSequenceChunk) + 1);
      chunk.assign(ids.begin() + start, ids.begin() + d + 1);
      // The nearest id must come first, because the first row returned is taken as the neighbour.
      // This relies on ByIDs answering in the order asked.
      std::reverse(chunk.begin(), chunk.end());
      next = start - 1;
    }
    Result<std::vector<models::PhotoInfo>> rows = photos_->ByIDs(ctx, chunk);
    if (!rows.ok()) return rows.error();
    if (!rows.value().empty()) return rows.value().front().ID;
    d = next;
  }
  return int64_t{0};
}

Result<PhotoPresenter::Window> PhotoPresenter::WindowIn(const Context& ctx, int64_t id, int radius,
                                                        const ViewingContext& where) {
  Window out;
  if (!where.Sequence) {
    Result<Window> w = Filtered(ctx, id, where.Folder, where.Faces);
    if (!w.ok()) return w.error();
    if (w.value().index < 0) return out;
    const int n = static_cast<int>(w.value().rows.size());
    // The window is clipped at the ends, not shifted to keep its width: index 2 with radius 5 in
    // 20 rows gives rows 0 to 7, and the photo stays at index 2.
    const int from = std::max(0, w.value().index - radius), to = std::min(n, w.value().index + radius + 1);
    out.rows.assign(w.value().rows.begin() + from, w.value().rows.begin() + to);
    out.index = w.value().index - from;
    return out;
  }
  std::optional<std::size_t> at = where.Sequence->position(id);
  if (!at) return out;
  const int64_t count = static_cast<int64_t>(where.Sequence->ids().size());
  const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(*at) - radius);
  const int64_t to = std::min<int64_t>(count, static_cast<int64_t>(*at) + radius + 1);
  const std::vector<int64_t> ids(where.Sequence->ids().begin() + from, where.Sequence->ids().begin() + to);
  Result<std::vector<models::PhotoInfo>> rows = photos_->ByIDs(ctx, ids);
  if (!rows.ok()) return rows.error();
  out.rows = std::move(rows).value();
  // The index is looked up again because ids without a row shift the later ones. If the shown
  // photo itself has no row, the index is left unset though its neighbours are returned.
  for (std::size_t i = 0; i < out.rows.size(); ++i) {
    if (out.rows[i].ID == id) out.index = static_cast<int>(i);
  }
  return out;
}

bool PhotoPresenter::IsUnrenderable(int64_t photo_id) const {
  // The lock lets this be asked while WarmPhotos is adding to the set.
  std::lock_guard<std::mutex> lock(mu_);
  return unrenderable_.count(photo_id) > 0;
}

FilmstripItem PhotoPresenter::Item(const models::PhotoInfo& photo) {
  FilmstripItem item;
  item.PhotoID = photo.ID;
  const std::string thumb = read_thumb_->Execute(photo.FileHash);
  // With no file to show, the thumbnail is used even if it is empty, and the tile is marked
  // Missing.
  if (photo.IsMissing() || !fs_->IsFile(photo.Path)) {
    item.Src = thumb;
    item.Cached = true;
    item.Missing = true;
  } else if (!thumb.empty()) {
    item.Src = thumb;
    item.Cached = true;
  } else {
    item.Src = photo.Path;
    // For a photo whose thumbnail could not be made, Cached is true although Src is the photo's
    // own file, so FilmstripIn keeps that path in a sequence too.
    item.Cached = IsUnrenderable(photo.ID);
  }
  return item;
}

Result<std::vector<FilmstripItem>> PhotoPresenter::FilmstripIn(const Context& ctx, int64_t photo_id, int radius,
                                                               const ViewingContext& where) {
  Result<Window> w = WindowIn(ctx, photo_id, radius, where);
  if (!w.ok()) return w.error();
  std::vector<FilmstripItem> items;
  if (w.value().index < 0) return items;
  for (const models::PhotoInfo& p : w.value().rows) {
    FilmstripItem item = Item(p);
    // A person's photos come from many folders; until its thumbnail exists
    // a tile shows a placeholder rather than decoding a whole photo.
    if (where.Sequence && !item.Cached) item.Src.clear();
    items.push_back(std::move(item));
  }
  return items;
}

// Makes missing thumbnails one after another. Made tells that at least one was created, and it
// stays set when a cancellation ends the run early, so the caller can still show what is ready.
PhotoPresenter::Warmed PhotoPresenter::WarmPhotos(const Context& ctx, const std::vector<models::PhotoInfo>& rows) {
  Warmed out;
  for (const models::PhotoInfo& p : rows) {
    if ((out.Err = ctx.Err())) return out;
    // Nothing is attempted for a missing photo, one that failed before or one that already has a
    // thumbnail, so repeated calls over the same window do little work.
    if (p.IsMissing() || IsUnrenderable(p.ID) || !read_thumb_->Execute(p.FileHash).empty()) continue;
    const std::string path = ensure_thumb_->Execute(p.AlbumPath, p.RelPath.str(), p.FileHash);
    if (!path.empty()) {
      out.Made = true;
    } else if (!ctx.Err()) {
      // An attempt cut short by the cancellation says nothing about the photo.
      std::lock_guard<std::mutex> lock(mu_);
      // From now on warming skips this photo and Item reports it as Cached.
      unrenderable_.insert(p.ID);
    }
  }
  // Catches a cancellation that came during the last photo, after the loop's own check.
  out.Err = ctx.Err();
  return out;
}

PhotoPresenter::Warmed PhotoPresenter::WarmFilmstripIn(const Context& ctx, int64_t photo_id, int radius,
                                                       const ViewingContext& where) {
  Result<Window> w = WindowIn(ctx, photo_id, radius, where);
  if (!w.ok()) return {false, w.error()};
  // The index is not checked here, unlike in FilmstripIn, so when the shown photo has gone from a
  // sequence its remaining neighbours are still warmed.
  return WarmPhotos(ctx, w.value().rows);
}

}  // namespace hollvane::widgets::photo_panel
