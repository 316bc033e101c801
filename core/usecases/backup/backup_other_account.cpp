#include "core/usecases/backup/backup_other_account.h"

#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_formats.h"

namespace hollvane::usecases {
namespace {

using ProviderList = std::vector<std::shared_ptr<adapters::ICloudStorageProvider>>;

// Whether the file is sealed under keys other than `keys`; a read failure
// is returned.
Result<bool> SealedByOthers(const Context& ctx, adapters::ICloudStorageProvider& provider,
                            const adapters::BackupManifestInfo& info, IBackupRestoreManifestLoadUseCase& loader,
                            int64_t account_id, const std::map<uint32_t, models::Key>& keys) {
  HV_ASSIGN_OR_RETURN(adapters::ClosableByteSource stream, provider.ReadManifest(ctx, info.ID));
  Result<models::Bytes> sealed = ReadSealedManifest(*stream);
  // An empty file is nobody's snapshot: it is left as it is.
  if (!sealed.ok() && errors::Is(sealed.error(), consts::ErrBackupManifestNotFound)) return false;
  if (!sealed.ok()) return sealed.error();
  Result<models::BackupManifest> m = OpenKeptManifest(ctx, loader, account_id, keys, 0, *sealed);
  return !m.ok() && errors::Is(m.error(), consts::ErrBackupOtherAccount);
}

}  // namespace

std::vector<OtherAccountManifest> FindOtherAccountManifests(const Context& ctx, const ProviderList& providers,
                                                            IBackupRestoreManifestLoadUseCase& loader,
                                                            int64_t account_id,
                                                            const std::map<uint32_t, models::Key>& keys) {
  std::vector<OtherAccountManifest> out;
  for (const auto& p : providers) {
    std::vector<adapters::BackupManifestInfo> listed;
    if (p->ListManifests(ctx, listed)) continue;
    for (const adapters::BackupManifestInfo& info : listed) {
      if (ctx.Err()) return out;
      Result<bool> others = SealedByOthers(ctx, *p, info, loader, account_id, keys);
      if (others.ok() && *others) out.push_back({p, info});
    }
  }
  return out;
}

Result<int> DeleteOtherAccountManifests(const Context& ctx, const ProviderList& providers,
                                        IBackupRestoreManifestLoadUseCase& loader, int64_t account_id,
                                        const std::map<uint32_t, models::Key>& keys) {
  int deleted = 0;
  for (const auto& p : providers) {
    std::vector<adapters::BackupManifestInfo> listed;
    HV_RETURN_IF_ERROR(p->ListManifests(ctx, listed));
    for (const adapters::BackupManifestInfo& info : listed) {
      HV_RETURN_IF_ERROR(ctx.Err());
      HV_ASSIGN_OR_RETURN(const bool others, SealedByOthers(ctx, *p, info, loader, account_id, keys));
      if (!others) continue;
      HV_RETURN_IF_ERROR(p->DeleteManifestFile(ctx, info.ID));
      ++deleted;
    }
  }
  return deleted;
}

}  // namespace hollvane::usecases
