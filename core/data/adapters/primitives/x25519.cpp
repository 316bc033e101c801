/*
 * Derives X25519 public keys and shared secrets from raw 32-byte keys with OpenSSL's EVP calls,
 * giving an empty optional when a step fails.
 */
#include "core/data/adapters/primitives/x25519.h"

#include <openssl/evp.h>

#include "core/data/adapters/primitives/openssl_key.h"

#include "core/data/models/bytes.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::primitives {
namespace {

// Gives a null Pkey when OpenSSL refuses the bytes, so both callers test it before use.
Pkey PrivateKey(std::span<const uint8_t, 32> bytes) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes.data(), bytes.size()));
}

}  // namespace

std::optional<X25519PublicKey> X25519Public(std::span<const uint8_t, 32> private_key) {
  Pkey key = PrivateKey(private_key);
  if (!key) return std::nullopt;
  X25519PublicKey out{};
  // Capacity on the way in, bytes written on the way out; anything but 32 afterwards counts as
  // failure.
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) return std::nullopt;
  return out;
}

std::optional<models::Key> X25519(std::span<const uint8_t, 32> private_key,
                                  std::span<const uint8_t, 32> peer_public) {
  Pkey key = PrivateKey(private_key);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  if (!key || !peer) return std::nullopt;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  models::Key shared;
  size_t len = models::Key::kSize;
  // The && chain keeps the order OpenSSL needs (init, peer, derive) and stops at the first
  // failure, a null ctx included. It doesn't return early, so ctx is freed on every path.
  const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer.get()) == 1 &&
                  EVP_PKEY_derive(ctx, shared.mutable_bytes().data(), &len) == 1 && len == models::Key::kSize;
  EVP_PKEY_CTX_free(ctx);
  // OpenSSL refuses the all-zero result itself; the check stays for clarity
  // about what the callers rely on.
  if (!ok || shared.IsZero()) return std::nullopt;
  return shared;
}

}  // namespace hollvane::adapters::primitives
