// One media file streamed to storage as an encrypted object: a producer
// thread reads the file, checks it against the size and hash the object is
// named by, and encrypts it into an in-memory pipe whose other end the
// storage adapter reads. Neither the file nor the object is held whole.
// A snapshot goes to storage the same way, as its sealed manifest.
//
// The stored size is announced before the first byte. A file that turns out
// shorter, longer or of other content than recorded fails the upload before
// its last bytes are handed over, so no object of wrong content completes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "core/data/models/account.h"
#include "core/data/models/backup_manifest.h"
#include "core/lib/context.h"

namespace hollvane::usecases {

// A bounded byte pipe between one writing and one reading thread. Each end
// is closed once, with an error or none; a closed reading end makes every
// later Write fail at once, so a writer never waits on a reader that left.
class BackupObjectPipe {
 public:
  explicit BackupObjectPipe(size_t capacity = size_t{256} << 10) : ring_(capacity) {}

  // Blocks while the pipe is full.
  Error Write(std::span<const uint8_t> bytes);
  // The reader gets the buffered bytes, then `err` (or the end).
  void CloseWrite(Error err);
  // Blocks while the pipe is empty and the writing end open.
  Result<size_t> Read(std::span<uint8_t> out);
  void CloseRead(Error err);

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<uint8_t> ring_;  // guarded by mu_
  size_t head_ = 0, used_ = 0;  // guarded by mu_
  bool write_closed_ = false, read_closed_ = false;  // guarded by mu_
  Error write_err_, read_err_;  // guarded by mu_
};

// The file as the object's content: exactly `size` bytes whose SHA-256 is
// `sha256_hex`. The last bytes are withheld, and the read fails with
// fs_errors::ErrFileChangedWhileRead, when the file ends early, goes on
// past `size` or hashes differently.
class VerifiedFileSource final : public adapters::ByteSource {
 public:
  VerifiedFileSource(std::unique_ptr<adapters::ByteSource> file, std::string path, int64_t size,
                     std::string sha256_hex);
  ~VerifiedFileSource() override;
  Result<size_t> Read(std::span<uint8_t> out) override;

 private:
  Error Changed() const;
  Error CheckEnd();

  std::unique_ptr<adapters::ByteSource> file_;
  const std::string path_;
  int64_t left_;
  const std::string want_;
  struct Digest;
  std::unique_ptr<Digest> digest_;
};

// Encrypts `file` under `key` and uploads it as object `id`, to the
// providers named in `listed_absent` without a look-up first
// (UploadListedObject). The upload's error wins over the producer's.
Error UploadEncryptedObject(const Context& ctx, adapters::IBackupStorageAdapter& storage,
                            const adapters::e2e::IDekAdapter& dek, const std::string& id, const models::Key& key,
                            std::unique_ptr<adapters::ByteSource> file, const std::string& path, int64_t size,
                            const std::string& sha256_hex, const std::vector<std::string>& listed_absent = {});

// Whether the copies of object `id` at the connected providers were
// encrypted under `key` (a plaintext of `size` bytes): each copy is fetched
// only as far as its first chunk, which is authenticated. False when some
// provider holds one that is not (another computer's upload of the same
// content under its own key). Every provider must hold a copy, unless
// `holders_only`, which first asks each whether it has one and passes over
// those without. A copy that cannot be fetched fails, naming the provider:
// it can be vouched for neither way.
Result<bool> StoredCopiesOpenWith(const Context& ctx, adapters::IBackupStorageAdapter& storage,
                                  const adapters::e2e::IDekAdapter& dek, const std::string& id,
                                  const models::Key& key, int64_t size, bool holders_only = false);

// What SaveSealedManifest stored: the sealed manifest's length, the
// SHA-256 of its bytes and its first kSnapshotStartBytes (what the
// account's record of its own snapshots is made of).
struct SavedManifest {
  int64_t Length = 0;
  adapters::primitives::Sha256Digest Sha256{};
  models::Bytes Start;
};

// Seals `m` under `master` and saves it as snapshot `sequence`, the sealed
// manifest streamed to storage as it is made, so that neither its text nor
// its container is held whole: its length is found first by compressing
// the manifest once without keeping it. FormatError "snapshot" "length"
// for a manifest past kMaxSealedManifest, before anything is sent; the
// manifest's encoding errors as SealManifest gives them.
Result<SavedManifest> SaveSealedManifest(const Context& ctx, adapters::IBackupStorageAdapter& storage,
                                         const adapters::e2e::IOwnerDocumentAdapter& docs,
                                         const models::BackupManifest& m, const models::MasterKey& master,
                                         int64_t sequence);

// The manifest sealed for saving came out of another length than counted
// (the encoding is not the same twice); nothing was saved.
extern const Error ErrBackupManifestLengthChanged;  // "backup: the sealed snapshot's length changed"

}  // namespace hollvane::usecases
