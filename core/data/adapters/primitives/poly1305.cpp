/*
 * Computes and checks Poly1305 tags through libsodium, making sure the library is initialised
 * before each call.
 */
#include "core/data/adapters/primitives/poly1305.h"

#include <sodium.h>

#include "core/data/adapters/primitives/sodium_init.h"

namespace hollvane::adapters::primitives {

Poly1305Tag Poly1305(std::span<const uint8_t, 32> one_time_key, std::span<const uint8_t> message) {
  EnsureSodium();
  Poly1305Tag tag{};
  crypto_onetimeauth_poly1305(tag.data(), message.data(), message.size(), one_time_key.data());
  return tag;
}

bool Poly1305Verify(std::span<const uint8_t, 32> one_time_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> tag) {
  EnsureSodium();
  // The verify call takes no tag length and reads 16 bytes, so a shorter span must be turned away
  // first.
  if (tag.size() != crypto_onetimeauth_poly1305_BYTES) return false;
  return crypto_onetimeauth_poly1305_verify(tag.data(), message.data(), message.size(), one_time_key.data()) == 0;
}

}  // namespace hollvane::adapters::primitives
