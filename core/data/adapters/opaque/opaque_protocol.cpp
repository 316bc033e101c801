/*
 * Computes the client's half of OPAQUE on plain byte strings: the registration record, the first
 * login message KE1, and KE3 from the server's KE2. Both finishing functions unblind the OPRF
 * output, stretch it, extract a randomised password and expand the envelope's keys from that. The
 * login also unmasks the server's key and the envelope, checks the envelope's tag, and then runs
 * three Diffie-Hellman products and the transcript MACs. ClientStart has to fill the login state
 * that ClientFinish reads. Blinds, nonces, seeds and the stretch come from the caller, so the
 * functions keep no state of their own.
 */
#include "core/data/adapters/opaque/opaque_protocol.h"

#include <string_view>

#include "core/data/adapters/primitives/compare.h"
#include "core/data/adapters/primitives/hkdf.h"
#include "core/data/adapters/primitives/hmac.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::adapters::opaque {
namespace {

using models::Bytes;
using models::SecretBytes;

// `part` must not point into `out`, since a vector cannot insert a range of itself.
void Append(Bytes& out, std::span<const uint8_t> part) { out.insert(out.end(), part.begin(), part.end()); }
void Append(Bytes& out, std::string_view text) { Append(out, models::TextBytes(text)); }
// Two bytes, high byte first: a 16-byte context gives 00 10. Higher bits are dropped, so `n` must
// not exceed 65535.
void AppendLength2(Bytes& out, size_t n) {
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
}

Bytes Joined(std::span<const uint8_t> a, std::string_view label) {
  Bytes out(a.begin(), a.end());
  Append(out, label);
  return out;
}

// Derive-Secret: Expand-Label(secret, label, transcript hash, 64).
SecretBytes DeriveSecret(std::span<const uint8_t> secret, std::string_view label, std::span<const uint8_t> context) {
  // For "HandshakeSecret" the info is 00 40 (64 bytes wanted), 16 hex (the 22 characters of
  // "OPAQUE-HandshakeSecret"), the label, 40 hex and the 64-byte transcript hash. With an empty
  // context it ends in a zero length byte.
  const std::string full = "OPAQUE-" + std::string(label);
  Bytes info;
  AppendLength2(info, kHashSize);
  info.push_back(static_cast<uint8_t>(full.size()));
  Append(info, full);
  info.push_back(static_cast<uint8_t>(context.size()));
  Append(info, context);
  return Expand(secret, info, kHashSize);
}

// For faults visible in KE2 itself, whatever the password; failures that depend on the password
// give ErrOpaqueCredentialsInvalid instead.
Error KE2Malformed() { return errors::Make(consts::OpaqueFormatError{"ke2"}); }

template <size_t N>
std::span<const uint8_t, N> Fixed(std::span<const uint8_t> s) {
  // Does not check the length: `s` must hold at least N bytes.
  return std::span<const uint8_t, N>(s.data(), N);
}

// The randomised password: Extract("", y | Stretch(y)).
Result<SecretBytes> RandomizedPassword(std::span<const uint8_t> oprf_output, const KeyStretch& stretch) {
  // A failed stretch returns its own error unchanged, so the caller can tell it from a wrong
  // password.
  HV_ASSIGN_OR_RETURN(SecretBytes stretched, stretch(oprf_output));
  Bytes ikm(oprf_output.begin(), oprf_output.end());
  Append(ikm, stretched.span());
  SecretBytes prk = primitives::HkdfExtract(primitives::HashKind::kSha512, {}, ikm);
  // The buffer holds both the OPRF output and its stretched form, and is not needed after the
  // extract.
  models::WipeBuffer(ikm);
  return prk;
}

// Passed around by unique_ptr, so handing it on does not copy the private scalar, which the
// destructor wipes.
struct EnvelopeKeys {
  SecretBytes auth_key;
  SecretBytes export_key;
  RistrettoScalar client_private{};
  RistrettoElement client_public{};
  ~EnvelopeKeys() { models::WipeBytes(client_private.data(), client_private.size()); }
};

// Gives the same keys for the same randomised password and nonce. The client's private key is
// therefore stored nowhere: a sign-in derives it again from the password and the nonce in the
// envelope.
Result<std::unique_ptr<EnvelopeKeys>> EnvelopeKeysFor(const SecretBytes& randomized_password,
                                                      std::span<const uint8_t> envelope_nonce) {
  auto keys = std::make_unique<EnvelopeKeys>();
  keys->auth_key = Expand(randomized_password.span(), Joined(envelope_nonce, "AuthKey"), kHashSize);
  keys->export_key = Expand(randomized_password.span(), Joined(envelope_nonce, "ExportKey"), kHashSize);
  SecretBytes seed = Expand(randomized_password.span(), Joined(envelope_nonce, "PrivateKey"), kSeedSize);
  HV_ASSIGN_OR_RETURN(auto pair, DeriveDiffieHellmanKeyPair(seed.span()));
  keys->client_private = pair.first;
  keys->client_public = pair.second;
  // The struct has its own copy by now; this wipes the one left in the pair.
  models::WipeBytes(pair.first.data(), pair.first.size());
  return keys;
}

// Covers the nonce, the server's public key, the client's public key or identity and the server
// identity. A sign-in with another value for any of them computes another tag and is refused.
primitives::Sha512Digest EnvelopeTag(const EnvelopeKeys& keys, std::span<const uint8_t> envelope_nonce,
                                     std::span<const uint8_t> server_public_key, Identities ids) {
  Bytes message(envelope_nonce.begin(), envelope_nonce.end());
  Append(message, CleartextCredentials(server_public_key, keys.client_public, ids));
  return primitives::HmacSha512(keys.auth_key.span(), message);
}

}  // namespace

