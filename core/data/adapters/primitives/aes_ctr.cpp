/*
 * Passes one whole message through OpenSSL in a single call, with a context made and freed inside
 * it. Each failure ends in Fatal, so a return means that `out` is complete.
 */
#include "core/data/adapters/primitives/aes_ctr.h"

#include <openssl/evp.h>

#include <climits>

#include "core/data/adapters/primitives/fatal.h"

namespace hollvane::adapters::primitives {

void AesCtr256(std::span<const uint8_t, 32> key, std::span<const uint8_t, 16> iv, std::span<const uint8_t> in,
               std::span<uint8_t> out) {
  // OpenSSL takes the length as an int, so the cast below relies on this bound.
  if (out.size() != in.size() || in.size() > static_cast<size_t>(INT_MAX)) Fatal("aes-ctr: buffers of the wrong size");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  bool ok = ctx != nullptr && EVP_EncryptInit_ex2(ctx, EVP_aes_256_ctr(), key.data(), iv.data(), nullptr) == 1;
  if (ok && !in.empty()) ok = EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1;
  if (ok) ok = EVP_EncryptFinal_ex(ctx, out.data() + n, &n) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) Fatal("aes-ctr: failed");
}

}  // namespace hollvane::adapters::primitives
