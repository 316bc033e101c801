// Byte strings of the account and backup records.
//
// `Bytes` is a variable-length byte string; an empty one and an absent one are
// the same value. `Bytes16` and `Bytes32` are fixed-size fields (identifiers,
// nonces, digests) whose length is part of their type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace hollvane::models {

using Bytes = std::vector<uint8_t>;
using Bytes16 = std::array<uint8_t, 16>;
using Bytes32 = std::array<uint8_t, 32>;

// The bytes of a text, unchanged.
inline Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// True when every byte is 0 (also for an empty span).
inline bool AllZero(std::span<const uint8_t> bytes) {
  uint8_t acc = 0;
  for (uint8_t b : bytes) acc |= b;
  return acc == 0;
}

// Byte-for-byte equality of two spans of any kind.
inline bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace hollvane::models
