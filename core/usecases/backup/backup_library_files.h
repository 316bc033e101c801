// The files a backup reads and the records it makes of them, shared by the
// media sync and the check of an unchanged library, so that both see one
// library the same way.
//
// Thread safety: stateless functions; the listing blocks on the database
// and the file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/models/file_facts.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/photo_repository.h"

namespace hollvane::usecases {

// One present photo as a backup visits it.
struct BackupFile {
  std::string Path;
  // Where it is read: the album folder (one of the listing's, by position)
  // and the path below it, so that a folder swapped for a link to elsewhere
  // never sends another file's bytes.
  size_t Album = 0;
  std::string Rel;
  std::string Filename;
  std::string Hash;         // the recorded hash text; empty when none was recorded
  models::FileFacts Facts;  // unknown: the file could not be read
};

struct BackupFiles {
  std::vector<std::string> AlbumPaths;  // each album's once, not each photo's
  std::vector<BackupFile> Photos;       // album by album, each in tree order
  int64_t TotalBytes = 0;               // of the files whose size could be read
};

// Every photo not marked missing of every album, with one status read of
// each file (its size and time). A repository error ends the listing.
Result<BackupFiles> ListBackupFiles(const Context& ctx, repositories::IAlbumRepository& albums,
                                    repositories::IPhotoRepository& photos, adapters::IFsAdapter& fs);

// The listing's two steps, for a caller that does other work while the
// status reads wait on the kernel: the photos with their facts unknown, then
// the facts and TotalBytes. ReadBackupFileFacts writes only those members.
Result<BackupFiles> ListBackupPhotos(const Context& ctx, repositories::IAlbumRepository& albums,
                                     repositories::IPhotoRepository& photos);
void ReadBackupFileFacts(BackupFiles& files, adapters::IFsAdapter& fs);

// The file's modification time as object records keep it: whole seconds.
int64_t ModifiedUnixSeconds(const models::FileFacts& facts);

// A record of a file read now, without its data key: what every new object
// record starts from.
models::BackupObjectRecord FileObjectRecord(std::string id, std::string path, const models::FileFacts& facts,
                                            std::string sha256);

}  // namespace hollvane::usecases
