// HMAC (RFC 2104) with SHA-256 or SHA-512, through OpenSSL.
//
// Thread safety: the functions are safe from any thread; a keyed MAC object
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/data/adapters/primitives/sha2.h"

namespace hollvane::adapters::primitives {

Sha256Digest HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message);
Sha512Digest HmacSha512(std::span<const uint8_t> key, std::span<const uint8_t> message);

// HMAC-SHA256 under one key for many short messages: the key is set up
// once, which is most of the cost of a one-shot MAC of a few dozen bytes.
// The key state is wiped when the object goes.
class HmacSha256Key {
 public:
  explicit HmacSha256Key(std::span<const uint8_t> key);
  ~HmacSha256Key();
  HmacSha256Key(const HmacSha256Key&) = delete;
  HmacSha256Key& operator=(const HmacSha256Key&) = delete;

  Sha256Digest Mac(std::span<const uint8_t> message);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace hollvane::adapters::primitives
