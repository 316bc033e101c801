/*
 * Seals a JSON document into a container under a fresh random key, itself wrapped under a key
 * derived from the account's master key, and opens it again. Writing goes through EncryptWritten,
 * which builds the header first and then lets compressed pieces flow straight into sealed chunks.
 * Both ways of reading begin with Unwrap, which splits the container, picks the master key by the
 * epoch in the header and recovers the document key. They differ after that: Decrypt opens the
 * whole body before parsing it, while OpenText returns a reader that opens and inflates one chunk
 * at a time.
 */
#include "core/data/adapters/e2e/owner_document_adapter.h"

#include "core/data/adapters/e2e/stream.h"
#include "core/data/adapters/e2e/transcript.h"
#include "core/data/adapters/primitives/aes_gcm.h"
#include "core/data/adapters/primitives/zlib_codec.h"

namespace hollvane::adapters::e2e {

using models::Bytes;
using models::Key;

namespace {

constexpr std::string_view kSnapshot = "snapshot";
constexpr size_t kOwnerHeaderSize = kOwnerDocumentHeaderSize;
// Each offset is the end of the field before it: 6 + 4 = 10, 10 + 12 = 22, 22 + 48 = 70, and the
// 7-byte nonce prefix ends at 77. These are the stored format, so moving one makes existing
// documents unreadable.
constexpr size_t kEpochAt = 6, kWrapNonceAt = 10, kWrappedKeyAt = 22, kOwnerNoncePrefixAt = 70;
constexpr size_t kWrappedKeySize = Key::kSize + kTagSize;

// The text of an opened document: each chunk opened, then inflated, as the
// reader asks for more.
class DocumentText final : public ByteSource {
 public:
  DocumentText(const Format& format, const Key& key, const ContainerParts& parts, size_t limit)
      : chunks_(format, key, parts.Header, parts.Body, kSnapshot), inflater_(limit) {}

  Result<size_t> Read(std::span<uint8_t> out) override {
    // A zero-length buffer could never receive text, so the loop below would have no way to return
    // it a byte. Here 0 does not mean the document has ended.
    if (out.empty()) return size_t{0};
    for (;;) {
      // Input is fed one chunk at a time, and only when the inflater has used up the last one, so
      // at most one opened chunk waits here. An empty Give marks the end of the input.
      if (inflater_.NeedsInput()) {
        if (chunks_.Done()) {
          inflater_.Give({});
        } else {
          HV_ASSIGN_OR_RETURN(const std::span<const uint8_t> piece, chunks_.Next());
          // Only the last chunk may be empty, and it ends the input.
          if (!piece.empty()) inflater_.Give(piece);
          if (chunks_.Done() && piece.empty()) inflater_.Give({});
        }
        continue;
      }
      const size_t n = inflater_.Take(out);
      if (n > 0) return n;
      if (!inflater_.Failed() && !inflater_.Ended()) continue;  // it needs input
      // No text came out and no more input is wanted, so the stream has ended or failed. The
      // argument says whether chunks remain, letting data after the compressed stream be told
      // apart from a proper end.
      switch (inflater_.Finish(!chunks_.Done())) {
        case primitives::InflateStatus::kOk: return size_t{0};
        case primitives::InflateStatus::kTooLarge: return FormatErr(kSnapshot, "decompressed size");
        default: return FormatErr(kSnapshot, "zlib");
      }
    }
  }

 private:
  ChunkOpener chunks_;
  primitives::ZlibInflater inflater_;
};

class OwnerDocumentAdapter final : public IOwnerDocumentAdapter {
 public:
  explicit OwnerDocumentAdapter(ContainerFormat format) : format_(std::move(format)) {}

