/*
 * Stretches a message and a tag into a chosen number of bytes by chaining SHA-512: a first digest
 * covers message, length and tag, and each output block hashes that digest mixed with the block
 * before it. The group hash takes 64 such bytes and maps them to an element.
 */
#include "core/data/adapters/opaque/hash_to_group.h"

#include <algorithm>

#include "core/data/adapters/primitives/sha2.h"

namespace hollvane::adapters::opaque {
namespace {

constexpr size_t kSha512Size = 64;    // b_in_bytes of SHA-512
constexpr size_t kBlockSize = 128;  // s_in_bytes of SHA-512

}  // namespace

Result<models::Bytes> ExpandMessageXmdSha512(std::span<const uint8_t> msg, std::span<const uint8_t> dst,
                                             size_t length) {
  if (dst.empty() || dst.size() > 255) return errors::New("expand_message_xmd: tag of " + std::to_string(dst.size()) + " bytes");
  // Rounds up to whole digests: 64 gives 1, 65 gives 2, 16320 gives 255. The block number is
  // hashed as one byte, hence the limit of 255.
  const size_t ell = (length + kSha512Size - 1) / kSha512Size;
  if (length == 0 || ell > 255) return errors::New("expand_message_xmd: length " + std::to_string(length));
  const uint8_t dst_len = static_cast<uint8_t>(dst.size());
  // Big-endian, so 64 is hashed as 00 40. Since b0 covers the length, a 32-byte output is not the
  // start of a 64-byte one.
  const uint8_t len_bytes[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  const uint8_t zero_pad[kBlockSize] = {};

  primitives::Sha512Digest b0;
  {
    primitives::Hasher h(primitives::HashKind::kSha512);
    h.Update(zero_pad).Update(msg).Update(len_bytes);
    const uint8_t zero = 0;
    h.Update(std::span<const uint8_t>(&zero, 1)).Update(dst).Update(std::span<const uint8_t>(&dst_len, 1));
    h.Finish(b0);
  }
  models::Bytes out;
  out.reserve(ell * kSha512Size);
  primitives::Sha512Digest prev{};
  for (size_t i = 1; i <= ell; ++i) {
    primitives::Sha512Digest chain;
    for (size_t j = 0; j < kSha512Size; ++j) chain[j] = i == 1 ? b0[j] : static_cast<uint8_t>(b0[j] ^ prev[j]);
    const uint8_t counter = static_cast<uint8_t>(i);
    primitives::Hasher h(primitives::HashKind::kSha512);
    h.Update(chain).Update(std::span<const uint8_t>(&counter, 1)).Update(dst).Update(
        std::span<const uint8_t>(&dst_len, 1));
    h.Finish(prev);
    out.insert(out.end(), prev.begin(), prev.end());
  }
  // A length of 100 made two blocks, 128 bytes; the last 28 are dropped.
  out.resize(length);
  return out;
}

Result<primitives::RistrettoElement> HashToRistretto255(std::span<const uint8_t> msg,
                                                        std::span<const uint8_t> dst) {
  HV_ASSIGN_OR_RETURN(models::Bytes uniform, ExpandMessageXmdSha512(msg, dst, 64));
  return primitives::RistrettoFromUniform(std::span<const uint8_t, 64>(uniform.data(), 64));
}

}  // namespace hollvane::adapters::opaque
