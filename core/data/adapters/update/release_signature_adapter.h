// Release signatures: the detached signature file published beside each
// release manifest, checked with Ed25519ctx against the keys built into the
// program.
//
// Signature file (JSON object; unknown members are ignored):
//
//   | member       | type            | meaning                                   |
//   |--------------|-----------------|-------------------------------------------|
//   | "schema"     | integer         | 1                                         |
//   | "signatures" | array of entry  | one per signing key, in signing order     |
//
//   entry: "key" (string, the signer's key id), "sig" (string, the 64-byte
//   Ed25519ctx signature of the manifest's exact bytes, standard base64 with
//   padding, 88 characters).
//
// A key id is the lower-case hex of the first 8 bytes of SHA-256 over the
// 32-byte public key (16 characters), compared byte for byte. Signatures are
// Ed25519ctx with the adapter's context: plain Ed25519 and Ed25519ph
// signatures never hold. Manifest and signature file are each at most
// 65,536 bytes. Every failure wraps consts::ErrReleaseSignature.
//
// Thread safety: immutable after construction; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/bytes.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

inline constexpr size_t kReleaseFileMaxBytes = 65536;

using ReleasePublicKey = std::array<uint8_t, 32>;
// An Ed25519 private key: its 32-byte seed.
using ReleasePrivateKey = std::array<uint8_t, 32>;

class IReleaseSignatureAdapter {
 public:
  virtual ~IReleaseSignatureAdapter() = default;
  // The signature file for `manifest`, one entry per key in order, indented
  // by two blanks and ending in "\n".
  virtual Result<std::string> Sign(std::string_view manifest, const std::vector<ReleasePrivateKey>& keys) const = 0;
  // No error when at least one entry by a trusted key holds.
  virtual Error Verify(std::string_view manifest, std::string_view signatures) const = 0;
  // No error only when there are entries and every one is by a trusted key
  // and holds.
  virtual Error VerifyAll(std::string_view manifest, std::string_view signatures) const = 0;
};

class ReleaseSignatureAdapter final : public IReleaseSignatureAdapter {
 public:
  ReleaseSignatureAdapter(std::string context, std::vector<ReleasePublicKey> keys)
      : context_(std::move(context)), keys_(std::move(keys)) {}

  Result<std::string> Sign(std::string_view manifest, const std::vector<ReleasePrivateKey>& keys) const override;
  Error Verify(std::string_view manifest, std::string_view signatures) const override;
  Error VerifyAll(std::string_view manifest, std::string_view signatures) const override;

 private:
  bool Holds(std::string_view manifest, const std::string& key_id, const std::string& sig) const;
  // Key id -> public key, made at the first check: a key's id is a SHA-256,
  // and the adapter is made at start, where nothing else needs OpenSSL yet.
  const std::map<std::string, ReleasePublicKey>& Trusted() const;

  const std::string context_;                   // the Ed25519ctx context
  const std::vector<ReleasePublicKey> keys_;
  mutable std::once_flag trusted_once_;
  mutable std::map<std::string, ReleasePublicKey> trusted_;
};

// Checks the context (1 to 255 bytes) and every key (32 bytes) and trusts
// each key under its id.
Result<std::shared_ptr<IReleaseSignatureAdapter>> NewReleaseSignatureAdapter(
    std::string_view context, const std::vector<models::Bytes>& public_keys);

// 64 hexadecimal characters (either case) giving 32 bytes.
Result<models::Bytes> ParseReleasePublicKey(std::string_view text);

std::string ReleaseKeyID(std::span<const uint8_t> public_key);

}  // namespace hollvane::adapters
