/*
 * Seals and opens byte containers with AES-GCM, and holds the prefix rule and the error
 * constructors used around them. A sealed container is header, nonce, ciphertext and tag in that
 * order; the header stays readable but is authenticated together with a label made from the
 * prefix. Open takes the same layout apart, and OpenEpochWrap first has CheckWrapPrefix judge the
 * version, kind and length.
 */
#include "core/data/adapters/e2e/format.h"

#include "core/data/adapters/e2e/transcript.h"
#include "core/data/adapters/primitives/aes_gcm.h"
#include "core/data/adapters/primitives/fatal.h"
#include "core/data/adapters/primitives/hkdf.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/quote.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::e2e {

using models::Bytes;
using primitives::AesGcm;

Error CheckPrefix(std::string_view prefix) {
  if (prefix.empty() || prefix.size() > 32) {
    return errors::New("e2e: prefix must be 1-32 characters, got " + std::to_string(prefix.size()));
  }
  for (char c : prefix) {
    // Without "/" in a prefix, the first slash of a label such as "hollvane/v1/aad" always ends
    // the prefix, so two prefixes cannot give the same label.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return errors::New("e2e: prefix " + consts::Quote(prefix) + " may hold only a-z, 0-9 and -");
    }
  }
  return Error();
}

Error FormatErr(std::string_view container, std::string_view field) {
  return errors::Make(consts::FormatError{std::string(container), std::string(field), false});
}

Error NewerVersionErr(std::string_view container) {
  return errors::Make(consts::FormatError{std::string(container), "", true});
}

Error AuthErr(std::string_view container) { return errors::Make(consts::AuthError{std::string(container)}); }

Error KeyWrapAuthErr(std::string_view container) {
  return errors::Make(consts::AuthError{std::string(container), true});
}

Result<Format> Format::New(std::string prefix, std::shared_ptr<primitives::IRandomSource> random) {
  HV_RETURN_IF_ERROR(CheckPrefix(prefix));
  // Refused here so that Fill can use random_ without a null check.
  if (!random) return errors::New("e2e: no source of randomness");
  return Format(std::move(prefix), std::move(random));
}

void Format::Fill(std::span<uint8_t> out) const {
  // NewKey and Seal return no error, so a failed read goes to Fatal and not back to their callers.
  if (Error err = random_->Read(out)) primitives::Fatal("e2e: the source of randomness ran dry: " + err.Message());
}

models::Key Format::NewKey() const {
  models::Key key;
  Fill(key.mutable_bytes());
  return key;
}

std::string Format::Label(std::string_view name) const { return prefix_ + "/v1/" + std::string(name); }

Bytes Format::Aad(std::span<const uint8_t> header) const {
  return Transcript().Raw(Label("aad")).Raw(header).Take();
}

// The name goes into HKDF within the label, so one key yields a separate key for each name, and
// the same pair gives the same key again.
models::Key Format::Derive(std::string_view name, const models::Key& key) const {
  return primitives::HkdfSha256Key(key.bytes(), {}, models::TextBytes(Label(name)));
}

Bytes Format::Seal(const models::Key& key, std::span<const uint8_t> header,
                   std::span<const uint8_t> plaintext) const {
  Bytes out(header.begin(), header.end());
  out.resize(header.size() + kNonceSize + plaintext.size() + kTagSize);
  const std::span<uint8_t> all(out);
  const auto nonce = all.subspan(header.size()).first<kNonceSize>();
  // Drawn anew for each seal: a nonce repeated under one key breaks AES-GCM.
  Fill(nonce);
  AesGcm(key.bytes()).Seal(nonce, Aad(header), plaintext, all.subspan(header.size() + kNonceSize));
  return out;
}

Error Format::Open(std::string_view container, const models::Key& key, std::span<const uint8_t> wrap,
                   size_t header_size, std::span<uint8_t> out) const {
  // `out` sets the expected plaintext length. This test also keeps the subspan calls below within
  // the wrap.
  if (wrap.size() != header_size + kNonceSize + out.size() + kTagSize) return FormatErr(container, "length");
  const auto nonce = wrap.subspan(header_size).first<kNonceSize>();
  // Decrypts into a scratch buffer, so `out` is untouched when authentication fails.
  Bytes plain(out.size());
  if (!AesGcm(key.bytes()).Open(nonce, Aad(wrap.first(header_size)), wrap.subspan(header_size + kNonceSize),
                                plain)) {
    return AuthErr(container);
  }
  std::copy(plain.begin(), plain.end(), out.begin());
  models::WipeBuffer(plain);
  return Error();
}

Error CheckWrapPrefix(std::string_view container, std::span<const uint8_t> wrap, uint8_t kind, size_t total) {
  if (wrap.size() < 2) return FormatErr(container, "length");
  // The version is judged before kind and total length, so a wrap that starts with 2 is reported
  // as newer even if its size differs too.
  if (wrap[0] > 1) return NewerVersionErr(container);
  if (wrap[0] == 0) return FormatErr(container, "version");
  if (wrap[1] != kind) return FormatErr(container, "kind");
  if (wrap.size() != total) return FormatErr(container, "length");
  return Error();
}

Result<uint32_t> Format::OpenEpochWrap(std::string_view container, std::span<const uint8_t> wrap, uint8_t kind,
                                       size_t total, const models::Key& key, std::span<uint8_t> out) const {
  HV_RETURN_IF_ERROR(CheckWrapPrefix(container, wrap, kind, total));
  HV_RETURN_IF_ERROR(Open(container, key, wrap, 6, out));
  // The header is 6 bytes: version, kind and this number at offset 2. It is read after Open has
  // authenticated the header.
  return ReadU32(wrap, 2);
}

}  // namespace hollvane::adapters::e2e
