// All connected storage providers presented as one store.
//
// An object goes to every connected provider at once, the first on the
// calling thread, all reading one copy of the stream as it is made; the
// first provider's failure is the call's and cuts the others short (an
// object one of them holds already is never counted as written there).
// Manifests go to the first provider and, once that has succeeded, to every
// further one in parallel from a spooled copy;
// reads take the first provider that can serve; manifest listings are merged
// by sequence into entries with composite ids. Which providers are connected
// is asked anew at the start of every call.
//
// Keeps no state but its provider list (constant after construction); safe
// for concurrent use. Several failures come back joined, each still
// matchable by identity.
#pragma once

#include <memory>
#include <vector>

#include "core/data/adapters/storage/cloud_storage_provider.h"

namespace hollvane::adapters {

class MultiBackupStorageAdapter final : public IMultiBackupStorageAdapter {
 public:
  explicit MultiBackupStorageAdapter(std::vector<std::shared_ptr<ICloudStorageProvider>> providers);

  const std::vector<std::shared_ptr<ICloudStorageProvider>>& Providers() const override { return providers_; }
  std::vector<std::shared_ptr<ICloudStorageProvider>> ActiveProviders(const Context& ctx) override;
  Error ObjectPresence(const Context& ctx, const std::string& id, std::map<std::string, bool>& presence) override;
  Error ReconcileObject(const Context& ctx, const std::string& id) override;
  Error ReconcileAllObjects(const Context& ctx) override;

  Result<bool> HasObject(const Context& ctx, const std::string& id) override;
  Error UploadObject(const Context& ctx, const std::string& id, ByteSource& data, int64_t size) override;
  // Each provider gets the caller's listings as given.
  Error UploadListedObject(const Context& ctx, const std::string& id, ByteSource& data, int64_t size,
                           const std::vector<std::string>& listed_absent) override;
  Result<ClosableByteSource> DownloadObject(const Context& ctx, const std::string& id) override;
  Error ListObjects(const Context& ctx, std::vector<std::string>& ids) override;
  Error DeleteObjects(const Context& ctx, const std::vector<std::string>& ids) override;
  Error StageManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size,
                      BackupManifestInfo& staged) override;
  Error SaveManifest(const Context& ctx, int64_t sequence, ByteSource& data, int64_t size) override;
  Result<ClosableByteSource> ReadManifest(const Context& ctx, const std::string& id) override;
  Error DeleteManifestFile(const Context& ctx, const std::string& id) override;
  Error DeleteManifest(const Context& ctx, int64_t sequence) override;
  Result<LatestManifest> GetLatestManifest(const Context& ctx) override;
  Error ListManifests(const Context& ctx, std::vector<BackupManifestInfo>& out) override;

 private:
  const std::vector<std::shared_ptr<ICloudStorageProvider>> providers_;
};

std::shared_ptr<MultiBackupStorageAdapter> NewMultiBackupStorageAdapter(
    std::vector<std::shared_ptr<ICloudStorageProvider>> providers);

}  // namespace hollvane::adapters
