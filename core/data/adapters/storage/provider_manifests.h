// The manifest operations that every provider builds the same way from its
// own listing, reading and deleting.
#pragma once

#include <cstdint>

#include "core/data/adapters/storage/cloud_storage_provider.h"

namespace hollvane::adapters {

// Deletes the first listed manifest of `sequence`; none is success.
Error DeleteListedManifest(IBackupStorageAdapter& storage, const Context& ctx, int64_t sequence);
// Opens the first listed manifest (the highest sequence);
// none stored: ErrBackupManifestNotFound.
Result<LatestManifest> ReadLatestListedManifest(IBackupStorageAdapter& storage, const Context& ctx);

}  // namespace hollvane::adapters
