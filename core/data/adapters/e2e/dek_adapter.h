// Data keys and data objects: arbitrarily large files encrypted as one
// chunked stream (stream.h) under a per-object data key.
//
// Data object (kind 1):
//   offset size field
//   0      4    magic
//   4      1    version, 1
//   5      1    kind, 1
//   6      7    nonce prefix, random
//   13     ...  stream body under the data key
// Its length is 13 + size + 16 * max(1, ceil(size / 65536)): 29 bytes for an
// empty file, at most 13 + 2^36 + 2^24.
//
// No plaintext of an object that fails its check is released: plaintext
// goes only into a PlaintextSink, which is told to Discard everything on any
// failure, and DecryptObjectToFile leaves the destination exactly as it was.
//
// Thread safety: the adapter holds no mutable state; calls may run in
// parallel, each with its own buffers. Memory: one chunk buffer per call
// (65552 bytes to encrypt, 65553 to decrypt), whatever the object's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/e2e/atomic_fs.h"
#include "core/data/adapters/e2e/container_format.h"
#include "core/data/models/key.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::e2e {

// Where a decryption puts plaintext. Chunks arrive once each is
// authenticated, but the object as a whole is proven only when the call
// returns no error; on any error the adapter calls Discard, after which the
// sink must drop (and wipe) everything it was given.
class PlaintextSink : public ByteSink {
 public:
  virtual void Discard() = 0;
};

// Gathers plaintext in memory; Take hands it over once the call succeeded.
class MemoryPlaintext final : public PlaintextSink {
 public:
  Error Write(std::span<const uint8_t> bytes) override;
  void Discard() override { models::WipeBuffer(bytes_); }
  models::SecretBytes Take() { return models::SecretBytes(std::move(bytes_)); }

 private:
  models::Bytes bytes_;
};

class IDekAdapter {
 public:
  virtual ~IDekAdapter() = default;

  // Errors: the header's (FormatError "object": "magic", "version", "kind",
  // "length", newer version), "length" for a declared length outside 29 to
  // 13 + 2^36 + 2^24 or different from the bytes the object really has, and
  // the stream's. Any error makes `out` Discard.
  [[nodiscard]] virtual Error DecryptObject(PlaintextSink& out, const models::Key& key, ByteSource& reader,
                                            int64_t length) const = 0;
  // Decrypts into a hidden temporary file beside `path` and renames it over
  // `path` only once the whole object is proven and flushed; any failure
  // removes the temporary file and returns that step's error, leaving `path`
  // untouched.
  [[nodiscard]] virtual Error DecryptObjectToFile(const std::string& path, const models::Key& key,
                                                  ByteSource& reader, int64_t length) const = 0;
  // "e2e: more plaintext than one stream key may carry" for a length outside
  // 0 to 2^36; then the stream's errors. Write errors are returned unchanged.
  [[nodiscard]] virtual Error EncryptObject(ByteSink& writer, const models::Key& key, ByteSource& reader,
                                            int64_t length) const = 0;
  // Whether the object that `reader` begins, stored as `length` bytes, was
  // encrypted under `key`: its header and first chunk are read (at most
  // 65565 bytes) and that chunk authenticated, the rest left unread. False
  // for another key, for bytes that are no object of that length, or for
  // fewer bytes than that; read errors are returned.
  [[nodiscard]] virtual Result<bool> ObjectOpensWith(const models::Key& key, ByteSource& reader,
                                                     int64_t length) const = 0;
  virtual models::Key NewKey() const = 0;
};

// The container rules (prefix, magic), then "e2e: no file system".
Result<std::shared_ptr<IDekAdapter>> NewDekAdapter(std::string prefix, std::string magic,
                                                   std::shared_ptr<primitives::IRandomSource> random,
                                                   std::shared_ptr<IAtomicFS> fs);

}  // namespace hollvane::adapters::e2e
