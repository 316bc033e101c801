// The library's records as a snapshot holds them: every album, each with
// every photo (missing ones included) and each photo's faces, then the
// people and the refused face suggestions.
//
// Thread safety: stateless; blocks on the database.
#pragma once

#include <memory>

#include "core/data/models/backup_manifest.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/backup/backup_library_files.h"

namespace hollvane::usecases {

// Where the records are read; each must be set.
struct BackupLibraryRecords {
  std::shared_ptr<repositories::IAlbumRepository> albums;
  std::shared_ptr<repositories::IPhotoRepository> photos;
  std::shared_ptr<repositories::IFaceRepository> faces;
  std::shared_ptr<repositories::IPersonRepository> people;
  std::shared_ptr<repositories::IFaceRejectionRepository> rejections;
};

// A repository error ends the collection with that error. With `files`,
// the same read also lists the backup's files into it, as ListBackupPhotos
// does (their facts unknown).
Result<models::BackupPayload> CollectBackupPayload(const Context& ctx, const BackupLibraryRecords& d,
                                                   BackupFiles* files = nullptr);

}  // namespace hollvane::usecases
