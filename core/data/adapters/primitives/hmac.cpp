#include "core/data/adapters/primitives/hmac.h"

#include <openssl/hmac.h>

#include "core/data/adapters/primitives/fatal.h"

namespace hollvane::adapters::primitives {
namespace {

void Mac(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> message, std::span<uint8_t> out) {
  // HMAC() takes a null key pointer as "no key"; an empty key must still be
  // an (empty) key.
  static const uint8_t kEmpty = 0;
  unsigned int len = 0;
  const uint8_t* k = key.empty() ? &kEmpty : key.data();
  if (HMAC(md, k, static_cast<int>(key.size()), message.data(), message.size(), out.data(), &len) == nullptr ||
      len != out.size()) {
    Fatal("hmac: failed");
  }
}

}  // namespace

Sha256Digest HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  Sha256Digest out{};
  Mac(EVP_sha256(), key, message, out);
  return out;
}

Sha512Digest HmacSha512(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  Sha512Digest out{};
  Mac(EVP_sha512(), key, message, out);
  return out;
}

}  // namespace hollvane::adapters::primitives
