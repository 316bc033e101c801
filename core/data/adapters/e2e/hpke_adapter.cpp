/*
 * Seals and opens documents by joining an HPKE exchange to the container's in-memory stream. Seal
 * compresses the JSON, sets up HPKE with an ephemeral key pair, completes the header and encrypts
 * the body under the exported key; Open checks the header and takes the same steps backwards. Both
 * directions build their HPKE inputs through Info and StreamKey, so the two sides arrive at the
 * same stream key. Sender stops after the header. The adapter's one field is a const container
 * format, which also supplies the random bytes.
 */
#include "core/data/adapters/e2e/hpke_adapter.h"

#include <cstdio>

#include "core/data/adapters/e2e/stream.h"
#include "core/data/adapters/primitives/compare.h"
#include "core/data/adapters/primitives/fatal.h"
#include "core/data/adapters/primitives/hpke.h"

namespace hollvane::adapters::e2e {

using models::Bytes;
using models::Key;
using primitives::X25519PublicKey;

namespace {

constexpr std::string_view kSealed = "sealed document";
// The six prefix bytes, enc, the sender key and the nonce prefix: 6 + 32 + 32 + 7 = 77. A change
// to one field's size moves this total and the offsets below with it.
constexpr size_t kHeaderSize = 77;
constexpr size_t kEncAt = 6, kSenderAt = 38, kNoncePrefixAt = 70;

// Kinds below kFirstSealedKind are refused and the rest pass, 0xFF included, since a uint8_t needs
// no upper check. Kind 2 is printed as 0x02.
Error CheckKind(uint8_t kind) {
  if (kind >= kFirstSealedKind) return Error();
  char text[96];
  std::snprintf(text, sizeof(text), "e2e: kind %#04x is the format's own, sealed kinds start at %#04x", kind,
                kFirstSealedKind);
  return errors::New(text);
}

class HpkeAdapter final : public IHpkeAdapter {
 public:
  explicit HpkeAdapter(ContainerFormat format) : format_(std::move(format)) {}

  Result<Document> Open(uint8_t kind, std::span<const uint8_t> sealed, const Key& recipient,
                        std::span<const uint8_t> expected_sender, const DocumentLimits& limits) const override {
    HV_RETURN_IF_ERROR(limits.Check());
    HV_RETURN_IF_ERROR(CheckKind(kind));
    HV_ASSIGN_OR_RETURN(const ContainerParts parts,
                        format_.SplitContainer(kSealed, sealed, kind, kHeaderSize, limits.Ciphertext));
    if (expected_sender.size() != 32) return FormatErr(kSealed, "sender_pk");
    if (!primitives::ConstantTimeEqual(expected_sender, parts.Header.subspan(kSenderAt, 32))) return AuthErr(kSealed);
    X25519PublicKey sender{};
    std::copy(expected_sender.begin(), expected_sender.end(), sender.begin());

    const Bytes info = Info(kind);
    primitives::HpkeParams params;
    params.Mode = primitives::HpkeMode::kAuth;
    params.Info = info;
    // Wrong keys seldom fail here: a different recipient or enc usually just gives a different
    // shared secret, and the mismatch shows when the body is opened. Setup itself refuses points
    // such as small-order ones.
    Result<primitives::HpkeContext> hpke =
        primitives::HpkeSetupReceiver(params, parts.Header.subspan(kEncAt).first<32>(), recipient, &sender);
    if (!hpke.ok()) return FormatErr(kSealed, "shared secret");
    const Key stream_key = StreamKey(*hpke);
    HV_ASSIGN_OR_RETURN(models::SecretBytes compressed,
                        OpenInMemory(format_.format(), kSealed, stream_key, parts.Header, parts.Body));
    return ReadDocument(kSealed, compressed.span(), limits.Decompressed);
  }

  // Every 32-byte value is a usable private key, so an empty result is treated as a broken
  // primitive and stops the process.
  X25519PublicKey PublicKey(const Key& private_key) const override {
    std::optional<X25519PublicKey> pk = primitives::X25519Public(private_key.bytes());
    if (!pk) primitives::Fatal("e2e: an X25519 private key is any 32 bytes");
    return *pk;
  }

