#include "core/usecases/backup_restore_download.h"

#include <memory>
#include <vector>

#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/models/bytes.h"
#include "core/data/models/unicode.h"
#include "core/lib/time.h"
#include "core/usecases/backup_formats.h"

namespace hollvane::usecases {

namespace {

// A downloaded stream that stops at the first read after the task ended,
// so a cancelled restore does not finish a large object first.
class ContextBackupReader final : public adapters::ByteSource {
 public:
  ContextBackupReader(const Context& ctx, adapters::ByteSource& in) : ctx_(ctx), in_(in) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    HV_RETURN_IF_ERROR(ctx_.Err());
    return in_.Read(out);
  }

 private:
  const Context& ctx_;
  adapters::ByteSource& in_;
};

// Plaintext into the new file and into its digest at once. Discard needs
// nothing: the restore writer removes its temporary file when the writer
// fails, and the file has no name before that.
class RestoreHashingSink final : public adapters::e2e::PlaintextSink {
 public:
  explicit RestoreHashingSink(adapters::ByteSink& file) : file_(file) {}
  Error Write(std::span<const uint8_t> bytes) override {
    digest_.Update(bytes);
    Error err = file_.Write(bytes);
    if (err) file_failed_ = true;
    return err;
  }
  void Discard() override {}
  std::string HexDigest() {
    adapters::primitives::Sha256Digest d{};
    digest_.Finish(d);
    return models::HexLower(d);
  }
  // The new file refused a write: the destination failed, not the copy.
  bool FileFailed() const { return file_failed_; }

 private:
  adapters::ByteSink& file_;
  adapters::primitives::Hasher digest_{adapters::primitives::HashKind::kSha256};
  bool file_failed_ = false;
};

// One copy into the new file. `copy_failed` tells a copy that does not
// decrypt, verify or arrive whole from a failure of the destination.
Error WriteBackupObject(const Context& ctx, adapters::IFsAdapter& fs, adapters::e2e::IDekAdapter& dek,
                        const BackupRestorePlace& place, const models::BackupObjectRecord& record,
                        const models::Key& key, adapters::ByteSource& stream, bool& copy_failed) {
  copy_failed = false;
  const std::string expected = models::AsciiLower(record.Sha256);
  // Photo tools and people sort by this time; 0 means the backup did not know it.
  const std::optional<Time> modified =
      record.ModifiedAt > 0 ? std::optional<Time>(FromUnixSeconds(record.ModifiedAt)) : std::nullopt;
  return fs.WriteNew(
      ctx, place.root, place.rel, place.root_id,
      [&](adapters::ByteSink& file) -> Error {
        ContextBackupReader reader(ctx, stream);
        RestoreHashingSink sink(file);
        Error err = dek.DecryptObject(sink, key, reader, EncryptedObjectSize(record.Size));
        if (!err && sink.HexDigest() != expected) err = consts::ErrBackupCorrupted;
        copy_failed = err && !sink.FileFailed();
        return err;
      },
      modified);
}

// The stores whose copies may be tried: each connected provider behind the
// multi-provider adapter, else the storage itself.
struct CopySource {
  std::string name;
  adapters::IBackupStorageAdapter* storage;
};

}  // namespace

Error RestoreBackupObject(const Context& ctx, adapters::IBackupStorageAdapter& storage, adapters::IFsAdapter& fs,
                          adapters::e2e::IDekAdapter& dek, const BackupRestorePlace& place,
                          const models::BackupObjectRecord& record, const models::Key& key) {
  std::vector<std::shared_ptr<adapters::ICloudStorageProvider>> active;
  std::vector<CopySource> sources;
  if (auto* multi = dynamic_cast<adapters::IMultiBackupStorageAdapter*>(&storage)) {
    active = multi->ActiveProviders(ctx);
    if (active.empty()) return consts::ErrBackupNotConnected;
    for (const auto& p : active) sources.push_back({p->ProviderID(), p.get()});
  } else {
    auto* provider = dynamic_cast<adapters::ICloudStorageProvider*>(&storage);
    sources.push_back({provider ? provider->ProviderID() : "storage", &storage});
  }
  std::vector<Error> failures;
  for (const CopySource& source : sources) {
    Result<adapters::ClosableByteSource> stream = source.storage->DownloadObject(ctx, record.ID);
    if (!stream.ok()) {
      HV_RETURN_IF_ERROR(ctx.Err());
      failures.push_back(errors::Wrap(stream.error(), "backup: download object " + record.ID + " from " + source.name));
      continue;
    }
    bool copy_failed = false;
    Error err = WriteBackupObject(ctx, fs, dek, place, record, key, **stream, copy_failed);
    if (!err) return {};
    if (!copy_failed || ctx.Err()) return err;
    failures.push_back(errors::Wrap(err, "backup: decrypt object " + record.ID + " from " + source.name));
  }
  return errors::Join(std::move(failures));
}

void RestoreLeftoverSweep::Before(const std::string& root, const std::string& rel) {
  std::pair<std::string, std::string> folder{root, adapters::fs_internal::DirName(rel)};
  if (!swept_.insert(folder).second) return;
  (void)fs_.RemoveRestoreLeftovers(folder.first, folder.second);
}

}  // namespace hollvane::usecases