// A stretch that does nothing: the randomised password is then extracted from the OPRF output
// written twice.
Result<SecretBytes> IdentityStretch(std::span<const uint8_t> oprf_output) { return SecretBytes(oprf_output); }

// HKDF with SHA-512 yields at most 255 * 64 = 16320 bytes; the longest request here is the
// 128-byte response pad.
SecretBytes Expand(std::span<const uint8_t> prk, std::span<const uint8_t> info, size_t length) {
  return primitives::HkdfExpand(primitives::HashKind::kSha512, prk, info, length);
}

// The same seed gives the same pair. Serves both the client's long-term key, from the envelope's
// seed, and its key share for one login.
Result<std::pair<RistrettoScalar, RistrettoElement>> DeriveDiffieHellmanKeyPair(std::span<const uint8_t> seed) {
  return OprfDeriveKeyPair(seed, models::TextBytes("OPAQUE-DeriveDiffieHellmanKeyPair"));
}

Bytes CleartextCredentials(std::span<const uint8_t> server_public_key, std::span<const uint8_t> client_public_key,
                           Identities ids) {
  // An empty identity stands for that side's public key. ClientFinish applies the same rule to the
  // transcript, and the two must stay alike.
  const auto server = ids.server.empty() ? server_public_key : ids.server;
  const auto client = ids.client.empty() ? client_public_key : ids.client;
  Bytes out(server_public_key.begin(), server_public_key.end());
  // The length prefixes keep the split between the identities unambiguous: "ab", "c" gives 00 02
  // ab 00 01 c, while "a", "bc" gives 00 01 a 00 02 bc. The key before them has a fixed size and
  // needs no prefix.
  AppendLength2(out, server.size());
  Append(out, server);
  AppendLength2(out, client.size());
  Append(out, client);
  return out;
}

// The transcript that both sides must build byte for byte. KE1 and KE2 have fixed sizes and go in
// without a length. Identities are taken as given, so the caller has to replace empty ones first.
Bytes Preamble(std::span<const uint8_t> client_identity, std::span<const uint8_t> ke1,
               std::span<const uint8_t> server_identity, std::span<const uint8_t> ke2_without_mac,
               std::span<const uint8_t> context) {
  Bytes out = models::BytesOf("OPAQUEv1-");
  AppendLength2(out, context.size());
  Append(out, context);
  AppendLength2(out, client_identity.size());
  Append(out, client_identity);
  Append(out, ke1);
  AppendLength2(out, server_identity.size());
  Append(out, server_identity);
  Append(out, ke2_without_mac);
  return out;
}

SessionKeys DeriveKeys(std::span<const uint8_t> ikm, std::span<const uint8_t> preamble) {
  const SecretBytes prk = primitives::HkdfExtract(primitives::HashKind::kSha512, {}, ikm);
  const primitives::Sha512Digest transcript = primitives::Sha512(preamble);
  SessionKeys keys;
  keys.handshake_secret = DeriveSecret(prk.span(), "HandshakeSecret", transcript);
  keys.session_key = DeriveSecret(prk.span(), "SessionKey", transcript);
  // Both MAC keys come from the handshake secret, not from `prk`, so it must be derived first.
  // Their context is empty because the transcript is already part of that secret.
  keys.server_mac_key = DeriveSecret(keys.handshake_secret.span(), "ServerMAC", {});
  keys.client_mac_key = DeriveSecret(keys.handshake_secret.span(), "ClientMAC", {});
  return keys;
}

