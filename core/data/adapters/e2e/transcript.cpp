/*
 * Writes length-prefixed fields: each method checks that the length fits its prefix, appends the
 * prefix, then the bytes, and the text forms go through the byte forms.
 */
#include "core/data/adapters/e2e/transcript.h"

#include <limits>

#include "core/data/adapters/primitives/fatal.h"

namespace hollvane::adapters::e2e {
namespace {

// Must run before the narrowing casts below, which would drop the high bits silently: a length of
// 300 would be written as 44 in a u8 prefix.
void CheckFits(size_t size, uint64_t max) {
  if (size > max) primitives::Fatal("transcript: a field is longer than its length prefix holds");
}

}  // namespace

Transcript& Transcript::Bytes8(std::span<const uint8_t> bytes) {
  CheckFits(bytes.size(), std::numeric_limits<uint8_t>::max());
  return U8(static_cast<uint8_t>(bytes.size())).Raw(bytes);
}

Transcript& Transcript::Bytes16(std::span<const uint8_t> bytes) {
  CheckFits(bytes.size(), std::numeric_limits<uint16_t>::max());
  return U16(static_cast<uint16_t>(bytes.size())).Raw(bytes);
}

Transcript& Transcript::Bytes32(std::span<const uint8_t> bytes) {
  CheckFits(bytes.size(), std::numeric_limits<uint32_t>::max());
  return U32(static_cast<uint32_t>(bytes.size())).Raw(bytes);
}

Transcript& Transcript::Text8(std::string_view text) { return Bytes8(models::TextBytes(text)); }
Transcript& Transcript::Text16(std::string_view text) { return Bytes16(models::TextBytes(text)); }

}  // namespace hollvane::adapters::e2e
