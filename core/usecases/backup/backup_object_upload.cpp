/*
 * Streams encrypted objects and sealed manifests to backup storage without holding them whole, and
 * checks whether stored copies open with a given key. For an upload, a producer thread encrypts
 * into a bounded ring buffer while the calling thread lets the storage adapter read from it.
 * Closing either end carries an error across and wakes the other side, so neither waits for one
 * that has stopped. Lengths are announced to storage up front, so the final bytes are held back
 * until the content has proved to match.
 */
#include "core/usecases/backup/backup_object_upload.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/bytes.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_own_snapshots.h"

namespace hollvane::usecases {

// Piped recognises this error to tell a producer cut off by a finished consumer from one that
// failed by itself.
const Error kBackupPipeReaderLeft = errors::New("backup: object upload ended before the object was read");
const Error ErrBackupManifestLengthChanged = errors::New("backup: the sealed snapshot's length changed");

Error BackupObjectPipe::Write(std::span<const uint8_t> bytes) {
  std::unique_lock lock(mu_);
  while (!bytes.empty()) {
    changed_.wait(lock, [&] { return read_closed_ || used_ < ring_.size(); });
    if (read_closed_) return read_err_ ? read_err_ : kBackupPipeReaderLeft;
    // One pass copies up to the ring's physical end, and the loop does the rest. With 8 slots,
    // head_ 6 and used_ 1, tail is 7 and one byte fits; the next pass starts at slot 0.
    const size_t tail = (head_ + used_) % ring_.size();
    const size_t n = std::min({bytes.size(), ring_.size() - used_, ring_.size() - tail});
    std::copy_n(bytes.data(), n, ring_.data() + tail);
    used_ += n;
    bytes = bytes.subspan(n);
    // Must happen inside the loop: the reader may be asleep on an empty pipe, and the next pass
    // may wait for the room only it can make.
    changed_.notify_all();
  }
  return {};
}

void BackupObjectPipe::CloseWrite(Error err) {
  std::lock_guard lock(mu_);
  if (write_closed_) return;
  write_closed_ = true;
  write_err_ = std::move(err);
  changed_.notify_all();
}

Result<size_t> BackupObjectPipe::Read(std::span<uint8_t> out) {
  if (out.empty()) return size_t{0};
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return read_closed_ || used_ > 0 || write_closed_; });
  if (read_closed_) return read_err_ ? read_err_ : kBackupPipeReaderLeft;
  // Reached only when the buffer is drained, so bytes written before a failure are still delivered
  // ahead of its error. Zero bytes without an error means the end.
  if (used_ == 0) {
    if (write_err_) return write_err_;
    return size_t{0};
  }
  const size_t n = std::min({out.size(), used_, ring_.size() - head_});
  std::copy_n(ring_.data() + head_, n, out.data());
  head_ = (head_ + n) % ring_.size();
  used_ -= n;
  changed_.notify_all();
  return n;
}

void BackupObjectPipe::CloseRead(Error err) {
  std::lock_guard lock(mu_);
  if (read_closed_) return;
  // Bytes still buffered are given up: both Write and Read test this flag before they touch the
  // ring.
  read_closed_ = true;
  read_err_ = std::move(err);
  changed_.notify_all();
}

struct VerifiedFileSource::Digest {
  adapters::primitives::Hasher hasher{adapters::primitives::HashKind::kSha256};
};

VerifiedFileSource::VerifiedFileSource(std::unique_ptr<adapters::ByteSource> file, std::string path, int64_t size,
                                       std::string sha256_hex)
    : file_(std::move(file)), path_(std::move(path)), left_(size), want_(std::move(sha256_hex)),
      digest_(std::make_unique<Digest>()) {}

VerifiedFileSource::~VerifiedFileSource() = default;

Error VerifiedFileSource::Changed() const {
  return errors::Wrap(adapters::fs_errors::ErrFileChangedWhileRead, "backup " + path_);
}

// At the announced size: nothing may follow, and the digest must be the
// one the object is named by.
Error VerifiedFileSource::CheckEnd() {
  uint8_t extra = 0;
  Result<size_t> more = file_->Read({&extra, 1});
  if (!more.ok()) return more.error();
  if (*more != 0) return Changed();
  std::array<uint8_t, 32> got{};
  digest_->hasher.Finish(got);
  if (models::HexLower(got) != want_) return Changed();
  return {};
}

