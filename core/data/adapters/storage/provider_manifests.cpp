/*
 * Finds a manifest through the storage's own listing, then deletes or opens it by the listed id; a
 * failed listing is returned before either is tried.
 */
#include "core/data/adapters/storage/provider_manifests.h"

#include <vector>

#include "core/data/consts/errors.h"

namespace hollvane::adapters {

Error DeleteListedManifest(IBackupStorageAdapter& storage, const Context& ctx, int64_t sequence) {
  std::vector<BackupManifestInfo> list;
  HV_RETURN_IF_ERROR(storage.ListManifests(ctx, list));
  for (const auto& m : list)
    if (m.Sequence == sequence) return storage.DeleteManifestFile(ctx, m.ID);
  return {};
}

Result<LatestManifest> ReadLatestListedManifest(IBackupStorageAdapter& storage, const Context& ctx) {
  std::vector<BackupManifestInfo> list;
  HV_RETURN_IF_ERROR(storage.ListManifests(ctx, list));
  if (list.empty()) return consts::ErrBackupManifestNotFound;
  // Takes the first entry without comparing sequences, so ListManifests must put the highest
  // first.
  HV_ASSIGN_OR_RETURN(ClosableByteSource stream, storage.ReadManifest(ctx, list[0].ID));
  return LatestManifest{std::move(stream), list[0].Sequence};
}

}  // namespace hollvane::adapters
