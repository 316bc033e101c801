/*
 * Turns X25519 keys and an optional pre-shared key into matching encryption contexts for a sender
 * and a receiver. Each setup collects its Diffie-Hellman results and a KEM context of public keys,
 * condenses them with ExtractAndExpand, and hands the shared secret to KeySchedule, which derives
 * the key, base nonce and exporter secret. Both sides must feed equal bytes in equal order at each
 * step; otherwise their keys differ and only Open notices. Sealing and opening then advance a
 * counter that sets the nonce, so messages are opened in the order they were sealed.
 */
#include "core/data/adapters/primitives/hpke.h"

#include "core/data/adapters/primitives/fatal.h"
#include "core/data/adapters/primitives/hkdf.h"

namespace hollvane::adapters::primitives {

const Error ErrHpkeSetup = errors::New("hpke: setup failed");

namespace {

using models::Bytes;
using models::SecretBytes;

constexpr uint16_t kKemX25519 = 0x0020;
constexpr uint16_t kKdfHkdfSha256 = 0x0001;
constexpr size_t kNh = 32;  // HKDF-SHA256 output
constexpr size_t kNn = AesGcm::kNonceSize;

void Append(Bytes& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
void Append(Bytes& out, std::string_view text) { Append(out, models::TextBytes(text)); }
// High byte first: 0x0020 becomes 00 20. The suite ids and the length prefix rely on this order.
void AppendU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

Bytes KemSuite() {
  Bytes id = models::BytesOf("KEM");
  AppendU16(id, kKemX25519);
  return id;
}

// Ten bytes, ending in 00 20 00 01 00 02 for AES-256-GCM. KEM steps use KemSuite instead, so equal
// labels in the two stages cannot give equal output.
Bytes HpkeSuite(HpkeAead aead) {
  Bytes id = models::BytesOf("HPKE");
  AppendU16(id, kKemX25519);
  AppendU16(id, kKdfHkdfSha256);
  AppendU16(id, static_cast<uint16_t>(aead));
  return id;
}

size_t KeySize(HpkeAead aead) { return aead == HpkeAead::kAes128Gcm ? 16 : 32; }

// The labelled input is secret whenever `ikm` is, so it is wiped.
SecretBytes LabeledExtract(std::span<const uint8_t> suite, std::span<const uint8_t> salt, std::string_view label,
                           std::span<const uint8_t> ikm) {
  Bytes labeled;
  Append(labeled, "HPKE-v1");
  Append(labeled, suite);
  Append(labeled, label);
  Append(labeled, ikm);
  SecretBytes prk = HkdfExtract(HashKind::kSha256, salt, labeled);
  models::WipeBuffer(labeled);
  return prk;
}

SecretBytes LabeledExpand(std::span<const uint8_t> suite, std::span<const uint8_t> prk, std::string_view label,
                          std::span<const uint8_t> info, size_t length) {
  Bytes labeled;
  // The length is part of the hashed input, so a 16-byte and a 32-byte output under one label are
  // unrelated, not prefixes of each other.
  AppendU16(labeled, static_cast<uint16_t>(length));
  Append(labeled, "HPKE-v1");
  Append(labeled, suite);
  Append(labeled, label);
  Append(labeled, info);
  return HkdfExpand(HashKind::kSha256, prk, labeled, length);
}

// ExtractAndExpand of the KEM: the shared secret of the concatenated
// Diffie-Hellman results and the KEM context.
SecretBytes ExtractAndExpand(std::span<const uint8_t> dh, std::span<const uint8_t> kem_context) {
  const Bytes suite = KemSuite();
  const SecretBytes eae_prk = LabeledExtract(suite, {}, "eae_prk", dh);
  return LabeledExpand(suite, eae_prk.span(), "shared_secret", kem_context, kNh);
}

bool UsesPsk(HpkeMode mode) { return mode == HpkeMode::kPsk || mode == HpkeMode::kAuthPsk; }
bool UsesSender(HpkeMode mode) { return mode == HpkeMode::kAuth || mode == HpkeMode::kAuthPsk; }

Result<HpkeContext> KeySchedule(const HpkeParams& p, const SecretBytes& shared_secret) {
  // VerifyPSKInputs: both or neither, and exactly in the modes that take one.
  const bool got_psk = !p.Psk.empty();
  // In base mode a given psk and id pass the first test but fail the second (true against false);
  // in a psk mode with neither, the second fails the other way round.
  if (got_psk != !p.PskId.empty() || got_psk != UsesPsk(p.Mode)) return ErrHpkeSetup;

  const Bytes suite = HpkeSuite(p.Aead);
  const SecretBytes psk_id_hash = LabeledExtract(suite, {}, "psk_id_hash", p.PskId);
  const SecretBytes info_hash = LabeledExtract(suite, {}, "info_hash", p.Info);
  // One mode byte and two 32-byte hashes, 65 bytes in all. Sides that disagree on mode, info or
  // psk id therefore derive different keys.
  Bytes context{static_cast<uint8_t>(p.Mode)};
  Append(context, psk_id_hash.span());
  Append(context, info_hash.span());

  // The shared secret goes in as the salt and the psk as the keying material, which is empty in
  // the modes without one.
  const SecretBytes secret = LabeledExtract(suite, shared_secret.span(), "secret", p.Psk);
  return HpkeContext(p.Aead, LabeledExpand(suite, secret.span(), "key", context, KeySize(p.Aead)),
                     LabeledExpand(suite, secret.span(), "base_nonce", context, kNn),
                     LabeledExpand(suite, secret.span(), "exp", context, kNh));
}

// Appends DH(private, public) to `dh`; false for the all-zero result.
bool AppendDh(Bytes& dh, const models::Key& private_key, std::span<const uint8_t, 32> public_key) {
  std::optional<models::Key> shared = X25519(private_key.bytes(), public_key);
  if (!shared) return false;
  Append(dh, shared->bytes());
  return true;
}

X25519PublicKey PublicOf(const models::Key& private_key) {
  std::optional<X25519PublicKey> pk = X25519Public(private_key.bytes());
  if (!pk) Fatal("hpke: an X25519 private key is any 32 bytes");
  return *pk;
}

}  // namespace

// Deterministic: the same keying material gives the same pair.
HpkeKeyPair HpkeDeriveKeyPair(std::span<const uint8_t> ikm) {
  const Bytes suite = KemSuite();
  const SecretBytes dkp_prk = LabeledExtract(suite, {}, "dkp_prk", ikm);
  const SecretBytes sk = LabeledExpand(suite, dkp_prk.span(), "sk", {}, models::Key::kSize);
  HpkeKeyPair pair;
  pair.Private = models::Key(std::span<const uint8_t, 32>(sk.data(), 32));
  pair.Public = PublicOf(pair.Private);
  return pair;
}

// aead_ reads key_, not the moved-from parameter. This works because the class declares key_
// before aead_, and members are initialised in declaration order.
HpkeContext::HpkeContext(HpkeAead aead, SecretBytes key, SecretBytes base_nonce, SecretBytes exporter_secret)
    : aead_id_(aead),
      key_(std::move(key)),
      base_nonce_(std::move(base_nonce)),
      exporter_secret_(std::move(exporter_secret)),
      aead_(key_.span()) {}

std::array<uint8_t, kNn> HpkeContext::NextNonce() const {
  std::array<uint8_t, kNn> nonce{};
  for (size_t i = 0; i < kNn; ++i) nonce[i] = base_nonce_.data()[i];
  // XORs the counter, big-endian, into the last eight bytes. For seq_ = 256 only i = 1 changes
  // anything: the byte before the last is XORed with 1.
  for (size_t i = 0; i < 8; ++i) nonce[kNn - 1 - i] ^= static_cast<uint8_t>(seq_ >> (8 * i));
  return nonce;
}

Bytes HpkeContext::Seal(std::span<const uint8_t> aad, std::span<const uint8_t> plaintext) {
  // Stopping here keeps seq_ from wrapping to 0, which would repeat nonces under the same key.
  if (seq_ == UINT64_MAX) Fatal("hpke: message limit reached");
  Bytes out(plaintext.size() + AesGcm::kTagSize);
  aead_.Seal(NextNonce(), aad, plaintext, out);
  ++seq_;
  return out;
}

std::optional<SecretBytes> HpkeContext::Open(std::span<const uint8_t> aad, std::span<const uint8_t> sealed) {
  // The size test must precede the subtraction below, which would wrap for short input. Exactly
  // kTagSize bytes is allowed and stands for an empty plaintext.
  if (sealed.size() < AesGcm::kTagSize || seq_ == UINT64_MAX) return std::nullopt;
  Bytes out(sealed.size() - AesGcm::kTagSize);
  if (!aead_.Open(NextNonce(), aad, sealed, out)) return std::nullopt;
  ++seq_;
  return SecretBytes(std::move(out));
}

// Independent of seq_, so it gives the same bytes before, between and after messages.
SecretBytes HpkeContext::Export(std::span<const uint8_t> exporter_context, size_t length) const {
  return LabeledExpand(HpkeSuite(aead_id_), exporter_secret_.span(), "sec", exporter_context, length);
}

// Everything derived here is fixed by the arguments: reusing an ephemeral pair with the same
// recipient, sender and params repeats the key and nonces. Its public half is used as given, so it
// must belong to the private half.
Result<HpkeSender> HpkeSetupSender(const HpkeParams& params, std::span<const uint8_t, 32> recipient_public,
                                   const HpkeKeyPair& ephemeral, const models::Key* sender) {
  if (UsesSender(params.Mode) && sender == nullptr) return ErrHpkeSetup;
  Bytes dh;
  Bytes kem_context;
  Append(kem_context, ephemeral.Public);
  Append(kem_context, recipient_public);
  bool ok = AppendDh(dh, ephemeral.Private, recipient_public);
  if (ok && UsesSender(params.Mode)) {
    ok = AppendDh(dh, *sender, recipient_public);
    Append(kem_context, PublicOf(*sender));
  }
  // When the second exchange fails, dh already holds the first result, hence the wipe on this path
  // too.
  if (!ok) {
    models::WipeBuffer(dh);
    return ErrHpkeSetup;
  }
  const SecretBytes shared = ExtractAndExpand(dh, kem_context);
  models::WipeBuffer(dh);
  HV_ASSIGN_OR_RETURN(HpkeContext context, KeySchedule(params, shared));
  return HpkeSender{ephemeral.Public, std::move(context)};
}

Result<HpkeContext> HpkeSetupReceiver(const HpkeParams& params, std::span<const uint8_t, kHpkeEncSize> enc,
                                      const models::Key& recipient, const X25519PublicKey* sender_public) {
  if (UsesSender(params.Mode) && sender_public == nullptr) return ErrHpkeSetup;
  Bytes dh;
  Bytes kem_context;
  Append(kem_context, enc);
  Append(kem_context, PublicOf(recipient));
  // Mirrors the sender's order: the ephemeral exchange first, then the static one. Swapping them
  // on one side alone would change the shared secret.
  bool ok = AppendDh(dh, recipient, enc);
  if (ok && UsesSender(params.Mode)) {
    ok = AppendDh(dh, recipient, *sender_public);
    Append(kem_context, *sender_public);
  }
  if (!ok) {
    models::WipeBuffer(dh);
    return ErrHpkeSetup;
  }
  const SecretBytes shared = ExtractAndExpand(dh, kem_context);
  models::WipeBuffer(dh);
  return KeySchedule(params, shared);
}

}  // namespace hollvane::adapters::primitives
