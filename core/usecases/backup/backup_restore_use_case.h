// BackupRestoreUseCase: a backup brought back into the library, in one of
// two forms. The full restore merges one snapshot's records (albums,
// photos, people, faces, refused suggestions) in one transaction and then
// writes every media file missing at its recorded place. The selected-file
// restore brings chosen files of a restore catalog back as new files below
// the catalog's destination, one folder per album, each with its photo's
// records. Either way nothing that exists is ever replaced: a file is
// written through the confined restore writer, which opens every folder
// relative to a pinned handle and places the file under its name only when
// it is complete, verified and the name is still free.
//
// Thread safety: stateless; Execute blocks on the caller's thread. The
// caller holds the backup operation lock; Execute holds a library write
// scope over the whole library for the whole run. A few files are fetched
// at once on threads of the run's own (Deps::restores_at_once), so that one
// file's round trips and flush overlap the next one's; what the run reports,
// registers and counts still comes in the order of the files, on the
// caller's thread, and Progress is called there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/repositories/album_repository.h"
#include "core/lib/context.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/library/library_write_use_case.h"

namespace hollvane::usecases {

struct BackupRestoreRequest {
  int64_t AccountID = 0;
  std::map<uint32_t, models::Key> Keys;
  int64_t CurrentSequence = 0;
  bool MarkupOnly = false;
  adapters::ByteSource* ManifestReader = nullptr;  // borrowed
  int64_t ManifestSize = 0;
  std::function<void(const models::BackupProgress&)> Progress;  // on the restoring thread
  const models::BackupRestoreSelection* Selection = nullptr;    // borrowed
  // Selected-file restore: appended, after a space, to the title of an
  // album restored at another place than its own, so that the copy is
  // never taken for the original; empty: the backup's title.
  std::string CopyTitleSuffix;
  HV_REDACTED_TEXT(BackupRestoreRequest)
};

// The counts reached, also when Err is set.
struct BackupRestoreOutcome {
  models::BackupRestoreStats Stats;
  Error Err;
};

class IBackupRestoreUseCase {
 public:
  virtual ~IBackupRestoreUseCase() = default;
  // Without a Selection, the full restore: the loader's error when the
  // snapshot does not open or is older than trusted, before anything
  // changes; ErrBackupUnsafeDestination when one of its albums lies inside
  // or around a library album; a failed merge is rolled back. In the media
  // phase a file that fails (its object gone or damaged, its place unsafe)
  // costs only that file; the failures come back joined, and a full disk
  // ends the phase. Records and files written stay, also on cancellation.
  //
  // With a Selection: ErrBackupSelectionChanged for a request that is not a
  // selection of its catalog; ErrBackupUnsafeDestination when the destination moved; the
  // loader's error when a catalog snapshot no longer opens. Per-file
  // failures (Stats.Files[i].Err) never stop the other files and come back
  // joined; a cancelled run returns them joined with the context's error.
  virtual BackupRestoreOutcome Execute(const Context& ctx, const BackupRestoreRequest& req) = 0;
};

class BackupRestoreUseCase final : public IBackupRestoreUseCase {
 public:
  struct Deps {
    std::shared_ptr<ILibraryWriteUseCase> writes;
    std::shared_ptr<repositories::IAlbumRepository> albums;
    std::shared_ptr<IBackupRestoreManifestLoadUseCase> loader;
    std::shared_ptr<adapters::e2e::IDekAdapter> dek;
    std::shared_ptr<adapters::IBackupStorageAdapter> storage;  // the multi-provider adapter
    std::shared_ptr<adapters::IFsAdapter> fs;
    std::shared_ptr<adapters::ITimeAdapter> clock;
    std::shared_ptr<adapters::IEmbeddingSerializerAdapter> embeddings;  // may be null
    std::shared_ptr<adapters::IDbAdapter> db;                           // the write-checked library adapter
    // Files downloaded at once (fetched, decrypted, checked and written),
    // and as many again flushed and named at once (RestoreTurns); 1
    // restores one file after the other.
    size_t restores_at_once = 4;
  };
  explicit BackupRestoreUseCase(Deps deps) : d_(std::move(deps)) {}

  BackupRestoreOutcome Execute(const Context& ctx, const BackupRestoreRequest& req) override;

 private:
  struct Run;
  Error RestoreSelected(const Context& ctx, const BackupRestoreRequest& req, models::BackupRestoreStats& stats) const;
  struct LibraryRun;
  Error RestoreLibrary(const Context& ctx, const BackupRestoreRequest& req, models::BackupRestoreStats& stats) const;

  const Deps d_;  // constant after construction
};

}  // namespace hollvane::usecases
