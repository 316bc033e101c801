// One stored object brought back as a new file: streamed from storage
// through decryption and a SHA-256 digest into the confined restore writer,
// which names the file only when it is complete, verified and the name is
// still free. Shared by both forms of the restore.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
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

// Decrypts `stream` (the object of `record`, read until the task ends) into
// the new file. ErrBackupCorrupted when the plaintext's digest is not the
// record's; the writer's errors as they come (IsExist for a taken name).
// Nothing is left behind on any failure. The new file carries the record's
// modification time when the record has one.
[[nodiscard]] Error WriteBackupObject(const Context& ctx, adapters::IFsAdapter& fs, adapters::e2e::IDekAdapter& dek,
                                      const BackupRestorePlace& place, const models::BackupObjectRecord& record,
                                      const models::Key& key, adapters::ByteSource& stream);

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
