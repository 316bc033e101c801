// X25519 (RFC 7748) through OpenSSL.
//
// Any 32 bytes are a private key (OpenSSL clamps them) and any 32 bytes are
// taken as a public key; a shared secret of all zeros (a small-order peer
// key) is refused.
//
// Thread safety: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/data/models/key.h"

namespace hollvane::adapters::primitives {

using X25519PublicKey = std::array<uint8_t, 32>;

// The public key of a private key; empty only when OpenSSL refuses the key,
// which it does not do for 32 bytes.
std::optional<X25519PublicKey> X25519Public(std::span<const uint8_t, 32> private_key);

// The shared secret; empty when the peer key gives the all-zero result.
std::optional<models::Key> X25519(std::span<const uint8_t, 32> private_key, std::span<const uint8_t, 32> peer_public);

}  // namespace hollvane::adapters::primitives
