// The records of a backup merged into the library in one transaction:
// albums by path, photos by album and place, people by name and birth,
// faces by photo and box, refusals by pair. Nothing that is already there
// is changed, except a person's empty notes, which take the backup's.
#pragma once

#include <string>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/models/backup_manifest.h"
#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::usecases {

struct BackupRestoreMergeInput {
  const models::BackupPayload& payload;
  std::string now;  // RFC 3339, for rows whose backup time is empty
  // A selected-file restore also records the photos' folders as album
  // subfolders, since no scan has seen them yet.
  bool selected = false;
};

// Counts rows into `stats` (only on success: a failed merge is rolled back).
// `embeddings` may be null: faces then get an empty embedding.
[[nodiscard]] Error RestoreBackupPayload(const Context& ctx, adapters::IDbAdapter& db,
                                         const adapters::IEmbeddingSerializerAdapter* embeddings,
                                         const BackupRestoreMergeInput& in, models::BackupRestoreStats& stats);

}  // namespace hollvane::usecases
