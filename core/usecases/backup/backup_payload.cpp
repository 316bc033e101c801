#include "core/usecases/backup/backup_payload.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace hollvane::usecases {
namespace {

std::string SnapshotTime(const std::optional<Time>& t) { return t ? FormatRfc3339(*t) : std::string(); }

// The album's present photos, in the records' order, as files to read.
void ListPresent(const models::AlbumInfo& album, const repositories::PhotoSnapshot& snapshot, BackupFiles& files) {
  if (const size_t need = files.Photos.size() + snapshot.Records.size(); need > files.Photos.capacity())
    files.Photos.reserve(std::max(need, files.Photos.capacity() * 3 / 2));
  bool listed = false;
  for (size_t i = 0; i < snapshot.Records.size(); ++i) {
    if (snapshot.Paths[i].empty()) continue;
    if (!listed) files.AlbumPaths.push_back(album.Path), listed = true;
    const models::BackupPhotoInfo& p = snapshot.Records[i];
    files.Photos.push_back({snapshot.Paths[i], files.AlbumPaths.size() - 1, p.RelPath, p.Filename, p.FileHash, {}});
  }
}

}  // namespace

Result<models::BackupPayload> CollectBackupPayload(const Context& ctx, const BackupLibraryRecords& d,
                                                   BackupFiles* files) {
  models::BackupPayload payload;
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> albums, d.albums->All(ctx));
  for (const models::AlbumInfo& album : albums) {
    payload.Albums.push_back({album.ID, album.Path, album.Title, album.MarkerID, SnapshotTime(album.CreatedAt)});
    std::vector<models::BackupPhotoInfo> photos;
    if (files) {
      HV_ASSIGN_OR_RETURN(repositories::PhotoSnapshot snapshot, d.photos->SnapshotWithPaths(ctx, album.ID));
      ListPresent(album, snapshot, *files);
      photos = std::move(snapshot.Records);
    } else {
      HV_ASSIGN_OR_RETURN(photos, d.photos->SnapshotRecords(ctx, album.ID));
    }
    // The album's faces in one read (one per photo costs more than the rest
    // of the snapshot), each photo's a run of them, placed in photo order.
    HV_ASSIGN_OR_RETURN(std::vector<models::FaceInfo> faces, d.faces->InAlbum(ctx, album.ID));
    std::unordered_map<int64_t, std::pair<size_t, size_t>> faces_of;  // photo id: [first, end)
    for (size_t i = 0; i < faces.size(); ++i) {
      auto [at, added] = faces_of.try_emplace(faces[i].PhotoID, i, i + 1);
      if (!added) at->second.second = i + 1;
    }
    // The first album's records are taken whole, so that a library of one
    // large album never holds its records twice over. Later albums get room
    // at once, still growing geometrically over many albums.
    const size_t first = payload.Photos.size();
    if (payload.Photos.empty()) {
      payload.Photos = std::move(photos);
    } else {
      if (const size_t need = first + photos.size(); need > payload.Photos.capacity())
        payload.Photos.reserve(std::max(need, payload.Photos.capacity() * 3 / 2));
      std::move(photos.begin(), photos.end(), std::back_inserter(payload.Photos));
    }
    photos = {};
    for (size_t photo = first; photo < payload.Photos.size(); ++photo) {
      auto run = faces_of.find(payload.Photos[photo].ID);
      if (run == faces_of.end()) continue;
      for (size_t i = run->second.first; i < run->second.second; ++i) {
        const models::FaceInfo& f = faces[i];
        payload.Faces.push_back({f.ID, f.PhotoID, f.PersonID, f.X, f.Y, f.W, f.H,
                                 std::vector<float>(f.Embedding.begin(), f.Embedding.end()),
                                 SnapshotTime(f.CreatedAt)});
      }
    }
  }
  HV_ASSIGN_OR_RETURN(models::People people, d.people->All(ctx));
  for (const models::PersonInfo& p : people) {
    payload.People.push_back({p.ID, p.LastName.str(), p.FirstName.str(), p.Patronymic.str(), p.MaidenName.str(),
                              p.Sex, p.Born.str(), p.Died.str(), p.IsDeceased(), p.Birthplace, p.Notes,
                              SnapshotTime(p.CreatedAt)});
  }
  HV_ASSIGN_OR_RETURN(std::vector<repositories::FaceRejectionPair> pairs, d.rejections->AllPairs(ctx));
  for (const auto& pair : pairs) payload.FaceRejections.push_back({pair.FaceID, pair.PersonID});
  return payload;
}

}  // namespace hollvane::usecases
