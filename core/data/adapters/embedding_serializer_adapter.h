// Turns a face embedding into the blob stored in faces.embedding and back.
//
// Blob format: exactly 512 bytes, no header, no version, no padding.
//
// | bytes             | content                                          |
// |-------------------|--------------------------------------------------|
// | 4*i .. 4*i+3      | value i (0..127), IEEE 754 binary32, little-endian |
//
// Bits are copied unchanged, so signed zeros, infinities and NaN payloads
// survive a round trip. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/data/models/embedding.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

inline constexpr size_t kEmbeddingBlobSize = models::kEmbeddingSize * 4;

class IEmbeddingSerializerAdapter {
 public:
  virtual ~IEmbeddingSerializerAdapter() = default;
  // A new 512-byte blob. Cannot fail.
  virtual std::vector<uint8_t> ToBlob(const models::Embedding& embedding) const = 0;
  // The embedding of a 512-byte blob; any other length fails with
  // "embedding blob is <n> bytes, want 512".
  virtual Result<models::Embedding> FromBlob(std::span<const uint8_t> blob) const = 0;
};

class EmbeddingSerializerAdapter final : public IEmbeddingSerializerAdapter {
 public:
  std::vector<uint8_t> ToBlob(const models::Embedding& embedding) const override;
  Result<models::Embedding> FromBlob(std::span<const uint8_t> blob) const override;
};

}  // namespace hollvane::adapters
