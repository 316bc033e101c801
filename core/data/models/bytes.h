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
#include <string>
#include <string_view>
#include <vector>

namespace hollvane::models {

using Bytes = std::vector<uint8_t>;
using Bytes16 = std::array<uint8_t, 16>;
using Bytes32 = std::array<uint8_t, 32>;

// The bytes of a text, unchanged.
inline Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
// A view of a text's bytes, valid while the text is.
inline std::span<const uint8_t> TextBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// True when every byte is 0 (also for an empty span).
inline bool AllZero(std::span<const uint8_t> bytes) {
  uint8_t acc = 0;
  for (uint8_t b : bytes) acc |= b;
  return acc == 0;
}

// The bytes as lower-case hexadecimal, two digits each.
inline std::string HexLower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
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
