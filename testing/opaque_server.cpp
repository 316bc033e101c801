/*
 * Plays the server in OPAQUE-3DH: answers a registration request, turns a login's KE1 into KE2,
 * and checks the KE3 that follows. Registration and login rebuild the same OPRF key from the seed
 * and the credential identifier, so it is not stored. Generating KE2 fills the caller's login
 * state, which the KE3 check reads, so that order is required.
 */
#include "testing/opaque_server.h"

#include "core/data/adapters/primitives/compare.h"
#include "core/data/adapters/primitives/hmac.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/ristretto255.h"

namespace hollvane::testing {
namespace {

namespace op = adapters::opaque;
namespace prim = adapters::primitives;
using models::Bytes;

void Append(Bytes& out, std::span<const uint8_t> part) { out.insert(out.end(), part.begin(), part.end()); }

// Does not check the length: `s` must hold at least N bytes.
template <size_t N>
std::span<const uint8_t, N> Fixed(std::span<const uint8_t> s) {
  return std::span<const uint8_t, N>(s.data(), N);
}

Bytes RandomBytes(size_t n) {
  Bytes out(n);
  // A true result is an error; aborting keeps a test from running on keys that are still all zero.
  if (prim::SystemRandom()->Read(out)) std::abort();
  return out;
}

}  // namespace

OpaqueServerKeys NewOpaqueServerKeys() {
  OpaqueServerKeys keys;
  keys.oprf_seed = RandomBytes(64);
  auto pair = op::DeriveDiffieHellmanKeyPair(RandomBytes(32)).value();
  keys.private_key.assign(pair.first.begin(), pair.first.end());
  keys.public_key.assign(pair.second.begin(), pair.second.end());
  return keys;
}

Result<op::RistrettoScalar> OpaqueOprfKey(std::span<const uint8_t> oprf_seed,
                                          std::span<const uint8_t> credential_identifier) {
  Bytes info(credential_identifier.begin(), credential_identifier.end());
  // Registration and login must feed the same seed and identifier here, or the same password gives
  // the client a different OPRF output.
  Append(info, models::TextBytes("OprfKey"));
  const models::SecretBytes seed = op::Expand(oprf_seed, info, 32);
  HV_ASSIGN_OR_RETURN(auto pair, op::OprfDeriveKeyPair(seed.span(), models::TextBytes("OPAQUE-DeriveKeyPair")));
  return pair.first;
}

Result<Bytes> OpaqueRegistrationResponse(const OpaqueServerKeys& keys, std::span<const uint8_t> request,
                                         std::span<const uint8_t> credential_identifier) {
  HV_ASSIGN_OR_RETURN(op::RistrettoScalar oprf_key, OpaqueOprfKey(keys.oprf_seed, credential_identifier));
  HV_ASSIGN_OR_RETURN(op::RistrettoElement evaluated, op::OprfBlindEvaluate(oprf_key, request));
  Bytes out(evaluated.begin(), evaluated.end());
  Append(out, keys.public_key);
  return out;
}

Result<Bytes> OpaqueGenerateKE2(const OpaqueServerKeys& keys, std::span<const uint8_t> record,
                                std::span<const uint8_t> credential_identifier, std::span<const uint8_t> ke1,
                                Identities ids, std::span<const uint8_t> context, const OpaqueKE2Randomness& random,
                                OpaqueServerLogin& state, std::span<const uint8_t> fake_client_public_key,
                                std::span<const uint8_t> fake_masking_key) {
  if (ke1.size() != op::kKE1Size) return errors::New("opaque server: KE1 size");
  Bytes fake;
  if (record.empty()) {
    Append(fake, fake_client_public_key);
    Append(fake, fake_masking_key);
    // 32 bytes of public key and 64 of masking key leave 96 zero bytes for the envelope, 192 in
    // all. From here on a fake record takes the same path as a stored one.
    fake.resize(op::kRecordSize, 0);
    record = fake;
  }
  if (record.size() != op::kRecordSize) return errors::New("opaque server: record size");
  const auto client_public_key = record.first(op::kElementSize);
  const auto masking_key = record.subspan(op::kElementSize, op::kHashSize);
  const auto envelope = record.subspan(op::kElementSize + op::kHashSize);

  // Credential response.
  HV_ASSIGN_OR_RETURN(op::RistrettoScalar oprf_key, OpaqueOprfKey(keys.oprf_seed, credential_identifier));
  HV_ASSIGN_OR_RETURN(op::RistrettoElement evaluated, op::OprfBlindEvaluate(oprf_key, ke1.first(op::kElementSize)));
  Bytes pad_info(random.masking_nonce.begin(), random.masking_nonce.end());
  Append(pad_info, models::TextBytes("CredentialResponsePad"));
  // The pad is 32 + 96 = 128 bytes, one for each byte of server public key and envelope in
  // `plain`. The masking nonce is sent unmasked in KE2 so that the client can rebuild the pad.
  const models::SecretBytes pad = op::Expand(masking_key, pad_info, op::kElementSize + op::kEnvelopeSize);
  Bytes plain(keys.public_key.begin(), keys.public_key.end());
  Append(plain, envelope);
  Bytes ke2(evaluated.begin(), evaluated.end());
  Append(ke2, random.masking_nonce);
  for (size_t i = 0; i < plain.size(); ++i) ke2.push_back(plain[i] ^ pad.data()[i]);

  // Key exchange.
  HV_ASSIGN_OR_RETURN(auto share, op::DeriveDiffieHellmanKeyPair(random.server_keyshare_seed));
  Append(ke2, random.server_nonce);
  Append(ke2, share.second);
  // KE1 is blinded element, client nonce, client keyshare: skipping 32 + 32 bytes leaves the last
  // 32, as the size check above ensures.
  const auto client_keyshare = ke1.subspan(op::kElementSize + op::kNonceSize);
  Bytes ikm;
  HV_ASSIGN_OR_RETURN(op::RistrettoElement dh1, op::DiffieHellman(share.first, client_keyshare));
  HV_ASSIGN_OR_RETURN(op::RistrettoElement dh2, op::DiffieHellman(Fixed<32>(keys.private_key), client_keyshare));
  HV_ASSIGN_OR_RETURN(op::RistrettoElement dh3, op::DiffieHellman(share.first, client_public_key));
  // The client joins its three shared secrets in this same order; any other order would derive
  // different keys.
  Append(ikm, dh1);
  Append(ikm, dh2);
  Append(ikm, dh3);
  const auto client_identity = ids.client.empty() ? client_public_key : ids.client;
  const std::span<const uint8_t> server_identity = ids.server.empty() ? std::span<const uint8_t>(keys.public_key)
                                                                      : ids.server;
  // Taken while `ke2` still lacks its MAC, which cannot cover itself: 32 + 32 + 128 + 32 + 32 =
  // 256 bytes so far, and 320 once the MAC is appended.
  Bytes preamble = op::Preamble(client_identity, ke1, server_identity, ke2, context);
  op::SessionKeys session = op::DeriveKeys(ikm, preamble);
  const prim::Sha512Digest server_mac = prim::HmacSha512(session.server_mac_key.span(), prim::Sha512(preamble));
  Append(ke2, server_mac);
  Append(preamble, server_mac);
  const prim::Sha512Digest client_mac = prim::HmacSha512(session.client_mac_key.span(), prim::Sha512(preamble));
  // Filled after the last step that can return an error, so a failed call leaves the caller's
  // `state` as it was.
  state.expected_client_mac = models::SecretBytes(client_mac);
  state.session_key = std::move(session.session_key);
  return ke2;
}

bool OpaqueServerFinish(const OpaqueServerLogin& state, std::span<const uint8_t> ke3) {
  // A state that was never filled is refused first; otherwise an empty `ke3` would equal its empty
  // MAC.
  return !state.expected_client_mac.empty() && prim::ConstantTimeEqual(state.expected_client_mac.span(), ke3);
}

}  // namespace hollvane::testing
