// One stored object brought back as a new file: streamed from storage
// through decryption and a SHA-256 digest into the confined restore writer,
// which names the file only when it is complete, verified and the name is
// still free. Shared by both forms of the restore.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/models/backup_manifest.h"
#include "core/lib/context.h"

namespace hollvane::usecases {

// Where a restored file is created: `rel` below the folder `root`, which
// must still have the identity `root_id`.
struct BackupRestorePlace {
  std::string root;
  std::string rel;
  adapters::DirectoryIdentity root_id;
};

// The object of `record`, opened with `key`, made the new file at `place`
// from the first copy that downloads, decrypts and proves to be the
// record's content (ErrBackupCorrupted for a digest that is not the
// record's). Behind the multi-provider adapter every connected provider's
// copy is tried in provider order, since one provider may hold the id
// under another encryption (an earlier version's upload) or damaged. The
// failures of every copy come back joined, each naming its provider; a
// failure of the destination (IsExist for a taken name, a full disk, a
// moved folder) or the end of the task is returned as it comes, and no
// other copy is tried. Nothing is left behind on any failure. The new
// file carries the record's modification time when the record has one.
[[nodiscard]] Error RestoreBackupObject(const Context& ctx, adapters::IBackupStorageAdapter& storage,
                                        adapters::IFsAdapter& fs, adapters::e2e::IDekAdapter& dek,
                                        const BackupRestorePlace& place, const models::BackupObjectRecord& record,
                                        const models::Key& key);

// The folders one restore writes into, each cleared once, before its first
// file, of the temporary files that an earlier restore killed mid-file left
// there (a writer that is alive keeps its own). A folder that cannot be
// cleared is passed over: a leftover costs disk space, never a photo.
class RestoreLeftoverSweep {
 public:
  explicit RestoreLeftoverSweep(adapters::IFsAdapter& fs) : fs_(fs) {}
  // Before a file is written at `rel` below `root`.
  void Before(const std::string& root, const std::string& rel);

 private:
  adapters::IFsAdapter& fs_;
  std::set<std::pair<std::string, std::string>> swept_;
};

}  // namespace hollvane::usecases
