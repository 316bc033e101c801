// BackupSnapshotCreateUseCase: the library's records and the media sync's
// objects as one manifest, sealed under the master key and saved at every
// connected provider under the next sequence; a manifest that would say the
// same as the previous one is not written again.
//
// Thread safety: stateless between calls; Execute blocks on the caller's
// thread. The whole manifest is built, encoded and sealed in memory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"

namespace hollvane::usecases {

inline constexpr const char* kBackupDefaultAppVersion = "0.10.0";

struct BackupSnapshotCreateRequest {
  int64_t Sequence = 0;    // 0 or less: one above the highest stored
  std::string AppVersion;  // empty: kBackupDefaultAppVersion
  uint32_t KeyEpoch = 0;
  models::Key MK;
  int64_t AccountID = 0;
  std::string Handle;
  std::vector<models::BackupObjectRecord> Objects;
  std::optional<models::BackupManifest> PreviousManifest;
  HV_REDACTED_TEXT(BackupSnapshotCreateRequest)
};

struct BackupSnapshotCreateResult {
  models::BackupManifest Manifest;  // written, or the previous one when skipped
  int64_t SealedBytesLen = 0;       // 0 when skipped
  // SealedManifestDigest of the bytes written; zero when skipped.
  adapters::primitives::Sha256Digest SealedSha256{};
  // The first bytes written (kSnapshotStartBytes); empty when skipped.
  models::Bytes SealedStart;
  bool Skipped = false;
  HV_REDACTED_TEXT(BackupSnapshotCreateResult)
};

class IBackupSnapshotCreateUseCase {
 public:
  virtual ~IBackupSnapshotCreateUseCase() = default;
  // ErrBackupMissingMasterKey for a zero MK; ErrBackupSequenceRollback for
  // a requested sequence not above the stored ones. A failed save reports
  // no manifest, whatever some providers kept. The request is taken whole:
  // its objects become the manifest's (a large library's are tens of
  // megabytes), or its previous manifest the result.
  virtual Result<BackupSnapshotCreateResult> Execute(const Context& ctx, BackupSnapshotCreateRequest req) = 0;
};

class BackupSnapshotCreateUseCase final : public IBackupSnapshotCreateUseCase {
 public:
  struct Deps {
    std::shared_ptr<repositories::IAlbumRepository> albums;
    std::shared_ptr<repositories::IPhotoRepository> photos;
    std::shared_ptr<repositories::IPersonRepository> people;
    std::shared_ptr<repositories::IFaceRepository> faces;
    std::shared_ptr<repositories::IFaceRejectionRepository> rejections;
    std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> ownerDoc;
    std::shared_ptr<adapters::IBackupStorageAdapter> storage;
    std::shared_ptr<adapters::ITimeAdapter> clock;
  };
  explicit BackupSnapshotCreateUseCase(Deps deps) : d_(std::move(deps)) {}

  Result<BackupSnapshotCreateResult> Execute(const Context& ctx, BackupSnapshotCreateRequest req) override;

 private:
  const Deps d_;  // constant after construction
};

// Whether two manifests hold the same content: key epoch, account, objects
// and payload, with absent lists the same as empty ones; what equal
// ComparableState encodings say. False when either is absent or does not
// encode.
bool BackupContentEqual(const std::optional<models::BackupManifest>& previous, const models::BackupManifest& next);

extern const Error ErrBackupMissingMasterKey;  // "backup: missing master key (MK)"

}  // namespace hollvane::usecases
