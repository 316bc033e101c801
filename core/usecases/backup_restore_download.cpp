#include "core/usecases/backup_restore_download.h"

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
    return file_.Write(bytes);
  }
  void Discard() override {}
  std::string HexDigest() {
    adapters::primitives::Sha256Digest d{};
    digest_.Finish(d);
    return models::HexLower(d);
  }

 private:
  adapters::ByteSink& file_;
  adapters::primitives::Hasher digest_{adapters::primitives::HashKind::kSha256};
};

}  // namespace

Error WriteBackupObject(const Context& ctx, adapters::IFsAdapter& fs, adapters::e2e::IDekAdapter& dek,
                        const BackupRestorePlace& place, const models::BackupObjectRecord& record,
                        const models::Key& key, adapters::ByteSource& stream) {
  const std::string expected = models::AsciiLower(record.Sha256);
  // Photo tools and people sort by this time; 0 means the backup did not know it.
  const std::optional<Time> modified =
      record.ModifiedAt > 0 ? std::optional<Time>(FromUnixSeconds(record.ModifiedAt)) : std::nullopt;
  return fs.WriteNew(
      ctx, place.root, place.rel, place.root_id,
      [&](adapters::ByteSink& file) -> Error {
        ContextBackupReader reader(ctx, stream);
        RestoreHashingSink sink(file);
        HV_RETURN_IF_ERROR(dek.DecryptObject(sink, key, reader, EncryptedObjectSize(record.Size)));
        if (sink.HexDigest() != expected) return consts::ErrBackupCorrupted;
        return {};
      },
      modified);
}

void RestoreLeftoverSweep::Before(const std::string& root, const std::string& rel) {
  std::pair<std::string, std::string> folder{root, adapters::fs_internal::DirName(rel)};
  if (!swept_.insert(folder).second) return;
  (void)fs_.RemoveRestoreLeftovers(folder.first, folder.second);
}

}  // namespace hollvane::usecases
