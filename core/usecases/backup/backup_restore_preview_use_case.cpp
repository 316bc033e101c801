/*
 * Compares a backup's manifest with the library and tallies what a restore would find new, changed
 * or missing. Execute loads the manifest, then matches albums, people, photos and faces in turn,
 * each match giving a backup id its library id. Photos are looked up through the album map, faces
 * through the photo map, and refusals through the face and person maps. Media files are counted
 * separately, by whether their paths exist.
 */
#include "core/usecases/backup/backup_restore_preview_use_case.h"

#include <set>
#include <utility>

#include "core/data/models/person.h"
#include "core/data/models/rel_path.h"

namespace hollvane::usecases {

namespace {

// The preview matches people more widely than the merge does: names as the
// people page compares them (case folded, spaces collapsed, patronymic
// included) and the birth text as written.
bool PreviewSamePerson(const models::BackupPersonInfo& b, const models::PersonInfo& p) {
  return models::NameKey(b.LastName) == p.LastName.Key() && models::NameKey(b.FirstName) == p.FirstName.Key() &&
         models::NameKey(b.Patronymic) == p.Patronymic.Key() && b.Born == p.Born.str();
}

}  // namespace

// Returns backup id to library id for the people that matched. An id absent from the map means a
// new person, which is how PreviewFaces reads it. The first match in the library's order wins.
Result<BackupRestorePreviewUseCase::IDMap> BackupRestorePreviewUseCase::PreviewPeople(
    const Context& ctx, const models::BackupPayload& payload, models::BackupDiffPreview& out) const {
  HV_ASSIGN_OR_RETURN(models::People library, d_.people->All(ctx));
  IDMap ids;
  for (const auto& b : payload.People) {
    const models::PersonInfo* match = nullptr;
    for (const auto& p : library)
      if (PreviewSamePerson(b, p)) {
        match = &p;
        break;
      }
    if (!match) {
      ++out.NewPeople;
      continue;
    }
    ids[b.ID] = match->ID;
    // The same condition under which the merge fills in a person's notes.
    if (match->Notes.empty() && !b.Notes.empty()) ++out.UpdatedPeople;
  }
  return ids;
}

Error BackupRestorePreviewUseCase::PreviewFaces(const Context& ctx, const models::BackupPayload& payload,
                                                const IDMap& photos, const IDMap& people,
                                                models::BackupDiffPreview& out) const {
  IDMap faces;
  std::map<int64_t, std::vector<models::FaceInfo>> on_photo;  // library photo id: its faces, read once
  for (const auto& b : payload.Faces) {
    auto photo = photos.find(b.PhotoID);
    if (photo != photos.end()) {
      auto seen = on_photo.find(photo->second);
      // A photo without faces is stored as an empty list, so it too is read from the repository
      // only once, however many backup faces refer to it.
      if (seen == on_photo.end()) {
        HV_ASSIGN_OR_RETURN(std::vector<models::FaceInfo> read, d_.faces->ByPhoto(ctx, photo->second));
        seen = on_photo.emplace(photo->second, std::move(read)).first;
      }
      for (const auto& f : seen->second)
        if (f.X == b.X && f.Y == b.Y && f.W == b.W && f.H == b.H) {
          faces[b.ID] = f.ID;
          break;
        }
    }
    // Covers both ways of being new: the photo has no library match, or it has one but no face
    // there has exactly this box.
    if (!faces.contains(b.ID)) ++out.NewFaces;
  }
  HV_ASSIGN_OR_RETURN(std::vector<repositories::FaceRejectionPair> pairs, d_.rejections->AllPairs(ctx));
  // Pairs of library ids, so a backup refusal must be translated through both maps before it can
  // be looked up here.
  const std::set<std::pair<int64_t, int64_t>> refused = [&] {
    std::set<std::pair<int64_t, int64_t>> s;
    for (const auto& p : pairs) s.emplace(p.FaceID, p.PersonID);
    return s;
  }();
  for (const auto& r : payload.FaceRejections) {
    auto face = faces.find(r.FaceID);
    auto person = people.find(r.PersonID);
    // The order matters: the two end checks must come first, because the last test dereferences
    // both iterators. A refusal of a face or person not yet in the library therefore counts as new
    // without a lookup.
    if (face == faces.end() || person == people.end() || !refused.contains({face->second, person->second}))
      ++out.NewRejections;
  }
  return {};
}

Result<models::BackupDiffPreview> BackupRestorePreviewUseCase::Execute(const Context& ctx,
                                                                        const BackupRestorePreviewRequest& req) {
  BackupRestoreManifestLoadRequest load;
  load.AccountID = req.AccountID;
  load.Keys = req.Keys;
  load.CurrentSequence = req.CurrentSequence;
  load.ManifestReader = req.ManifestReader;
  HV_ASSIGN_OR_RETURN(models::BackupManifest m, d_.loader->Execute(ctx, load));
  models::BackupDiffPreview out;
  out.Sequence = m.Sequence;
  out.CreatedAt = m.CreatedAt;
  out.TotalObjectsInBackup = static_cast<int64_t>(m.Objects.size());
  out.TotalPhotosInBackup = m.MediaSummary.TotalPhotos;
  out.TotalVideosInBackup = m.MediaSummary.TotalVideos;

  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> albums, d_.albums->All(ctx));
  IDMap album_ids;
  for (const auto& b : m.Payload.Albums) {
    const models::AlbumInfo* match = nullptr;
    for (const auto& a : albums)
      if (a.Path == b.Path) {
        match = &a;
        break;
      }
    if (match)
      album_ids[b.ID] = match->ID;
    else
      ++out.NewAlbums;
  }

  HV_ASSIGN_OR_RETURN(IDMap person_ids, PreviewPeople(ctx, m.Payload, out));

  IDMap photo_ids;
  for (const auto& b : m.Payload.Photos) {
    auto album = album_ids.find(b.AlbumID);
    // A photo in an unmatched album cannot be in the library, so it counts as new without a query,
    // as does one with an empty path.
    if (album == album_ids.end() || b.RelPath.empty()) {
      ++out.NewPhotos;
      continue;
    }
    // The repository answers a photo that is not there with the zero record.
    HV_ASSIGN_OR_RETURN(models::PhotoInfo photo, d_.photos->Photo(ctx, 0, album->second, models::RelPath(b.RelPath)));
    if (photo.ID == 0)
      ++out.NewPhotos;
    else
      photo_ids[b.ID] = photo.ID;
  }

  HV_RETURN_IF_ERROR(PreviewFaces(ctx, m.Payload, photo_ids, person_ids, out));

  for (const auto& o : m.Objects) {
    // Only the presence of the path is asked; size and contents are not compared here. Missing
    // bytes are summed from the sizes in the manifest.
    if (d_.fs->Exists(o.Path)) {
      ++out.AlreadyPresentFiles;
    } else {
      ++out.MissingMediaFiles;
      out.MissingMediaBytes += o.Size;
    }
  }
  return out;
}

}  // namespace hollvane::usecases
