// HKDF (RFC 5869) with SHA-256 or SHA-512, through OpenSSL's KDF.
//
// Output is secret: it comes back in wiping buffers. Lengths beyond 255 hash
// blocks are a programmer's mistake and stop the process.
//
// Thread safety: safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/adapters/primitives/sha2.h"
#include "core/data/models/key.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::primitives {

// PRK = HMAC(salt, ikm); an empty salt is a block of zeros, as the RFC says.
models::SecretBytes HkdfExtract(HashKind hash, std::span<const uint8_t> salt, std::span<const uint8_t> ikm);
// `length` bytes of output keying material from a PRK.
models::SecretBytes HkdfExpand(HashKind hash, std::span<const uint8_t> prk, std::span<const uint8_t> info,
                               size_t length);
// Extract, then expand.
models::SecretBytes Hkdf(HashKind hash, std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                         std::span<const uint8_t> info, size_t length);
// HKDF-SHA256 to a 32-byte key: the common case of the key hierarchy.
models::Key HkdfSha256Key(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                          std::span<const uint8_t> info);

}  // namespace hollvane::adapters::primitives
