// BackupRestorePreviewUseCase: what a full restore of one snapshot would
// bring, counted against the library and the disk as they are now: albums,
// photos, people, faces and refused suggestions the library does not have,
// people whose empty notes the backup would fill, and media files missing
// at their recorded places. Reads only; changes nothing anywhere.
//
// Thread safety: stateless; Execute blocks on the caller's thread (storage
// when no stream is given, the database and the disk).
#pragma once

#include <map>
#include <memory>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"

namespace hollvane::usecases {

struct BackupRestorePreviewRequest {
  int64_t AccountID = 0;
  std::map<uint32_t, models::Key> Keys;
  int64_t CurrentSequence = 0;                     // the trusted sequence; an older snapshot is refused
  adapters::ByteSource* ManifestReader = nullptr;  // borrowed; null: the newest stored manifest
  int64_t ManifestSize = 0;                        // not needed by the preview
  HV_REDACTED_TEXT(BackupRestorePreviewRequest)
};

class IBackupRestorePreviewUseCase {
 public:
  virtual ~IBackupRestorePreviewUseCase() = default;
  // The loader's errors (ErrBackupSequenceRollback, ErrBackupDecryption,
  // ...) and the library's read errors; a photo that is not there is a
  // count, not an error.
  virtual Result<models::BackupDiffPreview> Execute(const Context& ctx, const BackupRestorePreviewRequest& req) = 0;
};

class BackupRestorePreviewUseCase final : public IBackupRestorePreviewUseCase {
 public:
  struct Deps {
    std::shared_ptr<repositories::IAlbumRepository> albums;
    std::shared_ptr<repositories::IPhotoRepository> photos;
    std::shared_ptr<repositories::IPersonRepository> people;
    std::shared_ptr<repositories::IFaceRepository> faces;
    std::shared_ptr<repositories::IFaceRejectionRepository> rejections;
    std::shared_ptr<IBackupRestoreManifestLoadUseCase> loader;
    std::shared_ptr<adapters::IFsAdapter> fs;
  };
  explicit BackupRestorePreviewUseCase(Deps deps) : d_(std::move(deps)) {}

  Result<models::BackupDiffPreview> Execute(const Context& ctx, const BackupRestorePreviewRequest& req) override;

 private:
  using IDMap = std::map<int64_t, int64_t>;  // backup id to library id
  Result<IDMap> PreviewPeople(const Context& ctx, const models::BackupPayload& payload,
                              models::BackupDiffPreview& out) const;
  Error PreviewFaces(const Context& ctx, const models::BackupPayload& payload, const IDMap& photos,
                     const IDMap& people, models::BackupDiffPreview& out) const;

  const Deps d_;  // constant after construction
};

}  // namespace hollvane::usecases
