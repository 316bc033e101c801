// AES-256 in counter mode (OpenSSL): the 16-byte IV is the first counter
// block, and the whole block counts up as one big-endian number.
//
// Thread safety: safe from any thread.
#pragma once

#include <cstdint>
#include <span>

namespace hollvane::adapters::primitives {

// Encrypts or decrypts `in` into `out` (same size; may be the same bytes).
void AesCtr256(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> iv, std::span<const uint8_t> in,
               std::span<uint8_t> out);

}  // namespace hollvane::adapters::primitives
