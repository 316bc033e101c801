// Ed25519 signatures (RFC 8032, pure, no context) through OpenSSL.
//
// A key pair is made from its 32-byte seed (the RFC's private key).
// Verification follows OpenSSL: a non-canonical S or a point that does not
// decode fails.
//
// Thread safety: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace hollvane::adapters::primitives {

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

Ed25519PublicKey Ed25519Public(std::span<const uint8_t, 32> seed);
Ed25519Signature Ed25519Sign(std::span<const uint8_t, 32> seed, std::span<const uint8_t> message);
bool Ed25519Verify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
                   std::span<const uint8_t, 64> signature);

}  // namespace hollvane::adapters::primitives
