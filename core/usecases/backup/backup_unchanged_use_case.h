// BackupUnchangedUseCase: whether an automatic backup run would find the
// library just as the newest stored snapshot holds it, told without
// opening that snapshot.
//
// Opening the newest snapshot is most of an unchanged run's cost for a
// large library (tens of megabytes to inflate and decode); comparing with
// it needs only what decides the comparison. So after every run that wrote
// or confirmed a snapshot, this computer keeps, under app_state
// "backup_unchanged/<account>", the snapshot's sequence, the SHA-256 of its
// sealed bytes and its content fingerprint (BackupContentFingerprint). A
// later run is unchanged when the newest stored manifest still has that
// sequence and exactly those bytes, the library's records and files give
// the same fingerprint, and every object is listed at every connected
// provider: then a full run would upload nothing and write nothing. In every
// other case the full run decides, as if this did not exist.
//
// The kept values are digests and a number, nothing secret: the data keys
// take no part in the fingerprint.
//
// Thread safety: stateless between calls; both calls block on the caller's
// thread. Runs are serialised by the caller (the backup operation lock).
#pragma once

#include <cstdint>
#include <memory>

#include "core/data/adapters/e2e/fingerprint_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_payload.h"

namespace hollvane::usecases {

struct BackupUnchangedRequest {
  BackupKeys Keys;
  int64_t TrustedSequence = 0;
  // The newest stored manifest: its sequence and the SHA-256 of its sealed
  // bytes, as read for this run.
  int64_t NewestSequence = 0;
  adapters::primitives::Sha256Digest NewestSealed{};
  HV_REDACTED_TEXT(BackupUnchangedRequest)
};

struct BackupUnchangedResult {
  bool Unchanged = false;
  // As the media sync counts them: present photos whose file could not be
  // read, which the snapshot leaves out.
  int64_t UnreadableFiles = 0;
};

class IBackupUnchangedUseCase {
 public:
  virtual ~IBackupUnchangedUseCase() = default;
  // Errors are the repositories', the listing's when the context ended, and
  // ErrBackupNotConnected without a connected provider.
  virtual Result<BackupUnchangedResult> Execute(const Context& ctx, const BackupUnchangedRequest& req) = 0;
  // Keeps `m`, whose sealed bytes hash to `sealed`, as the newest stored
  // snapshot of the keys' account; a manifest that cannot be compared this
  // way (one that does not encode, or names one object with two records
  // that differ in more than their path and time) forgets the kept one.
  virtual Error Remember(const Context& ctx, const BackupKeys& keys, const models::BackupManifest& m,
                         const adapters::primitives::Sha256Digest& sealed) = 0;
};

class BackupUnchangedUseCase final : public IBackupUnchangedUseCase {
 public:
  struct Deps {
    std::shared_ptr<repositories::IAppStateRepository> state;
    BackupLibraryRecords records;
    std::shared_ptr<adapters::IFsAdapter> fs;
    std::shared_ptr<adapters::e2e::IObjectIDAdapter> objectID;
    std::shared_ptr<adapters::IBackupStorageAdapter> storage;
  };
  explicit BackupUnchangedUseCase(Deps deps) : d_(std::move(deps)) {}

  Result<BackupUnchangedResult> Execute(const Context& ctx, const BackupUnchangedRequest& req) override;
  Error Remember(const Context& ctx, const BackupKeys& keys, const models::BackupManifest& m,
                 const adapters::primitives::Sha256Digest& sealed) override;

 private:
  const Deps d_;  // constant after construction
};

// The app_state key of the account's kept snapshot.
std::string UnchangedSnapshotKey(int64_t account_id);

}  // namespace hollvane::usecases
