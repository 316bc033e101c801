// BackupRestoreCatalogUseCase: what the backup can bring back and where
// each file would go. Reads up to the 100 newest stored snapshots (or the
// sealed copies a previous catalog kept), opens each with the account's
// keys and merges their media into one list of restorable files; with a
// destination it also tells, per file, the place it would be written,
// whether that place already holds it and whether the library knows it.
//
// Thread safety: stateless; Execute blocks on the caller's thread (storage
// and disk). The caller holds the backup operation lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"

namespace hollvane::usecases {

// Snapshots read from storage for one catalog; older ones count as skipped.
inline constexpr size_t kMaxRestoreCatalogSources = 100;

struct BackupRestoreCatalogRequest {
  int64_t AccountID = 0;
  int64_t CurrentSequence = 0;
  std::map<uint32_t, models::Key> Keys;
  std::string Destination;  // empty: no destination chosen yet
  // Sealed manifests already fetched; absent: read them from storage.
  std::optional<std::vector<models::BackupRestoreSource>> Sources;
  HV_REDACTED_TEXT(BackupRestoreCatalogRequest)
};

class IBackupRestoreCatalogUseCase {
 public:
  virtual ~IBackupRestoreCatalogUseCase() = default;
  // ErrKeyWrapsMismatch for no account; ErrBackupManifestNotFound when
  // nothing is stored; ErrBackupDecryption when no snapshot opens, joined
  // with ErrBackupOtherAccount when every one was sealed under keys this
  // account does not hold;
  // ErrBackupCorrupted for a bad object record; ErrBackupUnsafeDestination
  // for a destination that cannot be used; storage and library errors as
  // they come; the context's error when it ends.
  virtual Result<models::BackupRestoreCatalog> Execute(const Context& ctx, const BackupRestoreCatalogRequest& req) = 0;
};

class BackupRestoreCatalogUseCase final : public IBackupRestoreCatalogUseCase {
 public:
  struct Deps {
    std::shared_ptr<adapters::IBackupStorageAdapter> storage;  // the multi-provider adapter
    std::shared_ptr<IBackupRestoreManifestLoadUseCase> loader;
    std::shared_ptr<adapters::IFsAdapter> fs;
    std::shared_ptr<repositories::IAlbumRepository> albums;
    std::shared_ptr<repositories::IPhotoRepository> photos;
  };
  explicit BackupRestoreCatalogUseCase(Deps deps) : d_(std::move(deps)) {}

  Result<models::BackupRestoreCatalog> Execute(const Context& ctx, const BackupRestoreCatalogRequest& req) override;

 private:
  Result<std::vector<models::BackupRestoreSource>> FetchSources(const Context& ctx,
                                                                models::BackupRestoreCatalog& catalog) const;
  // What the library holds of each file, by content: the same at its
  // recorded place, the same elsewhere, or other content at its place.
  Error MarkInLibrary(const Context& ctx, models::BackupRestoreCatalog& catalog) const;
  // A present file the library does not know at its place is not present:
  // restoring it registers it without a download.
  Error CheckRegistered(const Context& ctx, models::BackupRestoreCatalog& catalog) const;
  // The albums of other computers of the account are listed too, often
  // with photos this library holds or lost: what this library's own albums
  // lost stays proposed, and an album it does not hold gives up a photo
  // proposed in another album, so that no restore brings it back twice.
  Error ProposeEachContentOnce(const Context& ctx, models::BackupRestoreCatalog& catalog) const;

  const Deps d_;  // constant after construction
};

}  // namespace hollvane::usecases
