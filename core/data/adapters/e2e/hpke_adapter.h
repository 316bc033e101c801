// Sealed documents: a JSON document compressed and encrypted from one
// account key pair to another with HPKE in authenticated mode, so the reader
// learns that only it can open the document and that the expected sender
// sealed it.
//
// Suite: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-256-GCM, mode_auth.
// info = prefix "/v1/seal/" || kind (1 byte); the stream key is the secret
// export for prefix "/v1/stream-key", 32 bytes.
//
// Sealed document (kinds 0x10 to 0xFF):
//   offset size field
//   0      4    magic
//   4      1    version, 1
//   5      1    kind
//   6      32   HPKE encapsulated key (the sender's ephemeral public key)
//   38     32   sender's static X25519 public key
//   70     7    nonce prefix, random
//   77     ...  stream body under the stream key: the zlib-compressed document
// The stream's associated data covers all 77 header bytes.
//
// Thread safety: immutable; calls may run in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/data/adapters/e2e/container_format.h"
#include "core/data/adapters/e2e/document.h"
#include "core/data/adapters/primitives/x25519.h"
#include "core/data/models/key.h"

namespace hollvane::adapters::e2e {

class IHpkeAdapter {
 public:
  virtual ~IHpkeAdapter() = default;

  // The limits' check, the kind rule, the container checks, then AuthError
  // "sealed document" when the header's sender is not `expected_sender`
  // (checked before any HPKE work) or the body fails; FormatError
  // "sealed document" with "sender_pk", "shared secret" or the document
  // rules' fields. No plaintext comes back with an error.
  virtual Result<Document> Open(uint8_t kind, std::span<const uint8_t> sealed, const models::Key& recipient,
                                std::span<const uint8_t> expected_sender, const DocumentLimits& limits) const = 0;
  // The X25519 public key of a private key.
  virtual primitives::X25519PublicKey PublicKey(const models::Key& private_key) const = 0;
  // The document rules, the kind rule ("e2e: kind 0x0f is the format's own,
  // sealed kinds start at 0x10"), then "recipient_pk" or "shared secret".
  virtual Result<models::Bytes> Seal(uint8_t kind, std::span<const uint8_t> json,
                                     std::span<const uint8_t> recipient_public, const models::Key& sender) const = 0;
  // The sender key from the header. Proves nothing: only Open authenticates.
  virtual Result<primitives::X25519PublicKey> Sender(uint8_t kind, std::span<const uint8_t> sealed) const = 0;
};

Result<std::shared_ptr<IHpkeAdapter>> NewHpkeAdapter(std::string prefix, std::string magic,
                                                     std::shared_ptr<primitives::IRandomSource> random);

}  // namespace hollvane::adapters::e2e
