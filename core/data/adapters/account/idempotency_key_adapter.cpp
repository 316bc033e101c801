/*
 * Draws 16 bytes from the injected source, or from OpenSSL when there is none, and encodes them as
 * the key text. A failed draw aborts before anything is encoded.
 */
#include "core/data/adapters/account/idempotency_key_adapter.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace hollvane::adapters {

std::string Base64URL(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to the exact unpadded length: 16 bytes give (64 + 2) / 3 = 22.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  const size_t rest = bytes.size() - i;
  // One leftover byte fills two characters, the second padded with four zero bits: "f" (0x66)
  // splits into 25 and 32, giving "Zg".
  if (rest == 1) {
    const uint32_t v = uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string IdempotencyKeyAdapter::New() {
  std::array<std::uint8_t, 16> bytes{};
  const bool ok = random_ ? random_(bytes) : RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
  if (!ok) {
    std::fputs("fatal: idempotency key: random source failed\n", stderr);
    std::abort();
  }
  return Base64URL(bytes);
}

}  // namespace hollvane::adapters
