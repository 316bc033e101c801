#include "core/usecases/library/photo_missing_delete_use_case.h"

#include <algorithm>
#include <tuple>

#include "core/data/consts/errors.h"

namespace hollvane::usecases {
namespace {

using models::PhotoInfo;

// The scope opened over some photos, with the photos as read inside it.
struct PhotosScope {
  Context ctx;
  LibraryWriteClose close;
  std::vector<PhotoInfo> photos;
};

// Whether two reads of the same ids show the same photos in the same albums
// at the same album revisions.
bool SamePhotos(const std::vector<PhotoInfo>& a, const std::vector<PhotoInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ID != b[i].ID || a[i].AlbumID != b[i].AlbumID || !(a[i].RelPath == b[i].RelPath) ||
        a[i].AlbumRevision != b[i].AlbumRevision || a[i].ItemsRevision != b[i].ItemsRevision) {
      return false;
    }
  }
  return true;
}

// Opens a write scope over the albums of `ids` and reads the photos again
// inside it; refuses with ErrItemChanged when they changed while the scope
// was awaited. Without any photo no scope is opened and `close` does
// nothing.
Result<PhotosScope> BeginMissingPhotosDeletion(const Context& ctx, repositories::IPhotoRepository& photos,
                                               ILibraryWriteUseCase& writes, const std::vector<int64_t>& ids) {
  HV_ASSIGN_OR_RETURN(std::vector<PhotoInfo> before, photos.ByIDs(ctx, ids));
  if (before.empty()) return PhotosScope{ctx, [] { return Error(); }, {}};
  std::vector<int64_t> albums;
  albums.reserve(before.size());
  for (const PhotoInfo& p : before) albums.push_back(p.AlbumID);
  HV_ASSIGN_OR_RETURN(LibraryWriteScope scope, writes.Execute(ctx, albums, ""));
  Result<std::vector<PhotoInfo>> inside = photos.ByIDs(scope.ctx, ids);
  Error err = inside.ok() ? Error() : inside.error();
  if (!err && !SamePhotos(before, *inside)) err = consts::ErrItemChanged;
  if (err) {
    FinishLibraryWrite(err, scope.close);
    return err;
  }
  return PhotosScope{scope.ctx, scope.close, std::move(inside).value()};
}

// By name keys (last, first, patronymic), then by id.
void SortByName(models::People& people) {
  std::vector<std::pair<models::PersonKey, size_t>> keys;
  keys.reserve(people.size());
  for (size_t i = 0; i < people.size(); ++i) keys.emplace_back(people[i].Key(), i);
  std::stable_sort(keys.begin(), keys.end(), [&people](const auto& a, const auto& b) {
    return std::tie(a.first.LastName, a.first.FirstName, a.first.Patronymic, people[a.second].ID) <
           std::tie(b.first.LastName, b.first.FirstName, b.first.Patronymic, people[b.second].ID);
  });
  models::People sorted;
  sorted.reserve(people.size());
  for (const auto& key : keys) sorted.push_back(std::move(people[key.second]));
  people = std::move(sorted);
}

// Folds the scope's close error into the result of an operation.
template <class T>
Result<T> Finish(Result<T> result, const LibraryWriteClose& close) {
  Error err = result.ok() ? Error() : result.error();
  FinishLibraryWrite(err, close);
  if (err) return err;
  return result;
}

}  // namespace

Result<MissingPhotosDeletion> ReckonMissingPhotosDeletion(const Context& ctx, repositories::IPhotoRepository& photos,
                                                          repositories::IFaceRepository& faces,
                                                          repositories::IPersonRepository& people,
                                                          const std::vector<int64_t>& ids) {
  MissingPhotosDeletion d;
  d.PhotoIDs = ids;
  HV_ASSIGN_OR_RETURN(d.photos_, photos.ByIDs(ctx, ids));
  if (d.photos_.empty()) return d;
  HV_ASSIGN_OR_RETURN(auto on_photos, faces.PeopleOnPhotos(ctx, ids));
  for (const auto& [person_id, counts] : on_photos) {
    Result<models::PersonInfo> person = people.ByID(ctx, person_id);
    // Deleted since the faces were counted: nothing of them to show.
    if (!person.ok() && errors::Is(person.error(), consts::ErrNotFound)) continue;
    if (!person.ok()) return person.error();
    if (counts.Here == counts.Everywhere) d.LeftWithoutFaces.push_back(*person);
    d.People.push_back(std::move(person).value());
  }
  SortByName(d.People);
  SortByName(d.LeftWithoutFaces);
  HV_ASSIGN_OR_RETURN(d.Faces, faces.Count(ctx, ids, 0));
  return d;
}

Result<MissingPhotosDeletion> PhotoMissingDeleteAlbumPreviewUseCase::Execute(const Context& ctx, int64_t album_id) {
  HV_ASSIGN_OR_RETURN(LibraryWriteScope scope, writes_->Execute(ctx, {album_id}, ""));
  Result<std::vector<int64_t>> ids = photos_->MissingIDsForAlbum(scope.ctx, album_id);
  if (!ids.ok()) return Finish<MissingPhotosDeletion>(ids.error(), scope.close);
  return Finish(ReckonMissingPhotosDeletion(scope.ctx, *photos_, *faces_, *people_, *ids), scope.close);
}

Result<MissingPhotosDeletion> PhotoMissingDeletePreviewUseCase::Execute(const Context& ctx,
                                                                        const std::vector<int64_t>& photo_ids) {
  HV_ASSIGN_OR_RETURN(PhotosScope scope, BeginMissingPhotosDeletion(ctx, *photos_, *writes_, photo_ids));
  Result<std::vector<int64_t>> ids = photos_->MissingIDs(scope.ctx, photo_ids);
  if (!ids.ok()) return Finish<MissingPhotosDeletion>(ids.error(), scope.close);
  return Finish(ReckonMissingPhotosDeletion(scope.ctx, *photos_, *faces_, *people_, *ids), scope.close);
}

Result<int> PhotoMissingDeleteUseCase::Execute(const Context& ctx, const MissingPhotosDeletion& preview) {
  if (preview.PhotoIDs.size() != preview.photos_.size()) return consts::ErrItemChanged;
  // Nothing to remove: no scope, no write.
  if (preview.PhotoIDs.empty()) return 0;
  HV_ASSIGN_OR_RETURN(PhotosScope scope, BeginMissingPhotosDeletion(ctx, *photos_, *writes_, preview.PhotoIDs));
  // Any change to a photo, folder or exclusion of these albums since the
  // preview moved an album revision and refuses the removal.
  if (!SamePhotos(preview.photos_, scope.photos)) return Finish<int>(consts::ErrItemChanged, scope.close);
  Result<int> removed = photos_->DeleteMissing(scope.ctx, preview.PhotoIDs);
  // Their faces went with them; face-based caches must rebuild.
  if (removed.ok() && *removed > 0) faces_->Touch();
  return Finish(std::move(removed), scope.close);
}

}  // namespace hollvane::usecases
