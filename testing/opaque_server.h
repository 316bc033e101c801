// The server side of OPAQUE-3DH for the fake account service and the vector
// tests: registration responses, KE2 for a stored or a fake record, and the
// check of KE3. Random inputs are passed in, as on the client side.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/adapters/opaque/opaque_protocol.h"
#include "core/data/models/bytes.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/result.h"

namespace hollvane::testing {

using adapters::opaque::Identities;

struct OpaqueServerKeys {
  models::Bytes oprf_seed;        // 64 bytes
  models::Bytes private_key;      // 32-byte scalar
  models::Bytes public_key;       // 32-byte element
};

// Keys drawn from the system's random source.
OpaqueServerKeys NewOpaqueServerKeys();

// The OPRF key of one credential: DeriveKeyPair(Expand(seed, id | "OprfKey", 32),
// "OPAQUE-DeriveKeyPair").
Result<adapters::opaque::RistrettoScalar> OpaqueOprfKey(std::span<const uint8_t> oprf_seed,
                                                        std::span<const uint8_t> credential_identifier);

// evaluated element | server public key.
Result<models::Bytes> OpaqueRegistrationResponse(const OpaqueServerKeys& keys, std::span<const uint8_t> request,
                                                 std::span<const uint8_t> credential_identifier);

// What the server keeps between KE2 and KE3.
struct OpaqueServerLogin {
  models::SecretBytes expected_client_mac;
  models::SecretBytes session_key;
};

struct OpaqueKE2Randomness {
  std::span<const uint8_t> masking_nonce;         // 32
  std::span<const uint8_t> server_nonce;          // 32
  std::span<const uint8_t> server_keyshare_seed;  // 32
};

// KE2 for `record` (192 bytes), or for a fake record when `record` is empty:
// the fake's client public key and masking key are then
// `fake_client_public_key` and `fake_masking_key`, its envelope all zeros.
Result<models::Bytes> OpaqueGenerateKE2(const OpaqueServerKeys& keys, std::span<const uint8_t> record,
                                        std::span<const uint8_t> credential_identifier, std::span<const uint8_t> ke1,
                                        Identities ids, std::span<const uint8_t> context,
                                        const OpaqueKE2Randomness& random, OpaqueServerLogin& state,
                                        std::span<const uint8_t> fake_client_public_key = {},
                                        std::span<const uint8_t> fake_masking_key = {});

// Whether KE3 is the client MAC the server expects (constant time).
bool OpaqueServerFinish(const OpaqueServerLogin& state, std::span<const uint8_t> ke3);

}  // namespace hollvane::testing
