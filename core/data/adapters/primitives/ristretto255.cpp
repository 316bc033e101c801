/*
 * Wraps libsodium's ristretto255 calls in fixed-size arrays, so that buffer lengths are checked by
 * type. Operations that can fail turn a nonzero library status into an empty optional, and the
 * output buffer is then dropped. The others return their result directly.
 */
#include "core/data/adapters/primitives/ristretto255.h"

#include <sodium.h>

#include "core/data/adapters/primitives/sodium_init.h"

namespace hollvane::adapters::primitives {

bool RistrettoIsValid(std::span<const uint8_t, 32> encoding) {
  EnsureSodium();
  return crypto_core_ristretto255_is_valid_point(encoding.data()) == 1;
}

// Accepts any 64 bytes, so there is no failure to report.
RistrettoElement RistrettoFromUniform(std::span<const uint8_t, 64> bytes) {
  EnsureSodium();
  RistrettoElement out{};
  crypto_core_ristretto255_from_hash(out.data(), bytes.data());
  return out;
}

std::optional<RistrettoElement> RistrettoScalarMult(std::span<const uint8_t, 32> n,
                                                    std::span<const uint8_t, 32> element) {
  EnsureSodium();
  RistrettoElement out{};
  // Fails for an identity result as well as a bad encoding, so a zero n gives an empty optional
  // and not 32 zero bytes.
  if (crypto_scalarmult_ristretto255(out.data(), n.data(), element.data()) != 0) return std::nullopt;
  return out;
}

std::optional<RistrettoElement> RistrettoScalarMultBase(std::span<const uint8_t, 32> n) {
  EnsureSodium();
  RistrettoElement out{};
  if (crypto_scalarmult_ristretto255_base(out.data(), n.data()) != 0) return std::nullopt;
  return out;
}

std::optional<RistrettoElement> RistrettoAdd(std::span<const uint8_t, 32> p, std::span<const uint8_t, 32> q) {
  EnsureSodium();
  RistrettoElement out{};
  // Fails only when p or q is not a valid encoding.
  if (crypto_core_ristretto255_add(out.data(), p.data(), q.data()) != 0) return std::nullopt;
  return out;
}

std::optional<RistrettoElement> RistrettoSub(std::span<const uint8_t, 32> p, std::span<const uint8_t, 32> q) {
  EnsureSodium();
  RistrettoElement out{};
  // Unlike the multiplications, an identity result counts as success: p minus p gives 32 zero
  // bytes.
  if (crypto_core_ristretto255_sub(out.data(), p.data(), q.data()) != 0) return std::nullopt;
  return out;
}

RistrettoScalar RistrettoScalarReduce(std::span<const uint8_t, 64> wide) {
  RistrettoScalar out{};
  crypto_core_ristretto255_scalar_reduce(out.data(), wide.data());
  return out;
}

std::optional<RistrettoScalar> RistrettoScalarInvert(std::span<const uint8_t, 32> s) {
  RistrettoScalar out{};
  // Zero has no inverse, which libsodium reports as a nonzero status.
  if (crypto_core_ristretto255_scalar_invert(out.data(), s.data()) != 0) return std::nullopt;
  return out;
}

RistrettoScalar RistrettoScalarMul(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b) {
  RistrettoScalar out{};
  crypto_core_ristretto255_scalar_mul(out.data(), a.data(), b.data());
  return out;
}

RistrettoScalar RistrettoScalarAdd(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b) {
  RistrettoScalar out{};
  crypto_core_ristretto255_scalar_add(out.data(), a.data(), b.data());
  return out;
}

}  // namespace hollvane::adapters::primitives
