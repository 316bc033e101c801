#include "core/usecases/backup/backup_other_account.h"

#include <algorithm>

#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_own_snapshots.h"

namespace hollvane::usecases {

const Error ErrBackupSnapshotDamaged = errors::New("backup: a snapshot of this account is damaged");

namespace {

using ProviderList = std::vector<std::shared_ptr<adapters::ICloudStorageProvider>>;

// A file the keys did not open because it names keys they do not hold, with
// the bytes its marks are made of.
struct SealedElsewhere {
  OtherAccountManifest Where;
  models::Bytes Start;
};

// Reads every listed manifest: the marks of those that open go into `own`,
// those sealed under other keys come back. `strict`: a listing or read
// failure (and the end of the context) is returned; otherwise that provider
// or file is passed over.
Result<std::vector<SealedElsewhere>> ReadSealedElsewhere(const Context& ctx, const ProviderList& providers,
                                                          IBackupRestoreManifestLoadUseCase& loader,
                                                          int64_t account_id,
                                                          const std::map<uint32_t, models::Key>& keys,
                                                          std::set<std::string>& own, bool strict) {
  std::vector<SealedElsewhere> out;
  for (const auto& p : providers) {
    std::vector<adapters::BackupManifestInfo> listed;
    if (Error err = p->ListManifests(ctx, listed)) {
      if (strict) return err;
      continue;
    }
    for (const adapters::BackupManifestInfo& info : listed) {
      if (Error err = ctx.Err()) {
        if (strict) return err;
        return out;
      }
      Result<adapters::ClosableByteSource> stream = p->ReadManifest(ctx, info.ID);
      if (!stream.ok()) {
        if (strict) return stream.error();
        continue;
      }
      Result<models::Bytes> sealed = ReadSealedManifest(**stream);
      // An empty file is nobody's snapshot: it is left as it is.
      if (!sealed.ok() && errors::Is(sealed.error(), consts::ErrBackupManifestNotFound)) continue;
      if (!sealed.ok()) {
        if (strict) return sealed.error();
        continue;
      }
      Result<models::BackupManifest> m = OpenKeptManifest(ctx, loader, account_id, keys, 0, *sealed);
      if (m.ok()) {
        for (std::string& mark : SnapshotMarks(*sealed)) own.insert(std::move(mark));
      } else if (errors::Is(m.error(), consts::ErrBackupOtherAccount)) {
        const size_t n = std::min(sealed->size(), kSnapshotStartBytes);
        out.push_back({{p, info}, models::Bytes(sealed->begin(), sealed->begin() + static_cast<std::ptrdiff_t>(n))});
      }
    }
  }
  return out;
}

// Epoch 0 is never sealed: such a header was changed since.
bool HeaderWhole(std::span<const uint8_t> start) {
  const std::optional<adapters::e2e::OwnerDocumentHeader> h = adapters::e2e::SplitOwnerDocumentHeader(start);
  return h && h->Epoch != 0;
}

UnopenedManifests Sort(std::vector<SealedElsewhere> files, const std::set<std::string>& own) {
  UnopenedManifests out;
  for (SealedElsewhere& f : files) {
    const bool ours = !HeaderWhole(f.Start) || KnownSnapshot(f.Start, own);
    (ours ? out.Damaged : out.Others).push_back(std::move(f.Where));
  }
  return out;
}

}  // namespace

UnopenedManifests FindUnopenedManifests(const Context& ctx, const ProviderList& providers,
                                        IBackupRestoreManifestLoadUseCase& loader, int64_t account_id,
                                        const std::map<uint32_t, models::Key>& keys, std::set<std::string> own) {
  Result<std::vector<SealedElsewhere>> files =
      ReadSealedElsewhere(ctx, providers, loader, account_id, keys, own, false);
  if (!files.ok()) return {};
  return Sort(std::move(files).value(), own);
}

Result<int> DeleteOtherAccountManifests(const Context& ctx, const ProviderList& providers,
                                        IBackupRestoreManifestLoadUseCase& loader, int64_t account_id,
                                        const std::map<uint32_t, models::Key>& keys, std::set<std::string> own,
                                        const std::vector<StoredManifestFile>& offered) {
  HV_ASSIGN_OR_RETURN(std::vector<SealedElsewhere> files,
                      ReadSealedElsewhere(ctx, providers, loader, account_id, keys, own, true));
  const UnopenedManifests sorted = Sort(std::move(files), own);
  int deleted = 0;
  for (const OtherAccountManifest& m : sorted.Others) {
    const StoredManifestFile file{m.Provider->ProviderID(), m.Info.ID};
    if (std::find(offered.begin(), offered.end(), file) == offered.end()) continue;
    HV_RETURN_IF_ERROR(ctx.Err());
    HV_RETURN_IF_ERROR(m.Provider->DeleteManifestFile(ctx, m.Info.ID));
    ++deleted;
  }
  return deleted;
}

}  // namespace hollvane::usecases
