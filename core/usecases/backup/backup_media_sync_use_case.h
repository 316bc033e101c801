// BackupMediaSyncUseCase: every present photo of the library stored once, as
// an object encrypted on this computer under a data key of its own, at every
// connected provider.
//
// Before an object is uploaded its record, with the data key, is sealed into
// the upload journal (app_state "backup_object/<account>/<id>"), so that an
// interrupted run resumes the object under the same key. An object is
// counted stored only when every connected provider holds it: one provider's
// copy never hides another's gap. No record names an object with a key
// under which some provider's copy of it does not open: a name found held
// by copies only this computer's journal, or nothing at all, vouches for
// (another computer of the account uploading the same content, perhaps at
// the same time) is checked copy by copy from the first chunk of each, and
// a name another key's copy holds is left to its owner while the file is
// stored under the name of its own key (BackupObjectKeyedID), which no
// other computer comes to. So no photo is left out and none is recorded
// under a key its copies do not have.
//
// Thread safety: stateless between calls; Execute blocks for the whole run
// on the caller's thread. The caller's thread decides, in visiting order,
// what each photo needs and writes its journal entry; the uploads run on a
// few threads of their own (each with its producer thread), so that one
// object's round trips overlap the next one's reading and encryption. Runs
// are serialised by the caller (the backup operation lock).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/fingerprint_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/backup/backup_formats.h"

namespace hollvane::usecases {

// The upload journal kept in app_state. Without a repository nothing is
// written and nothing is found.
struct BackupMediaJournal {
  std::shared_ptr<repositories::IAppStateRepository> State;
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> OwnerDoc;

  // Replaces the entries of the records' ids, all of them in one commit or
  // none. ErrAccountLocked without a master key or an account.
  Error Write(const Context& ctx, const BackupKeys& keys,
              const std::vector<const models::BackupObjectRecord*>& records) const;
  // The entry of `id`, or nothing when there is none; ErrBackupCorrupted
  // for an entry that is not base64, does not parse or names another
  // object, ErrBackupDecryption for one that opens with no key.
  Result<std::optional<models::BackupObjectRecord>> Read(const Context& ctx, const BackupKeys& keys,
                                                         const std::string& id) const;
};

struct BackupMediaSyncRequest {
  BackupKeys Keys;
  models::Key NK;  // names the objects (the keys' Name)
  // The objects of the latest stored manifest, by id; may be empty.
  std::map<std::string, models::BackupObjectRecord> ExistingObjects;
  std::function<void(const models::BackupProgress&)> Progress;  // may be empty
  HV_REDACTED_TEXT(BackupMediaSyncRequest)
};

struct BackupMediaSyncResult {
  std::vector<models::BackupObjectRecord> Objects;  // in visiting order
  int64_t UploadedFiles = 0;
  int64_t UploadedBytes = 0;  // stored (encrypted) sizes
  int64_t SkippedFiles = 0;   // already stored everywhere
  // Present photos whose size or content could not be read (gone or
  // unreachable since the last scan): left out of Objects, so the
  // snapshot does not hold them although the run otherwise succeeded.
  int64_t UnreadableFiles = 0;
  int64_t TotalBytes = 0;     // plaintext sizes of the present, readable photos
  HV_REDACTED_TEXT(BackupMediaSyncResult)
};

class IBackupMediaSyncUseCase {
 public:
  virtual ~IBackupMediaSyncUseCase() = default;
  virtual Result<BackupMediaSyncResult> Execute(const Context& ctx, const BackupMediaSyncRequest& req) = 0;
};

class BackupMediaSyncUseCase final : public IBackupMediaSyncUseCase {
 public:
  struct Deps {
    BackupMediaJournal journal;
    std::shared_ptr<repositories::IAlbumRepository> albums;
    std::shared_ptr<repositories::IPhotoRepository> photos;
    std::shared_ptr<adapters::e2e::IDekAdapter> dek;
    std::shared_ptr<adapters::e2e::IObjectIDAdapter> objectID;
    std::shared_ptr<adapters::IBackupStorageAdapter> storage;
    std::shared_ptr<adapters::IFsAdapter> fs;
    // Uploads under way at once; 1 uploads one object after the other.
    size_t uploads_at_once = 4;
  };
  explicit BackupMediaSyncUseCase(Deps deps) : d_(std::move(deps)) {}

  Result<BackupMediaSyncResult> Execute(const Context& ctx, const BackupMediaSyncRequest& req) override;

 private:
  const Deps d_;  // constant after construction
};

extern const Error ErrBackupMissingNameKey;           // "backup: missing name key (NK)"
extern const Error ErrBackupInconsistentObject;       // "backup: inconsistent existing object"
// The name of a photo's own key is held by a copy that does not open under
// that key.
extern const Error ErrBackupUntrustedObject;          // "backup: object exists without a trusted DEK"

}  // namespace hollvane::usecases
