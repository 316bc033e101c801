/*
 * Converts embeddings by moving each float's bit pattern through a uint32_t and shifting, so the
 * byte order does not depend on the machine's own.
 */
#include "core/data/adapters/embedding_serializer_adapter.h"

#include <bit>
#include <string>

namespace hollvane::adapters {

std::vector<uint8_t> EmbeddingSerializerAdapter::ToBlob(const models::Embedding& embedding) const {
  std::vector<uint8_t> blob(kEmbeddingBlobSize);
  for (size_t i = 0; i < embedding.size(); ++i) {
    uint32_t bits = std::bit_cast<uint32_t>(embedding[i]);
    // Lowest byte first: 1.0f has the bits 0x3F800000 and becomes 00 00 80 3F.
    for (size_t b = 0; b < 4; ++b) blob[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return blob;
}

Result<models::Embedding> EmbeddingSerializerAdapter::FromBlob(std::span<const uint8_t> blob) const {
  // The loops below index up to byte 511 unchecked, so the length has to be settled first.
  if (blob.size() != kEmbeddingBlobSize) {
    return errors::New("embedding blob is " + std::to_string(blob.size()) + " bytes, want " +
                       std::to_string(kEmbeddingBlobSize));
  }
  models::Embedding embedding{};
  for (size_t i = 0; i < embedding.size(); ++i) {
    uint32_t bits = 0;
    for (size_t b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(blob[4 * i + b]) << (8 * b);
    embedding[i] = std::bit_cast<float>(bits);
  }
  return embedding;
}

}  // namespace hollvane::adapters
