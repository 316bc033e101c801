/*
 * Signs and verifies with Ed25519ctx by doing the scalar and point arithmetic directly on
 * libsodium. Both directions check the context length first and make sure libsodium is set up
 * before using its group. They share HashToScalar, which binds the context into each hash, so
 * signer and verifier must feed it the same parts in the same order.
 */
#include "core/data/adapters/primitives/ed25519ctx.h"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "core/data/adapters/primitives/fatal.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/primitives/sodium_init.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::primitives {
namespace {

using Scalar = std::array<uint8_t, 32>;

// The upper bound keeps the length in the single byte that HashToScalar writes; 256 would wrap to
// 0 there.
bool ContextFits(std::span<const uint8_t> context) { return !context.empty() && context.size() <= 255; }

// SHA-512(dom2(0, context) || parts...) reduced modulo the group order.
Scalar HashToScalar(std::span<const uint8_t> context, std::initializer_list<std::span<const uint8_t>> parts) {
  Hasher h(HashKind::kSha512);
  h.Update("SigEd25519 no Ed25519 collisions");
  const uint8_t flags[2] = {0, static_cast<uint8_t>(context.size())};
  h.Update(flags).Update(context);
  for (std::span<const uint8_t> part : parts) h.Update(part);
  Sha512Digest wide{};
  h.Finish(wide);
  Scalar out{};
  crypto_core_ed25519_scalar_reduce(out.data(), wide.data());
  models::WipeBytes(wide.data(), wide.size());
  return out;
}

// S < L: reducing a canonical scalar changes nothing.
bool Canonical(std::span<const uint8_t, 32> s) {
  // The reduction takes 64 little-endian bytes, so the upper half stays zero and the value is
  // unchanged.
  std::array<uint8_t, 64> wide{};
  std::copy(s.begin(), s.end(), wide.begin());
  Scalar reduced{};
  crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
  return std::equal(reduced.begin(), reduced.end(), s.begin());
}

}  // namespace

Result<Ed25519Signature> Ed25519ctxSign(std::span<const uint8_t, 32> seed, std::span<const uint8_t> message,
                                        std::span<const uint8_t> context) {
  if (!ContextFits(context)) return errors::New("ed25519ctx: a context is 1 to 255 bytes");
  EnsureSodium();
  // The first 32 bytes become the scalar and the last 32 the nonce prefix.
  Sha512Digest h = Sha512(seed);
  // The secret scalar s (clamped) and the nonce prefix.
  h[0] &= 248;
  // With the line below, this clears bit 255 and sets bit 254: a top byte of 0xff becomes 0x7f,
  // and 0x00 becomes 0x40.
  h[31] &= 127;
  h[31] |= 64;
  std::array<uint8_t, 64> wide{};
  std::copy(h.begin(), h.begin() + 32, wide.begin());
  Scalar s{};
  crypto_core_ed25519_scalar_reduce(s.data(), wide.data());
  Ed25519PublicKey a{};
  // The scalar in h is already clamped, so the noclamp call uses it as it stands. Reducing it
  // first would give the same point, since the base point has the group's order.
  if (crypto_scalarmult_ed25519_base_noclamp(a.data(), h.data()) != 0) Fatal("ed25519ctx: key derivation failed");

  // The nonce comes from the secret prefix and the message, so no random source is needed and
  // equal inputs give equal signatures.
  const Scalar r = HashToScalar(context, {std::span<const uint8_t>(h).subspan(32), message});
  Ed25519Signature sig{};
  if (crypto_scalarmult_ed25519_base_noclamp(sig.data(), r.data()) != 0) Fatal("ed25519ctx: nonce was zero");
  const Scalar k = HashToScalar(context, {std::span<const uint8_t>(sig).first(32), a, message});
  Scalar ks{};
  crypto_core_ed25519_scalar_mul(ks.data(), k.data(), s.data());
  // S = r + k * s modulo the group order, written after R in the second half of the signature.
  crypto_core_ed25519_scalar_add(sig.data() + 32, r.data(), ks.data());

  models::WipeBytes(h.data(), h.size());
  models::WipeBytes(wide.data(), wide.size());
  models::WipeBytes(s.data(), s.size());
  models::WipeBytes(ks.data(), ks.size());
  return sig;
}

bool Ed25519ctxVerify(std::span<const uint8_t, 32> public_key, std::span<const uint8_t> message,
                      std::span<const uint8_t> context, std::span<const uint8_t, 64> signature) {
  if (!ContextFits(context)) return false;
  EnsureSodium();
  const auto r = signature.first<32>();
  const auto s = signature.last<32>();
  // S and S plus the group order would satisfy the same equation, so without the canonical check
  // one signature could be rewritten into another that passes.
  if (!Canonical(s) || crypto_core_ed25519_is_valid_point(public_key.data()) != 1 ||
      crypto_core_ed25519_is_valid_point(r.data()) != 1) {
    return false;
  }
  const Scalar k = HashToScalar(context, {r, public_key, message});
  // [S]B == R + [k]A
  std::array<uint8_t, 32> sb{}, ka{}, sum{};
  // libsodium also reports failure when the product is the identity, so S = 0 is refused here.
  if (crypto_scalarmult_ed25519_base_noclamp(sb.data(), s.data()) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), public_key.data()) != 0) return false;
  if (crypto_core_ed25519_add(sum.data(), r.data(), ka.data()) != 0) return false;
  // Each point has one canonical encoding, so equal bytes mean equal points.
  return sodium_memcmp(sum.data(), sb.data(), sum.size()) == 0;
}

}  // namespace hollvane::adapters::primitives
