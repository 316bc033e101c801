// Comparison of secret bytes in time that depends only on their lengths.
#pragma once

#include <cstdint>
#include <span>

namespace hollvane::adapters::primitives {

// True when both spans hold the same bytes. Unequal lengths answer false at
// once (lengths are never secret here); equal lengths are compared in full.
bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace hollvane::adapters::primitives
