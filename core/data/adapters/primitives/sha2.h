// SHA-256 and SHA-512, one-shot (libsodium) and incremental (OpenSSL).
//
// Thread safety: the functions are safe from any thread; a hasher object
// belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/data/models/bytes.h"

namespace hollvane::adapters::primitives {

using Sha256Digest = std::array<uint8_t, 32>;
using Sha512Digest = std::array<uint8_t, 64>;

Sha256Digest Sha256(std::span<const uint8_t> data);
Sha512Digest Sha512(std::span<const uint8_t> data);

enum class HashKind { kSha256, kSha512 };

// Feeds a message in pieces. Finish may be called once.
class Hasher {
 public:
  explicit Hasher(HashKind kind);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  Hasher& Update(std::span<const uint8_t> data);
  Hasher& Update(std::string_view text) { return Update(models::TextBytes(text)); }
  // Writes the digest (32 or 64 bytes) into `out`, which must be that size.
  void Finish(std::span<uint8_t> out);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace hollvane::adapters::primitives
