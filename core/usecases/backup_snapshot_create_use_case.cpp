#include "core/usecases/backup_snapshot_create_use_case.h"

#include "core/data/adapters/e2e/stream.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/faces_filter.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/secret_bytes.h"
#include "core/usecases/backup_formats.h"

namespace hollvane::usecases {
using namespace ::hollvane::consts;  // NOLINT: the error values

const Error ErrBackupMissingMasterKey = errors::New("backup: missing master key (MK)");

namespace {

std::string SnapshotTime(const std::optional<Time>& t) { return t ? FormatRfc3339(*t) : std::string(); }
std::optional<std::string> SnapshotTimeIfSet(const std::optional<Time>& t) {
  if (!t) return std::nullopt;
  return FormatRfc3339(*t);
}

}  // namespace

bool BackupContentEqual(const std::optional<models::BackupManifest>& previous, const models::BackupManifest& next) {
  if (!previous) return false;
  Result<std::string> a = ComparableState(*previous);
  Result<std::string> b = ComparableState(next);
  const bool equal = a.ok() && b.ok() && *a == *b;
  if (a.ok()) models::WipeBuffer(*a);
  if (b.ok()) models::WipeBuffer(*b);
  return equal;
}

Result<models::BackupPayload> BackupSnapshotCreateUseCase::CollectPayload(const Context& ctx) const {
  models::BackupPayload payload;
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> albums, d_.albums->All(ctx));
  for (const models::AlbumInfo& album : albums) {
    payload.Albums.push_back({album.ID, album.Path, album.Title, album.MarkerID, SnapshotTime(album.CreatedAt)});
    HV_ASSIGN_OR_RETURN(std::vector<models::PhotoInfo> photos,
                        d_.photos->ForSubtree(ctx, album.ID, models::RelPath(), consts::kFacesFilterAll));
    for (const models::PhotoInfo& p : photos) {
      payload.Photos.push_back({p.ID, p.AlbumID, p.RelPath.str(), p.Filename, p.Width, p.Height, p.FileHash.str(),
                                SnapshotTimeIfSet(p.TakenAt), SnapshotTimeIfSet(p.ScannedAt),
                                SnapshotTimeIfSet(p.FacesScannedAt)});
      HV_ASSIGN_OR_RETURN(std::vector<models::FaceInfo> faces, d_.faces->ByPhoto(ctx, p.ID));
      for (const models::FaceInfo& f : faces) {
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
                                                                        const BackupSnapshotCreateRequest& req) {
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
  m.Objects = req.Objects;
  m.Payload = std::move(payload);

  BackupSnapshotCreateResult out;
  if (BackupContentEqual(req.PreviousManifest, m)) {
    out.Manifest = *req.PreviousManifest;
    out.Skipped = true;
    return out;
  }
  HV_ASSIGN_OR_RETURN(models::Bytes sealed, SealManifest(*d_.ownerDoc, m, models::MasterKey{req.MK, req.KeyEpoch}));
  // A manifest past the reading limit could never be opened again.
  if (static_cast<int64_t>(sealed.size()) > kMaxSealedManifest)
    return errors::Make(consts::FormatError{"snapshot", "length"});
  adapters::e2e::SpanSource source(sealed);
  if (Error err = d_.storage->SaveManifest(ctx, sequence, source, static_cast<int64_t>(sealed.size()))) return err;
  out.SealedBytesLen = static_cast<int64_t>(sealed.size());
  out.Manifest = std::move(m);
  return out;
}

}  // namespace hollvane::usecases
