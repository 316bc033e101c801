/*
 * Makes one snapshot of the library and saves it sealed to the storage, unless its content equals
 * the previous snapshot. Execute settles the sequence number from the stored manifests, collects
 * the payload, fills the manifest and only then compares, so a skipped run still pays for the
 * listing and the collection. The comparison works on members instead of encodings and leaves out
 * what differs between runs without a change of content.
 */
#include "core/usecases/backup/backup_snapshot_create_use_case.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/consts/faces_filter.h"
#include "core/data/models/secret_bytes.h"
#include "core/data/models/unicode.h"
#include "core/usecases/backup/backup_fingerprint.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_object_upload.h"
#include "core/usecases/backup/backup_payload.h"

namespace hollvane::usecases {
using namespace ::hollvane::consts;  // NOLINT: the error values

const Error ErrBackupMissingMasterKey = errors::New("backup: missing master key (MK)");

namespace {

// Faces as their encodings compare them: every member, and each embedding
// value by its bits, since the text of 0 and of -0 differ.
bool SameFaces(const std::vector<models::BackupFaceInfo>& a, const std::vector<models::BackupFaceInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const models::BackupFaceInfo& x = a[i];
    const models::BackupFaceInfo& y = b[i];
    // The embedding sizes must match before memcmp runs, because it reads the length of x from
    // both.
    if (x.ID != y.ID || x.PhotoID != y.PhotoID || x.PersonID != y.PersonID || x.X != y.X || x.Y != y.Y ||
        x.W != y.W || x.H != y.H || x.CreatedAt != y.CreatedAt || x.Embedding.size() != y.Embedding.size())
      return false;
    // An empty vector may have a null data pointer, which memcmp must not be given even for zero
    // bytes. Comparing bits also makes a NaN equal to the same NaN, which == would not.
    if (!x.Embedding.empty() &&
        std::memcmp(x.Embedding.data(), y.Embedding.data(), x.Embedding.size() * sizeof(float)) != 0)
      return false;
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
  // Sequence and CreatedAt are left out, as a new sequence number would otherwise make every
  // snapshot differ. ManifestEncodes is reached only when all else matches; if it is false for
  // either side, the answer is not equal and Execute goes on to save.
  return was.KeyEpoch == next.KeyEpoch && was.AccountID == next.AccountID && was.Objects == next.Objects &&
         p.Albums == q.Albums && p.Photos == q.Photos && p.People == q.People &&
         p.FaceRejections == q.FaceRejections && SameFaces(p.Faces, q.Faces) && ManifestEncodes(was) && ManifestEncodes(next);
}

Result<BackupSnapshotCreateResult> BackupSnapshotCreateUseCase::Execute(const Context& ctx,
                                                                        BackupSnapshotCreateRequest req) {
  if (req.MK.IsZero()) return ErrBackupMissingMasterKey;
  std::vector<adapters::BackupManifestInfo> listed;
  if (Error err = d_.storage->ListManifests(ctx, listed)) return err;
  int64_t highest = 0;
  for (const auto& info : listed) highest = std::max(highest, info.Sequence);
  // With 3 and 7 stored, a request for 7 is refused and 8 is accepted; 0 or less asks for the next
  // number, 7 + 1 = 8. An empty storage starts at 1.
  if (req.Sequence > 0 && req.Sequence <= highest) return ErrBackupSequenceRollback;
  const int64_t sequence = req.Sequence > 0 ? req.Sequence : highest + 1;

  HV_ASSIGN_OR_RETURN(models::BackupPayload payload,
                      CollectBackupPayload(ctx, {d_.albums, d_.photos, d_.faces, d_.people, d_.rejections}));
  models::BackupManifest m;
  m.Schema = 1;
  m.Version = 1;
  m.Sequence = sequence;
  m.CreatedAt = UnixSeconds(d_.clock->Now());
  m.AppVersion = req.AppVersion.empty() ? kBackupDefaultAppVersion : req.AppVersion;
  m.KeyEpoch = req.KeyEpoch;
  m.AccountID = req.AccountID;
  m.Handle = req.Handle;
  // Counted before the objects are moved out of the request below.
  for (const auto& o : req.Objects) {
    (o.IsVideo() ? m.MediaSummary.TotalVideos : m.MediaSummary.TotalPhotos) += 1;
    m.MediaSummary.TotalBytes += o.Size;
  }
  m.Objects = std::move(req.Objects);
  m.Payload = std::move(payload);

  BackupSnapshotCreateResult out;
  if (BackupContentEqual(req.PreviousManifest, m)) {
    // The caller gets the previous manifest with its old sequence; the sealed length, hash and
    // start stay unset, as nothing was saved.
    out.Manifest = std::move(*req.PreviousManifest);
    out.Skipped = true;
    return out;
  }
  // Done with: a large library's previous snapshot is as large as this one.
  req.PreviousManifest.reset();
  HV_ASSIGN_OR_RETURN(SavedManifest saved, SaveSealedManifest(ctx, *d_.storage, *d_.ownerDoc, m,
                                                               models::MasterKey{req.MK, req.KeyEpoch}, sequence));
  out.SealedBytesLen = saved.Length;
  out.SealedSha256 = saved.Sha256;
  out.SealedStart = std::move(saved.Start);
  // Moved only after the save, which still reads m.
  out.Manifest = std::move(m);
  return out;
}

}  // namespace hollvane::usecases
