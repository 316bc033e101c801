// OPAQUE-3DH (RFC 9807) with OPRF ristretto255-SHA512, ristretto255 key
// exchange, SHA-512, HKDF-SHA-512 and HMAC-SHA-512, as plain functions whose
// random inputs (blinds, nonces, key-share seeds) are passed in, so that both
// the client adapter and the published vectors can drive them.
//
// Sizes (bytes):
//   registration request   32  blinded element
//   registration response  64  evaluated element | server public key
//   registration record   192  client public key | masking key (64) | envelope
//   envelope               96  nonce (32) | auth tag (64)
//   KE1                    96  blinded element | client nonce | client key share
//   KE2                   320  evaluated element | masking nonce | masked
//                              (server public key | envelope) | server nonce |
//                              server key share | server MAC (64)
//   KE3                    64  client MAC
//
// An empty identity stands for the party's public key, as the RFC says.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "core/data/adapters/opaque/oprf.h"
#include "core/data/models/bytes.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/result.h"

namespace hollvane::adapters::opaque {

inline constexpr size_t kNonceSize = 32;
inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kElementSize = 32;
inline constexpr size_t kHashSize = 64;
inline constexpr size_t kEnvelopeSize = kNonceSize + kHashSize;
inline constexpr size_t kRegistrationRequestSize = kElementSize;
inline constexpr size_t kRegistrationResponseSize = 2 * kElementSize;
inline constexpr size_t kRecordSize = kElementSize + kHashSize + kEnvelopeSize;
inline constexpr size_t kCredentialResponseSize = kElementSize + kNonceSize + kElementSize + kEnvelopeSize;
inline constexpr size_t kKE1Size = kElementSize + kNonceSize + kElementSize;
inline constexpr size_t kKE2Size = kCredentialResponseSize + kNonceSize + kElementSize + kHashSize;
inline constexpr size_t kKE3Size = kHashSize;

// The key-stretching function over the 64-byte OPRF output; its 64-byte
// result goes into the randomised password.
using KeyStretch = std::function<Result<models::SecretBytes>(std::span<const uint8_t> oprf_output)>;
// The stretch of the published vectors: the OPRF output itself.
Result<models::SecretBytes> IdentityStretch(std::span<const uint8_t> oprf_output);

struct Identities {
  std::span<const uint8_t> client;
  std::span<const uint8_t> server;
};

struct RegistrationFinish {
  models::Bytes record;
  models::SecretBytes export_key;
};

// Client: registration. The request is OprfBlind of the password.
// Finishing fails with OpaqueFormatError "registration_response" for a
// response that is not two valid elements, with the stretch's own error, or
// with any other failure of the derivation.
Result<RegistrationFinish> FinalizeRegistrationRequest(std::span<const uint8_t> password,
                                                       std::span<const uint8_t, 32> blind,
                                                       std::span<const uint8_t> response, Identities ids,
                                                       const KeyStretch& stretch,
                                                       std::span<const uint8_t, kNonceSize> envelope_nonce);

// Client: the secrets of one started login. Wipes itself when destroyed.
struct ClientLoginState {
  RistrettoScalar blind{};
  RistrettoScalar client_secret{};  // the key share's private scalar
  models::Bytes ke1;
  ClientLoginState() = default;
  ClientLoginState(const ClientLoginState&) = delete;
  ClientLoginState& operator=(const ClientLoginState&) = delete;
  ~ClientLoginState() { Wipe(); }
  void Wipe();
};

Result<models::Bytes> ClientStart(ClientLoginState& state, std::span<const uint8_t> password,
                                  std::span<const uint8_t, 32> blind, std::span<const uint8_t, kNonceSize> client_nonce,
                                  std::span<const uint8_t, kSeedSize> client_keyshare_seed);

struct LoginFinish {
  models::Bytes ke3;
  models::SecretBytes session_key;
  models::SecretBytes export_key;
};

// Client: checks KE2 and answers it. Errors: OpaqueFormatError "ke2" for a
// KE2 of the wrong size or with an invalid evaluated element or key share;
// the stretch's own error; ErrOpaqueCredentialsInvalid when the envelope or
// the server's MAC does not authenticate (wrong password, another server, an
// altered or replayed message).
Result<LoginFinish> ClientFinish(const ClientLoginState& state, std::span<const uint8_t> password,
                                 Identities ids, std::span<const uint8_t> context, std::span<const uint8_t> ke2,
                                 const KeyStretch& stretch);

// ---- Building blocks shared with the server side of the tests ----

// HKDF-Expand with SHA-512.
models::SecretBytes Expand(std::span<const uint8_t> prk, std::span<const uint8_t> info, size_t length);
// DeriveKeyPair(seed, "OPAQUE-DeriveDiffieHellmanKeyPair").
Result<std::pair<RistrettoScalar, RistrettoElement>> DeriveDiffieHellmanKeyPair(std::span<const uint8_t> seed);
// server public key | u16 len | server identity | u16 len | client identity,
// each identity defaulting to its party's public key.
models::Bytes CleartextCredentials(std::span<const uint8_t> server_public_key,
                                   std::span<const uint8_t> client_public_key, Identities ids);
// "OPAQUEv1-" | u16 len | context | u16 len | client identity | KE1 |
// u16 len | server identity | KE2 without its MAC.
models::Bytes Preamble(std::span<const uint8_t> client_identity, std::span<const uint8_t> ke1,
                       std::span<const uint8_t> server_identity, std::span<const uint8_t> ke2_without_mac,
                       std::span<const uint8_t> context);

struct SessionKeys {
  models::SecretBytes server_mac_key;
  models::SecretBytes client_mac_key;
  models::SecretBytes session_key;
  models::SecretBytes handshake_secret;
};
SessionKeys DeriveKeys(std::span<const uint8_t> ikm, std::span<const uint8_t> preamble);

// The element product, or an error for an invalid element or identity result.
Result<RistrettoElement> DiffieHellman(std::span<const uint8_t, 32> scalar, std::span<const uint8_t> element);

}  // namespace hollvane::adapters::opaque
