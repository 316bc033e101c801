/*
 * Derives public keys, signs and verifies with Ed25519 through OpenSSL's EVP interface. Signing
 * and public key derivation both rebuild the key object from the seed on each call, so no state is
 * kept between calls. Failures there stop the process, while verification turns a failure into
 * false, since its key and signature are inputs that may be bad.
 */
#include "core/data/adapters/primitives/ed25519.h"

#include <openssl/evp.h>

#include "core/data/adapters/primitives/openssl_key.h"

#include <memory>

#include "core/data/adapters/primitives/fatal.h"

namespace hollvane::adapters::primitives {
namespace {

Pkey FromSeed(std::span<const uint8_t, 32> seed) {
  // OpenSSL takes any 32-byte seed; only a lack of memory fails here.
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) Fatal("ed25519: key setup failed");
  return key;
}

}  // namespace

Ed25519PublicKey Ed25519Public(std::span<const uint8_t, 32> seed) {
  Pkey key = FromSeed(seed);
  Ed25519PublicKey out{};
  size_t len = out.size();
  // The length goes in as the buffer's capacity and comes back as the bytes written, hence the
  // second check.
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) {
    Fatal("ed25519: public key failed");
  }
  return out;
}

Ed25519Signature Ed25519Sign(std::span<const uint8_t, 32> seed, std::span<const uint8_t> message) {
  Pkey key = FromSeed(seed);
  Ed25519Signature sig{};
  size_t len = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest arguments stay null and the message goes through
  // the one-shot call rather than in updates. The chain stops at the first failure, so a null
  // context is never used.
  const bool ok = ctx != nullptr && EVP_DigestSignInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) == 1 &&
                  EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) == 1 && len == sig.size();
  EVP_MD_CTX_free(ctx);
  if (!ok) Fatal("ed25519: signing failed");
  return sig;
}

bool Ed25519Verify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
                   std::span<const uint8_t, 64> signature) {
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestVerifyInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, key.get(), nullptr) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  // Runs on success and failure alike; freeing a null context does nothing.
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace hollvane::adapters::primitives
