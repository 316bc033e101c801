/*
 * Seals and opens messages with two OpenSSL contexts, one for each direction, that are keyed once
 * in the constructor. Each Seal or Open call then sets only a new nonce, feeds the associated
 * data, then the text, and finishes with the tag. Wrong sizes and failed sealing go to Fatal,
 * while a failed Open is an ordinary false.
 */
#include "core/data/adapters/primitives/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>

#include "core/data/adapters/primitives/fatal.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::primitives {
namespace {

const EVP_CIPHER* Cipher(size_t key_size) {
  // Fetched once: an implicit fetch on every initialisation costs more than
  // sealing a small chunk.
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  // Shared by all objects and kept until the process ends; the language makes the first
  // initialisation thread-safe.
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  const EVP_CIPHER* c = key_size == 16 ? aes128 : key_size == 32 ? aes256 : nullptr;
  if (c == nullptr) Fatal("aes-gcm: no cipher for this key size");
  return c;
}

// OpenSSL counts in int, so a longer span must stop here instead of being cut by the cast.
int Len(size_t n) {
  if (n > static_cast<size_t>(INT_MAX)) Fatal("aes-gcm: message too long for one call");
  return static_cast<int>(n);
}

}  // namespace

struct AesGcm::State {
  EVP_CIPHER_CTX* seal = nullptr;
  EVP_CIPHER_CTX* open = nullptr;
  ~State() {
    EVP_CIPHER_CTX_free(seal);  // clears the key schedule
    EVP_CIPHER_CTX_free(open);
  }
};

AesGcm::AesGcm(std::span<const uint8_t> key) : state_(std::make_unique<State>()) {
  const EVP_CIPHER* cipher = Cipher(key.size());
  state_->seal = EVP_CIPHER_CTX_new();
  state_->open = EVP_CIPHER_CTX_new();
  if (state_->seal == nullptr || state_->open == nullptr ||
      EVP_EncryptInit_ex2(state_->seal, cipher, key.data(), nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex2(state_->open, cipher, key.data(), nullptr, nullptr) != 1) {
    Fatal("aes-gcm: key setup failed");
  }
}

AesGcm::~AesGcm() = default;
// A moved-from object has no state left: it may be destroyed or assigned to, but not used to seal
// or open.
AesGcm::AesGcm(AesGcm&&) noexcept = default;
AesGcm& AesGcm::operator=(AesGcm&&) noexcept = default;

void AesGcm::Seal(std::span<const uint8_t, kNonceSize> nonce, std::span<const uint8_t> aad,
                  std::span<const uint8_t> plaintext, std::span<uint8_t> out) {
  if (out.size() != plaintext.size() + kTagSize) Fatal("aes-gcm: output buffer of the wrong size");
  EVP_CIPHER_CTX* ctx = state_->seal;
  int n = 0;
  // Null cipher and key keep the key schedule and change only the nonce. A nonce must not repeat
  // under one key, and nothing here checks that.
  bool ok = EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1;
  // A null output marks the bytes as associated data: authenticated but not encrypted. They must
  // go in before the text.
  if (ok && !aad.empty()) ok = EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), Len(aad.size())) == 1;
  if (ok && !plaintext.empty()) ok = EVP_EncryptUpdate(ctx, out.data(), &n, plaintext.data(), Len(plaintext.size())) == 1;
  if (ok) ok = EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &n) == 1;
  if (ok) {
    // The tag exists only after the final call, and it fills the last 16 bytes of `out`.
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + plaintext.size()) == 1;
  }
  if (!ok) Fatal("aes-gcm: sealing failed");
}

bool AesGcm::Open(std::span<const uint8_t, kNonceSize> nonce, std::span<const uint8_t> aad,
                  std::span<const uint8_t> sealed, std::span<uint8_t> out) {
  if (sealed.size() < kTagSize || out.size() != sealed.size() - kTagSize) {
    Fatal("aes-gcm: sealed text or output buffer of the wrong size");
  }
  const size_t text = sealed.size() - kTagSize;
  // The tag is read before decrypting in place overwrites anything.
  uint8_t tag[kTagSize];
  for (size_t i = 0; i < kTagSize; ++i) tag[i] = sealed[text + i];

  EVP_CIPHER_CTX* ctx = state_->open;
  int n = 0;
  bool ok = EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1;
  if (ok && !aad.empty()) ok = EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), Len(aad.size())) == 1;
  if (ok && text != 0) ok = EVP_DecryptUpdate(ctx, out.data(), &n, sealed.data(), Len(text)) == 1;
  // Must come before the final call, which does the comparison.
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
  // GCM has no bytes left to write at the end; this only gives the call a valid place to point at.
  uint8_t final_block[16];
  if (ok) ok = EVP_DecryptFinal_ex(ctx, final_block, &n) == 1;
  // When opening in place this also wipes the ciphertext, so a failed message cannot be tried
  // again from the same buffer.
  if (!ok && !out.empty()) models::WipeBytes(out.data(), out.size());
  return ok;
}

}  // namespace hollvane::adapters::primitives