  Result<Bytes> Seal(uint8_t kind, std::span<const uint8_t> json, std::span<const uint8_t> recipient_public,
                     const Key& sender) const override {
    // The document rules run before the kind check, so "[]" with kind 0x01 is reported as a json
    // error.
    HV_ASSIGN_OR_RETURN(const Bytes compressed, CompressDocument(kSealed, json));
    HV_RETURN_IF_ERROR(CheckKind(kind));
    // This check must precede first<32>(), which requires at least 32 bytes.
    if (recipient_public.size() != 32) return FormatErr(kSealed, "recipient_pk");

    // The ephemeral key pair, derived from fresh random bytes as the KEM's
    // GenerateKeyPair does.
    std::array<uint8_t, 32> ikm{};
    format_.format().Fill(ikm);
    const primitives::HpkeKeyPair ephemeral = primitives::HpkeDeriveKeyPair(ikm);
    // The input bytes determine the ephemeral private key, so they are wiped once the pair is
    // derived.
    models::WipeBytes(ikm.data(), ikm.size());

    const Bytes info = Info(kind);
    primitives::HpkeParams params;
    params.Mode = primitives::HpkeMode::kAuth;
    params.Info = info;
    Result<primitives::HpkeSender> hpke =
        primitives::HpkeSetupSender(params, recipient_public.first<32>(), ephemeral, &sender);
    if (!hpke.ok()) return FormatErr(kSealed, "shared secret");

    Bytes header = format_.Prefix(kind);
    header.insert(header.end(), hpke->Enc.begin(), hpke->Enc.end());
    const X25519PublicKey sender_public = PublicKey(sender);
    header.insert(header.end(), sender_public.begin(), sender_public.end());
    // Growing from 70 to 77 bytes opens the seven nonce prefix bytes that Fill then writes. The
    // header must be final before SealInMemory, because the stream authenticates all of it.
    header.resize(kHeaderSize);
    format_.format().Fill(std::span(header).subspan(kNoncePrefixAt));
    return SealInMemory(format_.format(), StreamKey(hpke->Context), header, compressed);
  }

  Result<X25519PublicKey> Sender(uint8_t kind, std::span<const uint8_t> sealed) const override {
    HV_RETURN_IF_ERROR(CheckKind(kind));
    HV_ASSIGN_OR_RETURN(const ContainerParts parts, format_.SplitContainer(kSealed, sealed, kind, kHeaderSize, 0));
    X25519PublicKey sender{};
    const auto bytes = parts.Header.subspan(kSenderAt, 32);
    std::copy(bytes.begin(), bytes.end(), sender.begin());
    return sender;
  }

 private:
  // Puts the kind into the key schedule: for prefix "hollvane" and kind 0x10 this is the 17
  // characters "hollvane/v1/seal/" and then the byte 0x10. A document sealed as one kind therefore
  // has a different key under another.
  Bytes Info(uint8_t kind) const {
    const std::string label = format_.format().Label("seal/");
    Bytes info(label.begin(), label.end());
    info.push_back(kind);
    return info;
  }

  Key StreamKey(const primitives::HpkeContext& hpke) const {
    const std::string context = format_.format().Label("stream-key");
    const models::SecretBytes exported = hpke.Export(models::TextBytes(context), Key::kSize);
    return Key(std::span<const uint8_t, Key::kSize>(exported.data(), Key::kSize));
  }

  const ContainerFormat format_;
};

}  // namespace

Result<std::shared_ptr<IHpkeAdapter>> NewHpkeAdapter(std::string prefix, std::string magic,
                                                     std::shared_ptr<primitives::IRandomSource> random) {
  HV_ASSIGN_OR_RETURN(ContainerFormat format, ContainerFormat::New(std::move(prefix), std::move(magic), std::move(random)));
  return std::shared_ptr<IHpkeAdapter>(std::make_shared<HpkeAdapter>(std::move(format)));
}

}  // namespace hollvane::adapters::e2e
