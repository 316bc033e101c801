// One stored object brought back as a new file: streamed from storage
// through decryption and a SHA-256 digest into the confined restore writer,
// which names the file only when it is complete, verified and the name is
// still free. Shared by both forms of the restore.
#pragma once

#include <string>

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
// Nothing is left behind on any failure.
[[nodiscard]] Error WriteBackupObject(const Context& ctx, adapters::IFsAdapter& fs, adapters::e2e::IDekAdapter& dek,
                                      const BackupRestorePlace& place, const models::BackupObjectRecord& record,
                                      const models::Key& key, adapters::ByteSource& stream);

}  // namespace hollvane::usecases
