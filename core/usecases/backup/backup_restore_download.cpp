#include "core/usecases/backup/backup_restore_download.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/models/bytes.h"
#include "core/data/models/unicode.h"
#include "core/lib/time.h"
#include "core/usecases/backup/backup_formats.h"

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
// decrypt, verify or arrive whole from a failure of the destination. The
// download turn is given back once the content is written and checked,
// and the flush (sync and rename) waits for a flush turn.
Error WriteBackupObject(const Context& ctx, adapters::IFsAdapter& fs, adapters::e2e::IDekAdapter& dek,
                        RestoreTurns& turns, RestoreTurns::Held& download, const BackupRestorePlace& place,
                        const models::BackupObjectRecord& record, const models::Key& key,
                        adapters::ByteSource& stream, bool& copy_failed) {
  copy_failed = false;
  const std::string expected = models::AsciiLower(record.Sha256);
  // Photo tools and people sort by this time; 0 means the backup did not know it.
  const std::optional<Time> modified =
      record.ModifiedAt > 0 ? std::optional<Time>(FromUnixSeconds(record.ModifiedAt)) : std::nullopt;
  RestoreTurns::Held flush;
  return fs.WriteNew(
      ctx, place.root, place.rel, place.root_id,
      [&](adapters::ByteSink& file) -> Error {
        ContextBackupReader reader(ctx, stream);
        RestoreHashingSink sink(file);
        Error err = dek.DecryptObject(sink, key, reader, EncryptedObjectSize(record.Size));
        if (!err && sink.HexDigest() != expected) err = consts::ErrBackupCorrupted;
        copy_failed = err && !sink.FileFailed();
        download.Release();
        if (!err) flush = turns.Flush();
        return err;
      },
      modified);
}

}  // namespace

Result<std::unique_ptr<BackupObjectCopies>> BackupObjectCopies::For(const Context& ctx,
                                                                    adapters::IBackupStorageAdapter& storage) {
  auto copies = std::make_unique<BackupObjectCopies>();
  auto add = [&](std::string name, adapters::IBackupStorageAdapter* store,
                 std::shared_ptr<adapters::ICloudStorageProvider> keep) {
    auto source = std::make_unique<Source>();
    source->name = std::move(name);
    source->storage = store;
    source->keep = std::move(keep);
    source->listing = dynamic_cast<adapters::IObjectFileListing*>(store);
    copies->sources_.push_back(std::move(source));
  };
  if (auto* multi = dynamic_cast<adapters::IMultiBackupStorageAdapter*>(&storage)) {
    for (auto& p : multi->ActiveProviders(ctx)) add(p->ProviderID(), p.get(), p);
    if (copies->sources_.empty()) return consts::ErrBackupNotConnected;
  } else {
    auto* provider = dynamic_cast<adapters::ICloudStorageProvider*>(&storage);
    add(provider ? provider->ProviderID() : "storage", &storage, nullptr);
  }
  return copies;
}

std::vector<BackupObjectCopies::Copy> BackupObjectCopies::Of(const Context& ctx, const std::string& id) {
  std::vector<Copy> out;
  for (const auto& s : sources_) {
    Source* source = s.get();
    if (source->listing) {
      std::call_once(source->listed, [&] {
        adapters::IObjectFileListing::ObjectFiles files;
        if (!source->listing->ListObjectFiles(ctx, files)) source->files = std::move(files);
      });
    }
    if (!source->files) {
      out.push_back({source->name, [source, &ctx, id] { return source->storage->DownloadObject(ctx, id); }});
      continue;
    }
    auto it = source->files->find(id);
    if (it == source->files->end()) {
      // Not stored there, as the provider's own look-up would say.
      out.push_back({source->name, [] { return Result<adapters::ClosableByteSource>(consts::ErrBackupCorrupted); }});
      continue;
    }
    for (const std::string& file : it->second)
      out.push_back({source->name, [source, &ctx, file] { return source->listing->DownloadObjectFile(ctx, file); }});
  }
  return out;
}

RestoreTurns::RestoreTurns(size_t each)
    : threads_(each > 1 ? 2 * each : 1),
      download_(static_cast<std::ptrdiff_t>(std::max<size_t>(each, 1))),
      flush_(static_cast<std::ptrdiff_t>(std::max<size_t>(each, 1))) {}

Error RestoreBackupObject(const Context& ctx, BackupObjectCopies& copies, RestoreTurns& turns,
                          adapters::IFsAdapter& fs, adapters::e2e::IDekAdapter& dek, const BackupRestorePlace& place,
                          const models::BackupObjectRecord& record, const models::Key& key) {
  std::vector<Error> failures;
  for (const BackupObjectCopies::Copy& copy : copies.Of(ctx, record.ID)) {
    RestoreTurns::Held download = turns.Download();
    Result<adapters::ClosableByteSource> stream = copy.open();
    if (!stream.ok()) {
      HV_RETURN_IF_ERROR(ctx.Err());
      failures.push_back(errors::Wrap(stream.error(), "backup: download object " + record.ID + " from " + copy.provider));
      continue;
    }
    bool copy_failed = false;
    Error err = WriteBackupObject(ctx, fs, dek, turns, download, place, record, key, **stream, copy_failed);
    if (!err) return {};
    if (!copy_failed || ctx.Err()) return err;
    failures.push_back(errors::Wrap(err, "backup: decrypt object " + record.ID + " from " + copy.provider));
  }
  return errors::Join(std::move(failures));
}

void RestoreLeftoverSweep::Before(const std::string& root, const std::string& rel) {
  std::pair<std::string, std::string> folder{root, adapters::fs_internal::DirName(rel)};
  std::lock_guard lock(mu_);
  if (!swept_.insert(folder).second) return;
  (void)fs_.RemoveRestoreLeftovers(folder.first, folder.second);
}

}  // namespace hollvane::usecases