  Result<OwnerDocument> Decrypt(std::span<const uint8_t> container, const std::map<uint32_t, Key>& keys,
                                const DocumentLimits& limits) const override {
    HV_ASSIGN_OR_RETURN(const Unwrapped u, Unwrap(container, keys, limits));
    // The whole body is opened before any of it is decompressed or parsed, so altered bytes never
    // reach those steps.
    HV_ASSIGN_OR_RETURN(const models::SecretBytes compressed,
                        OpenInMemory(format_.format(), kSnapshot, u.key, u.parts.Header, u.parts.Body));
    HV_ASSIGN_OR_RETURN(Document doc, ReadDocument(kSnapshot, compressed.span(), limits.Decompressed));
    return OwnerDocument{std::move(doc), u.epoch};
  }

  Result<OwnerDocumentText> OpenText(std::span<const uint8_t> container, const std::map<uint32_t, Key>& keys,
                                     const DocumentLimits& limits) const override {
    HV_ASSIGN_OR_RETURN(const Unwrapped u, Unwrap(container, keys, limits));
    return OwnerDocumentText{
        std::make_unique<DocumentText>(format_.format(), u.key, u.parts, static_cast<size_t>(limits.Decompressed)),
        u.epoch};
  }

  Result<Bytes> Encrypt(std::span<const uint8_t> json, uint32_t epoch, const Key& master) const override {
    // Checking first means a document that breaks the rules yields no container at all; it also
    // supplies the schema number that EncryptWritten takes on trust.
    HV_ASSIGN_OR_RETURN(const int64_t schema, CheckJSON(kSnapshot, json));
    const std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
    return EncryptWrittenInMemory(
        *this, schema,
        [&](const DocumentPieces& out) {
          out(text);
          return Error();
        },
        json.size(), epoch, master);
  }

  Error EncryptWritten(ByteSink& out, int64_t schema, const DocumentWriting& write, uint32_t epoch,
                       const Key& master) const override {
    // A new key for every document, so the master key seals only this short key and never the
    // document itself.
    const Key document_key = format_.format().NewKey();
    Bytes header = format_.Prefix(kKindOwnerDocument);
    header.resize(kOwnerHeaderSize);
    const std::span<uint8_t> h(header);
    // The epoch and the nonce prefix have to be in place before the wrap is sealed, because
    // WrapAad reads both. The wrapped key must in turn be in place before the header is written
    // and given to the sealer, since the stream authenticates all 77 bytes.
    PutU32(h, kEpochAt, epoch);
    format_.format().Fill(h.subspan(kWrapNonceAt, kNonceSize));
    format_.format().Fill(h.subspan(kOwnerNoncePrefixAt));
    primitives::AesGcm wrap(format_.format().Derive("snapshot-key", master).bytes());
    wrap.Seal(h.subspan(kWrapNonceAt).first<kNonceSize>(), WrapAad(header), document_key.bytes(),
              h.subspan(kWrappedKeyAt, kWrappedKeySize));
    HV_RETURN_IF_ERROR(out.Write(header));
    // The compressed document goes straight into its chunks: it never
    // exists apart from the container.
    ChunkSealer sealer(format_.format(), document_key, header, out);
    // If writing fails, the return here skips Finish, so the sink is left without a closing chunk
    // and the partial output cannot pass for a whole container.
    HV_RETURN_IF_ERROR(CompressWrittenDocument(kSnapshot, schema, write,
                                               [&](std::span<const uint8_t> piece) { sealer.Write(piece); }));
    return sealer.Finish();
  }

  Result<int64_t> EncryptedSize(int64_t schema, const DocumentWriting& write) const override {
    int64_t compressed = 0;
    // Runs the compression and adds up the piece sizes only; no key is needed because sealing adds
    // an amount fixed by the compressed length. The answer holds only if `write` produces the same
    // text again.
    HV_RETURN_IF_ERROR(CompressWrittenDocument(
        kSnapshot, schema, write,
        [&](std::span<const uint8_t> piece) { compressed += static_cast<int64_t>(piece.size()); }));
    return static_cast<int64_t>(kOwnerHeaderSize) + SealedBodySize(compressed);
  }

 private:
  struct Unwrapped {
    ContainerParts parts;
    uint32_t epoch = 0;
    Key key;  // the document key
  };

