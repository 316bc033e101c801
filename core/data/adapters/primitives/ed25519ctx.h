// Ed25519ctx (RFC 8032 section 5.1, pure Ed25519 with the dom2 prefix, the
// pre-hash flag 0 and a context of 1 to 255 bytes), which OpenSSL 3.0 does
// not offer: written here on libsodium's Edwards25519 group and SHA-512.
// Plain Ed25519 signatures do not verify under it, nor do signatures made
// for another context.
//
// Verification is strict: S must be below the group order, and A and R must
// be canonical points outside the small subgroup.
//
// Thread safety: safe from any thread. The expanded secret is wiped.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/adapters/primitives/ed25519.h"
#include "core/lib/result.h"

namespace hollvane::adapters::primitives {

// "ed25519ctx: a context is 1 to 255 bytes" for another length.
Result<Ed25519Signature> Ed25519ctxSign(std::span<const uint8_t, 32> seed, std::span<const uint8_t> message,
                                        std::span<const uint8_t> context);
bool Ed25519ctxVerify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
                      std::span<const uint8_t> context, std::span<const uint8_t, 64> signature);

}  // namespace hollvane::adapters::primitives
