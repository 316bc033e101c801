// HPKE (RFC 9180) with the KEM DHKEM(X25519, HKDF-SHA256) and the KDF
// HKDF-SHA256, in all four modes, with AES-256-GCM (what sealed documents
// use) or AES-128-GCM (the AEAD of the RFC's own examples, which exercise
// the same key schedule).
//
// Setup never draws randomness: the sender hands in its ephemeral key pair,
// which callers derive with HpkeDeriveKeyPair from fresh random bytes.
//
// Thread safety: the functions are safe from any thread; an HpkeContext
// belongs to one thread at a time (it counts its messages). Ownership: a
// context holds its keys in wiping buffers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/data/adapters/primitives/aes_gcm.h"
#include "core/data/adapters/primitives/x25519.h"
#include "core/data/models/bytes.h"
#include "core/data/models/key.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/result.h"

namespace hollvane::adapters::primitives {

enum class HpkeMode : uint8_t { kBase = 0, kPsk = 1, kAuth = 2, kAuthPsk = 3 };
enum class HpkeAead : uint16_t { kAes128Gcm = 1, kAes256Gcm = 2 };

inline constexpr size_t kHpkeEncSize = 32;
using HpkeEnc = std::array<uint8_t, kHpkeEncSize>;

// setup refused: an all-zero Diffie-Hellman result (a small-order key), or
// a pre-shared key given in a mode without one, or missing in a mode with one.
extern const Error ErrHpkeSetup;  // "hpke: setup failed"

struct HpkeKeyPair {
  models::Key Private;
  X25519PublicKey Public{};
};

// DeriveKeyPair of the KEM: the key pair of 32 or more bytes of input keying
// material.
HpkeKeyPair HpkeDeriveKeyPair(std::span<const uint8_t> ikm);

// What a setup needs besides the keys: the mode decides which of the sender
// key and the pre-shared key take part.
struct HpkeParams {
  HpkeAead Aead = HpkeAead::kAes256Gcm;
  HpkeMode Mode = HpkeMode::kBase;
  std::span<const uint8_t> Info;
  std::span<const uint8_t> Psk;    // modes 1 and 3
  std::span<const uint8_t> PskId;  // modes 1 and 3
};

class HpkeContext {
 public:
  HpkeContext(HpkeAead aead, models::SecretBytes key, models::SecretBytes base_nonce,
              models::SecretBytes exporter_secret);

  // The next message's sealed text (ciphertext and tag).
  models::Bytes Seal(std::span<const uint8_t> aad, std::span<const uint8_t> plaintext);
  // The next message's plaintext; empty when it does not authenticate (the
  // sequence number then stays where it was, as the RFC says).
  std::optional<models::SecretBytes> Open(std::span<const uint8_t> aad, std::span<const uint8_t> sealed);
  // The secret export of `length` bytes for `exporter_context`.
  models::SecretBytes Export(std::span<const uint8_t> exporter_context, size_t length) const;

  // The key schedule's outputs, for checks against published values.
  std::span<const uint8_t> key() const { return key_.span(); }
  std::span<const uint8_t> base_nonce() const { return base_nonce_.span(); }
  std::span<const uint8_t> exporter_secret() const { return exporter_secret_.span(); }

 private:
  std::array<uint8_t, AesGcm::kNonceSize> NextNonce() const;

  HpkeAead aead_id_;
  models::SecretBytes key_;
  models::SecretBytes base_nonce_;
  models::SecretBytes exporter_secret_;
  AesGcm aead_;
  uint64_t seq_ = 0;
};

struct HpkeSender {
  HpkeEnc Enc{};
  HpkeContext Context;
};

// SetupBaseS / SetupPSKS / SetupAuthS / SetupAuthPSKS, by params.Mode.
// `sender` is the sender's static private key, used in modes 2 and 3 only.
Result<HpkeSender> HpkeSetupSender(const HpkeParams& params, std::span<const uint8_t, 32> recipient_public,
                                   const HpkeKeyPair& ephemeral, const models::Key* sender);

// The receiver's twins; `sender_public` is used in modes 2 and 3 only.
Result<HpkeContext> HpkeSetupReceiver(const HpkeParams& params, std::span<const uint8_t, kHpkeEncSize> enc,
                                      const models::Key& recipient, const X25519PublicKey* sender_public);

}  // namespace hollvane::adapters::primitives
