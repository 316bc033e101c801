// Big-endian byte building and reading, as every header, wrap and
// transcript of the encryption adapters lays out its integers.
//
// A Transcript appends fields in order; the caller checks lengths before it
// writes a length prefix (a prefix that does not fit is a programmer's
// mistake and stops the process). Secret content is wiped by the owner with
// Wipe.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/data/models/bytes.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::e2e {

class Transcript {
 public:
  Transcript() = default;
  explicit Transcript(std::string_view magic) { Raw(magic); }

  Transcript& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Transcript& U16(uint16_t v) { return Int(v, 2); }
  Transcript& U32(uint32_t v) { return Int(v, 4); }
  Transcript& U64(uint64_t v) { return Int(v, 8); }
  // Signed values as their 64-bit two's complement.
  Transcript& I64(int64_t v) { return Int(static_cast<uint64_t>(v), 8); }
  Transcript& Raw(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Transcript& Raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // A length as u8, u16 or u32, then the bytes.
  Transcript& Bytes8(std::span<const uint8_t> bytes);
  Transcript& Bytes16(std::span<const uint8_t> bytes);
  Transcript& Bytes32(std::span<const uint8_t> bytes);
  Transcript& Text8(std::string_view text);
  Transcript& Text16(std::string_view text);

  const models::Bytes& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  models::Bytes Take() { return std::move(bytes_); }
  void Wipe() { models::WipeBuffer(bytes_); }

 private:
  Transcript& Int(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }

  models::Bytes bytes_;
};

inline uint32_t ReadU32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}

inline void PutU32(std::span<uint8_t> b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

}  // namespace hollvane::adapters::e2e
