#include "core/data/adapters/primitives/sha2.h"

#include <openssl/evp.h>
#include <sodium.h>

#include "core/data/adapters/primitives/fatal.h"
#include "core/data/adapters/primitives/sodium_init.h"

namespace hollvane::adapters::primitives {

// The one-shot digests are of short texts (a word list, a transcript, a
// key); libsodium hashes them without OpenSSL's first-use set-up, which loads
// its provider and algorithm tables (2 MiB) into a start-up that needs no
// other OpenSSL. Streams of file or object bytes go through the hasher
// below, on OpenSSL's hardware-accelerated code.
Sha256Digest Sha256(std::span<const uint8_t> data) {
  EnsureSodium();
  Sha256Digest out{};
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

Sha512Digest Sha512(std::span<const uint8_t> data) {
  EnsureSodium();
  Sha512Digest out{};
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

struct Hasher::Ctx {
  EVP_MD_CTX* md = nullptr;
  size_t size = 0;
};

Hasher::Hasher(HashKind kind) : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  const EVP_MD* md = kind == HashKind::kSha256 ? EVP_sha256() : EVP_sha512();
  ctx_->size = kind == HashKind::kSha256 ? 32 : 64;
  // Only a lack of memory makes these fail.
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, md, nullptr) != 1) Fatal("sha2: init failed");
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx_->md); }

Hasher& Hasher::Update(std::span<const uint8_t> data) {
  if (!data.empty() && EVP_DigestUpdate(ctx_->md, data.data(), data.size()) != 1) Fatal("sha2: update failed");
  return *this;
}

void Hasher::Finish(std::span<uint8_t> out) {
  if (out.size() != ctx_->size) Fatal("sha2: digest buffer of the wrong size");
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_->md, out.data(), &len) != 1) Fatal("sha2: final failed");
}

}  // namespace hollvane::adapters::primitives
