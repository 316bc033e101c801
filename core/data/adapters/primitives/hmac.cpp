#include "core/data/adapters/primitives/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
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

struct HmacSha256Key::Ctx {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* state = nullptr;
};

HmacSha256Key::HmacSha256Key(std::span<const uint8_t> key) : ctx_(std::make_unique<Ctx>()) {
  static const uint8_t kEmpty = 0;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  ctx_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  ctx_->state = ctx_->mac ? EVP_MAC_CTX_new(ctx_->mac) : nullptr;
  // Only a lack of memory makes these fail.
  if (ctx_->state == nullptr || EVP_MAC_init(ctx_->state, key.empty() ? &kEmpty : key.data(), key.size(), params) != 1)
    Fatal("hmac: init failed");
}

// Freeing the context clears the key and the hash states derived from it.
HmacSha256Key::~HmacSha256Key() {
  EVP_MAC_CTX_free(ctx_->state);
  EVP_MAC_free(ctx_->mac);
}

Sha256Digest HmacSha256Key::Mac(std::span<const uint8_t> message) {
  Sha256Digest out{};
  size_t len = 0;
  // A null key restarts the MAC under the key it was given.
  if (EVP_MAC_init(ctx_->state, nullptr, 0, nullptr) != 1 ||
      EVP_MAC_update(ctx_->state, message.data(), message.size()) != 1 ||
      EVP_MAC_final(ctx_->state, out.data(), &len, out.size()) != 1 || len != out.size()) {
    Fatal("hmac: failed");
  }
  return out;
}

}  // namespace hollvane::adapters::primitives