Result<RistrettoElement> DiffieHellman(std::span<const uint8_t, 32> scalar, std::span<const uint8_t> element) {
  // Comes before Fixed<32>, which would read 32 bytes without checking.
  if (!ValidPeerElement(element)) return errors::New("opaque: invalid element");
  std::optional<RistrettoElement> out = primitives::RistrettoScalarMult(scalar, Fixed<32>(element));
  if (!out) return errors::New("opaque: invalid element");
  return *out;
}

Result<RegistrationFinish> FinalizeRegistrationRequest(std::span<const uint8_t> password,
                                                       std::span<const uint8_t, 32> blind,
                                                       std::span<const uint8_t> response, Identities ids,
                                                       const KeyStretch& stretch,
                                                       std::span<const uint8_t, kNonceSize> envelope_nonce) {
  // The size is tested first, so the views that follow cannot run past a short response.
  if (response.size() != kRegistrationResponseSize || !ValidPeerElement(response.first(kElementSize)) ||
      !ValidPeerElement(response.subspan(kElementSize))) {
    return errors::Make(consts::OpaqueFormatError{"registration_response"});
  }
  const auto evaluated = response.first(kElementSize);
  const auto server_public_key = response.subspan(kElementSize);
  HV_ASSIGN_OR_RETURN(primitives::Sha512Digest y, OprfFinalize(password, blind, evaluated));
  Result<SecretBytes> rp = RandomizedPassword(y, stretch);
  // Wiped before the result is checked, so that a failed stretch does not leave it behind either.
  models::WipeBytes(y.data(), y.size());
  if (!rp.ok()) return rp.error();
  const SecretBytes masking_key = Expand(rp->span(), models::TextBytes("MaskingKey"), kHashSize);
  HV_ASSIGN_OR_RETURN(std::unique_ptr<EnvelopeKeys> keys, EnvelopeKeysFor(*rp, envelope_nonce));
  const primitives::Sha512Digest tag = EnvelopeTag(*keys, envelope_nonce, server_public_key, ids);

  RegistrationFinish out;
  // The order is fixed, as the server reads the record by position: 32 + 64 + 32 + 64 = 192 bytes.
  Append(out.record, keys->client_public);
  Append(out.record, masking_key.span());
  Append(out.record, envelope_nonce);
  Append(out.record, tag);
  out.export_key = std::move(keys->export_key);
  return out;
}

// Ends the state's use: without the blind and the key share's secret no KE2 can be finished.
// ClientStart sets all three fields anew.
void ClientLoginState::Wipe() {
  models::WipeBytes(blind.data(), blind.size());
  models::WipeBytes(client_secret.data(), client_secret.size());
  models::WipeBuffer(ke1);
}

Result<Bytes> ClientStart(ClientLoginState& state, std::span<const uint8_t> password,
                          std::span<const uint8_t, 32> blind, std::span<const uint8_t, kNonceSize> client_nonce,
                          std::span<const uint8_t, kSeedSize> client_keyshare_seed) {
  // Both steps that can fail come before the first write to `state`, so an error leaves it as it
  // was.
  HV_ASSIGN_OR_RETURN(RistrettoElement blinded, OprfBlind(password, blind));
  HV_ASSIGN_OR_RETURN(auto share, DeriveDiffieHellmanKeyPair(client_keyshare_seed));
  std::copy(blind.begin(), blind.end(), state.blind.begin());
  state.client_secret = share.first;
  models::WipeBytes(share.first.data(), share.first.size());
  state.ke1.clear();
  Append(state.ke1, blinded);
  Append(state.ke1, client_nonce);
  Append(state.ke1, share.second);
  // Returns a copy to send; the state keeps its own, because the transcript needs the exact KE1.
  return state.ke1;
}