Result<size_t> VerifiedFileSource::Read(std::span<uint8_t> out) {
  if (left_ <= 0 || out.empty()) return size_t{0};
  // Never asks for more than the recorded size: with 10 bytes left and room for 64, it reads 10.
  // Any surplus is left for CheckEnd to find.
  out = out.first(static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(out.size()))));
  HV_ASSIGN_OR_RETURN(size_t n, file_->Read(out));
  if (n == 0) return Changed();
  digest_->hasher.Update(out.first(n));
  left_ -= static_cast<int64_t>(n);
  // The check runs before the last chunk is returned, so a mismatch yields an error in place of
  // those bytes.
  if (left_ == 0) {
    if (Error err = CheckEnd()) return err;
  }
  return n;
}

namespace {

class PipeWriteEnd final : public adapters::ByteSink {
 public:
  explicit PipeWriteEnd(BackupObjectPipe& pipe) : pipe_(pipe) {}
  Error Write(std::span<const uint8_t> bytes) override { return pipe_.Write(bytes); }
 private:
  BackupObjectPipe& pipe_;
};

class PipeReadEnd final : public adapters::ByteSource {
 public:
  explicit PipeReadEnd(BackupObjectPipe& pipe) : pipe_(pipe) {}
  Result<size_t> Read(std::span<uint8_t> out) override { return pipe_.Read(out); }
 private:
  BackupObjectPipe& pipe_;
};

// `produce` writes on its own thread what `consume` reads here. The
// consumer's error wins. A consumer that succeeds without reading all of
// it (storage that held the object already) leaves the producer cut off;
// that is no failure.
Error Piped(const std::function<Error(adapters::ByteSink&)>& produce,
            const std::function<Error(adapters::ByteSource&)>& consume) {
  BackupObjectPipe pipe;
  Error produced;
  std::thread producer([&] {
    PipeWriteEnd sink(pipe);
    produced = produce(sink);
    // Passing the producer's error on makes the consumer's next read fail once the buffer is
    // empty, so a broken source is not taken for a normal end.
    pipe.CloseWrite(produced);
  });
  PipeReadEnd reader(pipe);
  Error consumed = consume(reader);
  // Must come before the join: a producer blocked on a full pipe would otherwise wait for a reader
  // that has gone, and the join would never return. `produced` is read only after the join, so it
  // needs no lock.
  pipe.CloseRead(consumed);
  producer.join();
  if (consumed) return consumed;
  if (errors::Is(produced, kBackupPipeReaderLeft)) return {};
  return produced;
}

// Passes on exactly `size` bytes: more are refused, and the last one is
// withheld until Complete finds all of them written, so that storage never
// takes a whole container of another length than it was announced. It
// digests what it passes on: the bytes storage keeps.
class ExactLengthSink final : public adapters::ByteSink {
 public:
  ExactLengthSink(adapters::ByteSink& out, int64_t size)
      : out_(out), left_(size), digest_(adapters::primitives::HashKind::kSha256) {}
  Error Write(std::span<const uint8_t> bytes) override {
    if (static_cast<int64_t>(bytes.size()) > left_) return ErrBackupManifestLengthChanged;
    left_ -= static_cast<int64_t>(bytes.size());
    // With a size of 10, writes of 6 and 4 pass on 6 and then 3 bytes, keeping the tenth. The
    // emptiness test lets a later empty write through without calling back() on nothing.
    if (left_ == 0 && !bytes.empty()) {
      last_ = bytes.back();
      bytes = bytes.first(bytes.size() - 1);
    }
    Keep(bytes);
    digest_.Update(bytes);
    return out_.Write(bytes);
  }
  Error Complete() {
    if (left_ != 0) return ErrBackupManifestLengthChanged;
    Keep(std::span<const uint8_t>(&last_, 1));
    digest_.Update(std::span<const uint8_t>(&last_, 1));
    return out_.Write({&last_, 1});
  }
  // The first kSnapshotStartBytes written.
  models::Bytes TakeStart() { return std::move(start_); }
  adapters::primitives::Sha256Digest Digest() {
    adapters::primitives::Sha256Digest out{};
    digest_.Finish(out);
    return out;
  }

