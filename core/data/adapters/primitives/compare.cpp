/*
 * Compares two byte spans with sodium_memcmp once their lengths are known to match.
 */
#include "core/data/adapters/primitives/compare.h"

#include <sodium.h>

#include "core/data/adapters/primitives/sodium_init.h"

namespace hollvane::adapters::primitives {

bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  // An empty span may hold a null pointer, so it is answered before data() is used.
  if (a.empty()) return true;
  EnsureSodium();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace hollvane::adapters::primitives