// Leaves `state` as it is, so wiping it afterwards is up to the caller.
Result<LoginFinish> ClientFinish(const ClientLoginState& state, std::span<const uint8_t> password, Identities ids,
                                 std::span<const uint8_t> context, std::span<const uint8_t> ke2,
                                 const KeyStretch& stretch) {
  // Makes the fixed offsets below valid. In the 320 bytes the evaluation is at 0, the masking
  // nonce at 32, the masked part at 64, the server's nonce at 192, its key share at 224 and its
  // MAC at 256.
  if (ke2.size() != kKE2Size) return KE2Malformed();
  const auto evaluated = ke2.subspan(0, kElementSize);
  const auto masking_nonce = ke2.subspan(kElementSize, kNonceSize);
  const auto masked = ke2.subspan(kElementSize + kNonceSize, kElementSize + kEnvelopeSize);
  const auto server_keyshare = ke2.subspan(kCredentialResponseSize + kNonceSize, kElementSize);
  const auto server_mac = ke2.subspan(kKE2Size - kHashSize);
  // These two elements travel unmasked and can be refused before the costly stretch. The server's
  // public key is masked and has to wait.
  if (!ValidPeerElement(evaluated) || !ValidPeerElement(server_keyshare)) return KE2Malformed();

  HV_ASSIGN_OR_RETURN(primitives::Sha512Digest y, OprfFinalize(password, state.blind, evaluated));
  Result<SecretBytes> rp = RandomizedPassword(y, stretch);
  models::WipeBytes(y.data(), y.size());
  if (!rp.ok()) return rp.error();

  // Unmask the server's public key and the envelope.
  const SecretBytes masking_key = Expand(rp->span(), models::TextBytes("MaskingKey"), kHashSize);
  // 32 bytes for the server's key and 96 for the envelope. The nonce from KE2 changes the pad from
  // one response to the next.
  const SecretBytes pad =
      Expand(masking_key.span(), Joined(masking_nonce, "CredentialResponsePad"), kElementSize + kEnvelopeSize);
  Bytes unmasked(masked.size());
  for (size_t i = 0; i < masked.size(); ++i) unmasked[i] = masked[i] ^ pad.data()[i];
  // Both views point into `unmasked`, which must not be resized or wiped while they are in use.
  const std::span<const uint8_t> server_public_key(unmasked.data(), kElementSize);
  const std::span<const uint8_t> envelope(unmasked.data() + kElementSize, kEnvelopeSize);
  // A wrong password unmasks to arbitrary bytes, which often are no valid element. The error is
  // the same as for a bad tag, so the two cases look alike.
  if (!ValidPeerElement(server_public_key)) return consts::ErrOpaqueCredentialsInvalid;

  const auto envelope_nonce = envelope.first(kNonceSize);
  HV_ASSIGN_OR_RETURN(std::unique_ptr<EnvelopeKeys> keys, EnvelopeKeysFor(*rp, envelope_nonce));
  const primitives::Sha512Digest expected_tag = EnvelopeTag(*keys, envelope_nonce, server_public_key, ids);
  if (!primitives::ConstantTimeEqual(expected_tag, envelope.subspan(kNonceSize))) {
    return consts::ErrOpaqueCredentialsInvalid;
  }

  Bytes ikm;
  using Pair = std::pair<const RistrettoScalar*, std::span<const uint8_t>>;
  // Key share with key share, key share with the server's long-term key, long-term key with the
  // server's key share. The server concatenates the products in this order; another order gives
  // other session keys.
  for (auto [scalar, element] : {Pair{&state.client_secret, server_keyshare}, Pair{&state.client_secret, server_public_key},
                                 Pair{&keys->client_private, server_keyshare}}) {
    Result<RistrettoElement> dh = DiffieHellman(*scalar, element);
    if (!dh.ok()) {
      models::WipeBuffer(ikm);
      return consts::ErrOpaqueCredentialsInvalid;
    }
    Append(ikm, *dh);
  }
  const auto client_identity = ids.client.empty() ? std::span<const uint8_t>(keys->client_public) : ids.client;
  const auto server_identity = ids.server.empty() ? server_public_key : ids.server;
  Bytes preamble =
      Preamble(client_identity, state.ke1, server_identity, ke2.first(kKE2Size - kHashSize), context);
  SessionKeys session = DeriveKeys(ikm, preamble);
  models::WipeBuffer(ikm);
  // The MAC is taken over the hash of the transcript up to, but not including, the server's MAC.
  const primitives::Sha512Digest expected_mac =
      primitives::HmacSha512(session.server_mac_key.span(), primitives::Sha512(preamble));
  if (!primitives::ConstantTimeEqual(expected_mac, server_mac)) return consts::ErrOpaqueCredentialsInvalid;
  // Must follow the server MAC's computation, because the client's MAC covers the transcript with
  // that MAC added. The two values are equal at this point, so either could be appended.
  Append(preamble, expected_mac);
  const primitives::Sha512Digest client_mac =
      primitives::HmacSha512(session.client_mac_key.span(), primitives::Sha512(preamble));

  LoginFinish out;
  // KE3 is the 64-byte client MAC and nothing else.
  Append(out.ke3, client_mac);
  out.session_key = std::move(session.session_key);
  out.export_key = std::move(keys->export_key);
  return out;
}

}  // namespace hollvane::adapters::opaque