  // The limits' check, the container's parts and its document key.
  Result<Unwrapped> Unwrap(std::span<const uint8_t> container, const std::map<uint32_t, Key>& keys,
                           const DocumentLimits& limits) const {
    HV_RETURN_IF_ERROR(limits.Check());
    Unwrapped u;
    HV_ASSIGN_OR_RETURN(u.parts, format_.SplitContainer(kSnapshot, container, kKindOwnerDocument, kOwnerHeaderSize,
                                                        limits.Ciphertext));
    // Read before anything is authenticated, so it serves only to choose a key. A changed epoch
    // either finds no key or fails the unwrap, as bytes 0 to 9 are part of the associated data.
    u.epoch = ReadU32(u.parts.Header, kEpochAt);
    const auto master = keys.find(u.epoch);
    if (master == keys.end()) return FormatErr(kSnapshot, "epoch");
    primitives::AesGcm wrap(format_.format().Derive("snapshot-key", master->second).bytes());
    // Failure here gets its own error, so a caller can tell a document sealed under another key
    // from one whose body was altered.
    if (!wrap.Open(u.parts.Header.subspan(kWrapNonceAt).first<kNonceSize>(), WrapAad(u.parts.Header),
                   u.parts.Header.subspan(kWrappedKeyAt, kWrappedKeySize), u.key.mutable_bytes())) {
      return KeyWrapAuthErr(kSnapshot);
    }
    return u;
  }

  // The wrap's associated data: the label, magic to epoch, and the stream's
  // nonce prefix.
  Bytes WrapAad(std::span<const uint8_t> header) const {
    return Transcript()
        .Raw(format_.format().Label("aad"))
        .Raw(header.first(kWrapNonceAt))
        .Raw(header.subspan(kOwnerNoncePrefixAt))
        .Take();
  }

  const ContainerFormat format_;
};

}  // namespace

std::optional<OwnerDocumentHeader> SplitOwnerDocumentHeader(std::span<const uint8_t> container) {
  // Guards the fixed offsets below. Exactly 77 bytes is enough and gives an empty Body.
  if (container.size() < kOwnerHeaderSize) return std::nullopt;
  OwnerDocumentHeader h;
  h.Epoch = ReadU32(container, kEpochAt);
  h.WrapNonce = container.subspan(kWrapNonceAt, kNonceSize);
  h.WrappedKey = container.subspan(kWrappedKeyAt, kWrappedKeySize);
  h.NoncePrefix = container.subspan(kOwnerNoncePrefixAt, kOwnerHeaderSize - kOwnerNoncePrefixAt);
  h.Body = container.subspan(kOwnerHeaderSize);
  return h;
}

Result<Bytes> EncryptWrittenInMemory(const IOwnerDocumentAdapter& docs, int64_t schema, const DocumentWriting& write,
                                     size_t expected, uint32_t epoch, const Key& master) {
  Bytes out;
  // Sized for the worst case, when the text does not compress: the deflate bound plus what sealing
  // adds, after the header.
  out.reserve(kOwnerHeaderSize + static_cast<size_t>(SealedBodySize(
                                     static_cast<int64_t>(primitives::ZlibDeflater::Bound(expected)))));
  BytesSink sink(out);
  // On an error the partly written buffer is dropped with this frame, so the caller never sees
  // half a container.
  HV_RETURN_IF_ERROR(docs.EncryptWritten(sink, schema, write, epoch, master));
  return out;
}

Result<std::shared_ptr<IOwnerDocumentAdapter>> NewOwnerDocumentAdapter(
    std::string prefix, std::string magic, std::shared_ptr<primitives::IRandomSource> random) {
  HV_ASSIGN_OR_RETURN(ContainerFormat format, ContainerFormat::New(std::move(prefix), std::move(magic), std::move(random)));
  return std::shared_ptr<IOwnerDocumentAdapter>(std::make_shared<OwnerDocumentAdapter>(std::move(format)));
}

}  // namespace hollvane::adapters::e2e
