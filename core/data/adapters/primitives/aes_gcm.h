// AES-GCM with a 12-byte nonce and a 16-byte tag (OpenSSL, AES-NI and
// CLMUL when the CPU has them).
//
// One AesGcm keeps its key schedule for many messages, so a chunked stream
// pays for the key once. Sealed text is the ciphertext followed by the tag.
//
// Thread safety: an AesGcm object belongs to one thread at a time. Ownership:
// it holds the expanded key and frees (and clears) it when destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace hollvane::adapters::primitives {

class AesGcm {
 public:
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;

  // A key of 16 (AES-128) or 32 (AES-256) bytes; other sizes are a
  // programmer's mistake and stop the process.
  explicit AesGcm(std::span<const uint8_t> key);
  ~AesGcm();
  AesGcm(AesGcm&&) noexcept;
  AesGcm& operator=(AesGcm&&) noexcept;

  // `out` is plaintext.size() + 16 bytes; it may begin at plaintext.data()
  // (sealing in place).
  void Seal(std::span<const uint8_t, kNonceSize> nonce, std::span<const uint8_t> aad,
            std::span<const uint8_t> plaintext, std::span<uint8_t> out);
  // `sealed` is at least 16 bytes; `out` is sealed.size() - 16 bytes and may
  // begin at sealed.data(). False when the tag does not verify; `out` is then
  // zeroed, so unauthenticated plaintext never leaves this call.
  [[nodiscard]] bool Open(std::span<const uint8_t, kNonceSize> nonce, std::span<const uint8_t> aad,
                          std::span<const uint8_t> sealed, std::span<uint8_t> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hollvane::adapters::primitives
