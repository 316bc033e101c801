// HMAC (RFC 2104) with SHA-256 or SHA-512, through OpenSSL.
//
// Thread safety: safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/adapters/primitives/sha2.h"

namespace hollvane::adapters::primitives {

Sha256Digest HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message);
Sha512Digest HmacSha512(std::span<const uint8_t> key, std::span<const uint8_t> message);

}  // namespace hollvane::adapters::primitives
