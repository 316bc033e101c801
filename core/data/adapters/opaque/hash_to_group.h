// Hashing to ristretto255 (RFC 9380): expand_message_xmd with SHA-512, and
// hash_to_ristretto255, which maps 64 expanded bytes with the group's one-way
// map.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/adapters/primitives/ristretto255.h"
#include "core/data/models/bytes.h"
#include "core/lib/result.h"

namespace hollvane::adapters::opaque {

// `length` uniform bytes from `msg` under the domain separation tag `dst`.
// Fails for an empty or over-255-byte tag, or a length above 255 * 64 bytes
// (or 0).
Result<models::Bytes> ExpandMessageXmdSha512(std::span<const uint8_t> msg, std::span<const uint8_t> dst,
                                             size_t length);

// The element that `msg` hashes to under `dst` (suite
// ristretto255_XMD:SHA-512_R255MAP_RO_). Fails only for a tag that
// ExpandMessageXmdSha512 refuses.
Result<primitives::RistrettoElement> HashToRistretto255(std::span<const uint8_t> msg,
                                                        std::span<const uint8_t> dst);

}  // namespace hollvane::adapters::opaque
