// Owner documents: JSON documents that only the account reads back,
// encrypted under its master key of a given epoch. Each document has its
// own random document key, wrapped under derive("snapshot-key", master); the
// compressed document is a stream under the document key. The epoch travels
// in the clear so that after a key rotation the reader picks the right key.
//
// Owner document (kind 2):
//   offset size field
//   0      4    magic
//   4      1    version, 1
//   5      1    kind, 2
//   6      4    epoch of the master key
//   10     12   nonce of the document-key wrap, random
//   22     48   document key sealed with AES-256-GCM (ciphertext and tag)
//   70     7    nonce prefix of the stream, random
//   77     ...  stream body under the document key: the zlib-compressed document
// The wrap's associated data is prefix "/v1/aad" || bytes 0-9 || bytes
// 70-76; the stream's covers all 77 header bytes. Errors name the container
// "snapshot" whichever instance raises them.
//
// Thread safety: immutable; calls may run in parallel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/e2e/container_format.h"
#include "core/data/adapters/e2e/document.h"
#include "core/data/models/key.h"

namespace hollvane::adapters::e2e {

struct OwnerDocument {
  Document Doc;
  uint32_t Epoch = 0;
};

// An owner document's text as it is decrypted and decompressed, a piece at
// a time (OpenText): Read gives the next bytes, and 0 once the document has
// ended whole; it reads from the container it was opened on.
struct OwnerDocumentText {
  std::unique_ptr<ByteSource> Text;
  uint32_t Epoch = 0;
};

// The header fields of an owner document as stored, views into the bytes
// given (valid while they are). Nothing is checked or opened: this is what
// a reader without the keys sees.
struct OwnerDocumentHeader {
  uint32_t Epoch = 0;
  std::span<const uint8_t> WrapNonce;    // 12 bytes
  std::span<const uint8_t> WrappedKey;   // 48 bytes
  std::span<const uint8_t> NoncePrefix;  // 7 bytes
  std::span<const uint8_t> Body;         // what follows the header, possibly empty
};
inline constexpr size_t kOwnerDocumentHeaderSize = 77;
// Nothing for fewer bytes than a header.
std::optional<OwnerDocumentHeader> SplitOwnerDocumentHeader(std::span<const uint8_t> container);

class IOwnerDocumentAdapter {
 public:
  virtual ~IOwnerDocumentAdapter() = default;
  // Errors: the limits' check; FormatError "snapshot" with the container
  // fields, "epoch" (not in `keys`), "chunk", "zlib", "decompressed size",
  // "json" or "schema"; AuthError "snapshot", with KeyWrap when the
  // document key does not unwrap under the epoch's key (sealed under
  // another key) and without it when the body fails (altered). The document
  // key is wiped on every path, and no plaintext comes back with an error.
  virtual Result<OwnerDocument> Decrypt(std::span<const uint8_t> container, const std::map<uint32_t, models::Key>& keys,
                                        const DocumentLimits& limits) const = 0;
  // Decrypt for a document too large to hold whole beside what is read
  // from it: the text comes a piece at a time and is never whole, each
  // chunk opened as the reader gets to it. Opening gives Decrypt's errors
  // of the limits, the container and the key; reading, those of the
  // chunks, of zlib and of the decompressed size, as it meets them, so
  // that the bytes read before an error are no document. The document
  // rules are the reader's to check (DocumentChecker, and CheckJSON's
  // checks of the bytes). `container` must outlive the text.
  virtual Result<OwnerDocumentText> OpenText(std::span<const uint8_t> container,
                                             const std::map<uint32_t, models::Key>& keys,
                                             const DocumentLimits& limits) const = 0;
  // The document rules ("json", "schema"), then the container.
  virtual Result<models::Bytes> Encrypt(std::span<const uint8_t> json, uint32_t epoch,
                                        const models::Key& master) const = 0;
  // Encrypt for a document too large to hold whole, written to `out` as it
  // is made: the text `write` makes is compressed and sealed as it comes
  // (CompressWrittenDocument, whose writer vouches for the document rules
  // and names the `schema`), and `out` gets the header, then each chunk
  // once it is sealed. An error of `write` or of `out` comes back as it
  // is; `out` has then had no whole container.
  [[nodiscard]] virtual Error EncryptWritten(ByteSink& out, int64_t schema, const DocumentWriting& write,
                                             uint32_t epoch, const models::Key& master) const = 0;
  // The length of the container EncryptWritten makes of the text `write`
  // makes (the same text each time), found by compressing the text without
  // keeping any of it.
  virtual Result<int64_t> EncryptedSize(int64_t schema, const DocumentWriting& write) const = 0;
};

// EncryptWritten into memory. Room for a text of `expected` bytes is taken
// at once, so that the output never moves while it grows: only what is
// written of that room is ever touched, and so resident. A longer text
// costs a move.
Result<models::Bytes> EncryptWrittenInMemory(const IOwnerDocumentAdapter& docs, int64_t schema,
                                             const DocumentWriting& write, size_t expected, uint32_t epoch,
                                             const models::Key& master);

Result<std::shared_ptr<IOwnerDocumentAdapter>> NewOwnerDocumentAdapter(
    std::string prefix, std::string magic, std::shared_ptr<primitives::IRandomSource> random);

}  // namespace hollvane::adapters::e2e
