#include "core/usecases/backup_snapshot_create_use_case.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/consts/faces_filter.h"
#include "core/data/models/secret_bytes.h"
#include "core/data/models/unicode.h"
#include "core/usecases/backup_formats.h"
#include "core/usecases/backup_object_upload.h"

namespace hollvane::usecases {
using namespace ::hollvane::consts;  // NOLINT: the error values

const Error ErrBackupMissingMasterKey = errors::New("backup: missing master key (MK)");

namespace {

std::string SnapshotTime(const std::optional<Time>& t) { return t ? FormatRfc3339(*t) : std::string(); }
std::optional<std::string> SnapshotTimeIfSet(const std::optional<Time>& t) {
  if (!t) return std::nullopt;
  return FormatRfc3339(*t);
}

// Faces as their encodings compare them: every member, and each embedding
// value by its bits, since the text of 0 and of -0 differ.
bool SameFaces(const std::vector<models::BackupFaceInfo>& a, const std::vector<models::BackupFaceInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const models::BackupFaceInfo& x = a[i];
    const models::BackupFaceInfo& y = b[i];
    if (x.ID != y.ID || x.PhotoID != y.PhotoID || x.PersonID != y.PersonID || x.X != y.X || x.Y != y.Y ||
        x.W != y.W || x.H != y.H || x.CreatedAt != y.CreatedAt || x.Embedding.size() != y.Embedding.size())
      return false;
    if (!x.Embedding.empty() &&
        std::memcmp(x.Embedding.data(), y.Embedding.data(), x.Embedding.size() * sizeof(float)) != 0)
      return false;
  }
  return true;
}

// Whether the manifest's encoding succeeds: every text is UTF-8 and every
// embedding value finite. A manifest that does not encode equals nothing.
bool Encodes(const models::BackupManifest& m) {
  auto text = [](const std::string& s) { return models::IsValidUtf8(s); };
  auto maybe = [](const std::optional<std::string>& s) { return !s || models::IsValidUtf8(*s); };
  if (!text(m.AppVersion) || !text(m.Handle)) return false;
  for (const models::BackupObjectRecord& o : m.Objects)
    if (!text(o.ID) || !text(o.Path) || !models::IsValidUtf8(o.DEK.view()) || !text(o.Sha256) || !text(o.MimeType))
      return false;
  const models::BackupPayload& p = m.Payload;
  for (const models::BackupAlbumInfo& a : p.Albums)
    if (!text(a.Path) || !text(a.Title) || !maybe(a.MarkerID) || !text(a.CreatedAt)) return false;
  for (const models::BackupPhotoInfo& f : p.Photos)
    if (!text(f.RelPath) || !text(f.Filename) || !text(f.FileHash) || !maybe(f.TakenAt) || !maybe(f.ScannedAt) ||
        !maybe(f.FacesScannedAt))
      return false;
  for (const models::BackupPersonInfo& n : p.People)
    if (!text(n.LastName) || !text(n.FirstName) || !text(n.Patronymic) || !text(n.MaidenName) || !text(n.Sex) ||
        !text(n.Born) || !text(n.Died) || !text(n.Birthplace) || !text(n.Notes) || !text(n.CreatedAt))
      return false;
  for (const models::BackupFaceInfo& f : p.Faces) {
    if (!text(f.CreatedAt)) return false;
    for (float v : f.Embedding)
      if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

// The members that ComparableState encodes, compared as they are: the same
// answer as comparing the two encodings, without making them (two encodings
// of a large library cost seconds and hold every data key in text).
bool BackupContentEqual(const std::optional<models::BackupManifest>& previous, const models::BackupManifest& next) {
  if (!previous) return false;
  const models::BackupManifest& was = *previous;
  const models::BackupPayload& p = was.Payload;
  const models::BackupPayload& q = next.Payload;
  return was.KeyEpoch == next.KeyEpoch && was.AccountID == next.AccountID && was.Objects == next.Objects &&
         p.Albums == q.Albums && p.Photos == q.Photos && p.People == q.People &&
         p.FaceRejections == q.FaceRejections && SameFaces(p.Faces, q.Faces) && Encodes(was) && Encodes(next);
}

Result<models::BackupPayload> BackupSnapshotCreateUseCase::CollectPayload(const Context& ctx) const {
  models::BackupPayload payload;
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> albums, d_.albums->All(ctx));
  for (const models::AlbumInfo& album : albums) {
    payload.Albums.push_back({album.ID, album.Path, album.Title, album.MarkerID, SnapshotTime(album.CreatedAt)});
    HV_ASSIGN_OR_RETURN(std::vector<models::PhotoInfo> photos,
                        d_.photos->ForSubtree(ctx, album.ID, models::RelPath(), consts::kFacesFilterAll));
    // The album's faces in one read (one per photo costs more than the rest
    // of the snapshot), each photo's a run of them, placed in photo order.
    HV_ASSIGN_OR_RETURN(std::vector<models::FaceInfo> faces, d_.faces->InAlbum(ctx, album.ID));
    std::unordered_map<int64_t, std::pair<size_t, size_t>> faces_of;  // photo id: [first, end)
    for (size_t i = 0; i < faces.size(); ++i) {
      auto [at, added] = faces_of.try_emplace(faces[i].PhotoID, i, i + 1);
      if (!added) at->second.second = i + 1;
    }
    // Room for the album at once, still growing geometrically over many
    // albums: growing by push_back alone leaves a large album's records
    // twice over while they move.
    if (const size_t need = payload.Photos.size() + photos.size(); need > payload.Photos.capacity())
      payload.Photos.reserve(std::max(need, payload.Photos.capacity() * 3 / 2));
    for (const models::PhotoInfo& p : photos) {
      payload.Photos.push_back({p.ID, p.AlbumID, p.RelPath.str(), p.Filename, p.Width, p.Height, p.FileHash.str(),
                                SnapshotTimeIfSet(p.TakenAt), SnapshotTimeIfSet(p.ScannedAt),
                                SnapshotTimeIfSet(p.FacesScannedAt)});
      auto run = faces_of.find(p.ID);
      if (run == faces_of.end()) continue;
      for (size_t i = run->second.first; i < run->second.second; ++i) {
        const models::FaceInfo& f = faces[i];
        payload.Faces.push_back({f.ID, f.PhotoID, f.PersonID, f.X, f.Y, f.W, f.H,
                                 std::vector<float>(f.Embedding.begin(), f.Embedding.end()),
                                 SnapshotTime(f.CreatedAt)});
      }
    }
  }
  HV_ASSIGN_OR_RETURN(models::People people, d_.people->All(ctx));
  for (const models::PersonInfo& p : people) {
    payload.People.push_back({p.ID, p.LastName.str(), p.FirstName.str(), p.Patronymic.str(), p.MaidenName.str(),
                              p.Sex, p.Born.str(), p.Died.str(), p.IsDeceased(), p.Birthplace, p.Notes,
                              SnapshotTime(p.CreatedAt)});
  }
  HV_ASSIGN_OR_RETURN(std::vector<repositories::FaceRejectionPair> pairs, d_.rejections->AllPairs(ctx));
  for (const auto& pair : pairs) payload.FaceRejections.push_back({pair.FaceID, pair.PersonID});
  return payload;
}

Result<BackupSnapshotCreateResult> BackupSnapshotCreateUseCase::Execute(const Context& ctx,
                                                                        BackupSnapshotCreateRequest req) {
  if (req.MK.IsZero()) return ErrBackupMissingMasterKey;
  std::vector<adapters::BackupManifestInfo> listed;
  if (Error err = d_.storage->ListManifests(ctx, listed)) return err;
  int64_t highest = 0;
  for (const auto& info : listed) highest = std::max(highest, info.Sequence);
  if (req.Sequence > 0 && req.Sequence <= highest) return ErrBackupSequenceRollback;
  const int64_t sequence = req.Sequence > 0 ? req.Sequence : highest + 1;

  HV_ASSIGN_OR_RETURN(models::BackupPayload payload, CollectPayload(ctx));
  models::BackupManifest m;
  m.Schema = 1;
  m.Version = 1;
  m.Sequence = sequence;
  m.CreatedAt = UnixSeconds(d_.clock->Now());
  m.AppVersion = req.AppVersion.empty() ? kBackupDefaultAppVersion : req.AppVersion;
  m.KeyEpoch = req.KeyEpoch;
  m.AccountID = req.AccountID;
  m.Handle = req.Handle;
  for (const auto& o : req.Objects) {
    (o.IsVideo() ? m.MediaSummary.TotalVideos : m.MediaSummary.TotalPhotos) += 1;
    m.MediaSummary.TotalBytes += o.Size;
  }
  m.Objects = std::move(req.Objects);
  m.Payload = std::move(payload);

  BackupSnapshotCreateResult out;
  if (BackupContentEqual(req.PreviousManifest, m)) {
    out.Manifest = std::move(*req.PreviousManifest);
    out.Skipped = true;
    return out;
  }
  // Done with: a large library's previous snapshot is as large as this one.
  req.PreviousManifest.reset();
  HV_ASSIGN_OR_RETURN(out.SealedBytesLen, SaveSealedManifest(ctx, *d_.storage, *d_.ownerDoc, m,
                                                              models::MasterKey{req.MK, req.KeyEpoch}, sequence));
  out.Manifest = std::move(m);
  return out;
}

}  // namespace hollvane::usecases