 private:
  void Keep(std::span<const uint8_t> bytes) {
    // Clamping before the subtraction keeps the unsigned result from wrapping; once the start is
    // full, room is 0 and nothing more is kept.
    const size_t room = kSnapshotStartBytes - std::min(start_.size(), kSnapshotStartBytes);
    start_.insert(start_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
  }

  adapters::ByteSink& out_;
  int64_t left_;
  uint8_t last_ = 0;
  adapters::primitives::Hasher digest_;
  models::Bytes start_;
};

}  // namespace

Error UploadEncryptedObject(const Context& ctx, adapters::IBackupStorageAdapter& storage,
                            const adapters::e2e::IDekAdapter& dek, const std::string& id, const models::Key& key,
                            std::unique_ptr<adapters::ByteSource> file, const std::string& path, int64_t size,
                            const std::string& sha256_hex, const std::vector<std::string>& listed_absent) {
  return Piped(
      [&](adapters::ByteSink& sink) {
        // Built on the producer thread and takes over the file, so this function can run only
        // once.
        VerifiedFileSource source(std::move(file), path, size, sha256_hex);
        return dek.EncryptObject(sink, key, source, size);
      },
      [&](adapters::ByteSource& reader) {
        return storage.UploadListedObject(ctx, id, reader, EncryptedObjectSize(size), listed_absent);
      });
}

Result<bool> StoredCopiesOpenWith(const Context& ctx, adapters::IBackupStorageAdapter& storage,
                                  const adapters::e2e::IDekAdapter& dek, const std::string& id,
                                  const models::Key& key, int64_t size, bool holders_only) {
  std::vector<std::pair<std::string, adapters::IBackupStorageAdapter*>> held;
  // Keeps the providers alive while `held` points at them with raw pointers.
  std::vector<std::shared_ptr<adapters::ICloudStorageProvider>> active;
  if (auto* multi = dynamic_cast<adapters::IMultiBackupStorageAdapter*>(&storage)) {
    active = multi->ActiveProviders(ctx);
    // Without this, the loop would have nothing to check and the function would answer true.
    if (active.empty()) return consts::ErrBackupNotConnected;
    for (const auto& p : active) held.emplace_back(p->ProviderID(), p.get());
  } else {
    auto* provider = dynamic_cast<adapters::ICloudStorageProvider*>(&storage);
    held.emplace_back(provider ? provider->ProviderID() : "storage", &storage);
  }
  for (const auto& [name, store] : held) {
    const std::string where = "backup: check object " + id + " at " + name;
    if (holders_only) {
      Result<bool> has = store->HasObject(ctx, id);
      if (!has.ok()) return errors::Wrap(has.error(), where);
      if (!*has) continue;
    }
    Result<adapters::ClosableByteSource> copy = store->DownloadObject(ctx, id);
    if (!copy.ok()) return errors::Wrap(copy.error(), where);
    // The stream ends the download when it goes, after the first chunk.
    Result<bool> opens = dek.ObjectOpensWith(key, **copy, EncryptedObjectSize(size));
    if (!opens.ok()) return errors::Wrap(opens.error(), where);
    // One foreign copy settles the answer, so the remaining providers are not asked.
    if (!*opens) return false;
  }
  return true;
}

Result<SavedManifest> SaveSealedManifest(const Context& ctx, adapters::IBackupStorageAdapter& storage,
                                         const adapters::e2e::IOwnerDocumentAdapter& docs,
                                         const models::BackupManifest& m, const models::MasterKey& master,
                                         int64_t sequence) {
  size_t text = 0;
  const adapters::e2e::DocumentWriting write = [&](const adapters::e2e::DocumentPieces& out) {
    // The writer runs twice, first to find the length and then to seal, so the count starts afresh
    // each time.
    text = 0;
    return m.WriteJSON([&](std::string_view piece) {
      text += piece.size();
      out(piece);
    });
  };
  HV_ASSIGN_OR_RETURN(const int64_t size, docs.EncryptedSize(m.Schema, write));
  // A manifest past the reading limits could never be opened again: the
  // sealed length, and the text's (a text of few distinct bytes seals
  // small).
  if (text > models::kMaxBackupManifestDocument)
    return SnapshotTooLarge(static_cast<int64_t>(text), static_cast<int64_t>(models::kMaxBackupManifestDocument), m);
  if (size > kMaxSealedManifest) return SnapshotTooLarge(size, kMaxSealedManifest, m);
  SavedManifest saved{size, {}};
  if (Error err = Piped(
          [&](adapters::ByteSink& pipe) {
            ExactLengthSink sink(pipe, size);
            if (Error e = docs.EncryptWritten(sink, m.Schema, write, master.Epoch, master.Key)) return e;
            // Complete releases the withheld byte and adds it to the digest and the start, so both
            // are taken only afterwards. Piped joins this thread before returning, so `saved` is
            // finished when the caller's thread reads it.
            if (Error e = sink.Complete()) return e;
            saved.Sha256 = sink.Digest();
            saved.Start = sink.TakeStart();
            return Error();
          },
          [&](adapters::ByteSource& reader) { return storage.SaveManifest(ctx, sequence, reader, size); }))
    return err;
  return saved;
}

}  // namespace hollvane::usecases
