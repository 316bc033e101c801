// Poly1305 one-time authenticator (libsodium). A key authenticates one
// message only.
//
// Thread safety: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace hollvane::adapters::primitives {

using Poly1305Tag = std::array<uint8_t, 16>;

Poly1305Tag Poly1305(std::span<const uint8_t, 32> one_time_key, std::span<const uint8_t> message);
// Constant-time check of a 16-byte tag; false for any other size.
bool Poly1305Verify(std::span<const uint8_t, 32> one_time_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> tag);

}  // namespace hollvane::adapters::primitives
