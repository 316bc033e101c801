/*
 * Derives key material with OpenSSL's HKDF. The public functions differ in the mode, inputs and
 * output length they hand to Run, which builds the parameter list, derives into a fresh buffer and
 * returns it as SecretBytes. Expansion lengths are checked before Run is reached, and a failure in
 * OpenSSL stops the process. The only shared state is the algorithm handle, fetched once.
 */
#include "core/data/adapters/primitives/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <vector>

#include "core/data/adapters/primitives/fatal.h"

namespace hollvane::adapters::primitives {
namespace {

EVP_KDF* FetchHkdf() {
  // C++ runs this initialisation once even when several threads arrive together; the handle is
  // then kept for the life of the process.
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) Fatal("hkdf: OpenSSL has no HKDF");
  return kdf;
}

// Runs OpenSSL's HKDF in one mode. Empty inputs are passed as empty octet
// strings (a non-null pointer), which OpenSSL reads as given, not as absent.
models::SecretBytes Run(HashKind hash, int mode, std::span<const uint8_t> key, std::span<const uint8_t> salt,
                        std::span<const uint8_t> info, size_t length) {
  // Static because the parameters store a pointer to it, which must still be valid when the
  // derivation runs.
  static uint8_t empty = 0;
  auto octets = [](const char* name, std::span<const uint8_t> bytes) {
    return OSSL_PARAM_construct_octet_string(name, bytes.empty() ? &empty : const_cast<uint8_t*>(bytes.data()),
                                             bytes.size());
  };
  // The parameter constructors take non-const pointers and do not copy, so these arrays and mode
  // must outlive EVP_KDF_derive. The size 0 passed below makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  char digest512[] = "SHA512";
  std::vector<OSSL_PARAM> params;
  params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                                    hash == HashKind::kSha256 ? digest : digest512, 0));
  params.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode));
  params.push_back(octets(OSSL_KDF_PARAM_KEY, key));
  // Salt belongs to the extract step alone and info to the expand step alone, so each is left out
  // of the mode that has no use for it. Leaving out an empty info changes nothing, as HKDF defines
  // absent info as the empty string.
  if (mode != EVP_KDF_HKDF_MODE_EXPAND_ONLY) params.push_back(octets(OSSL_KDF_PARAM_SALT, salt));
  if (mode != EVP_KDF_HKDF_MODE_EXTRACT_ONLY && !info.empty()) params.push_back(octets(OSSL_KDF_PARAM_INFO, info));
  params.push_back(OSSL_PARAM_construct_end());

  std::vector<uint8_t> out(length, 0);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(FetchHkdf());
  const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out.data(), out.size(), params.data()) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) Fatal("hkdf: derivation failed");
  return models::SecretBytes(std::move(out));
}

size_t DigestSize(HashKind hash) { return hash == HashKind::kSha256 ? 32 : 64; }

}  // namespace

models::SecretBytes HkdfExtract(HashKind hash, std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
  // A PRK is exactly one digest long: 32 bytes for SHA-256, 64 for SHA-512.
  return Run(hash, EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, DigestSize(hash));
}

models::SecretBytes HkdfExpand(HashKind hash, std::span<const uint8_t> prk, std::span<const uint8_t> info,
                               size_t length) {
  // HKDF numbers its output blocks with one byte starting at 1, so 255 blocks is the most it can
  // give: 8160 bytes with SHA-256 and 16320 with SHA-512.
  if (length == 0 || length > 255 * DigestSize(hash)) Fatal("hkdf: output length out of range");
  return Run(hash, EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, length);
}

models::SecretBytes Hkdf(HashKind hash, std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                         std::span<const uint8_t> info, size_t length) {
  if (length == 0 || length > 255 * DigestSize(hash)) Fatal("hkdf: output length out of range");
  return Run(hash, EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, ikm, salt, info, length);
}

models::Key HkdfSha256Key(std::span<const uint8_t> ikm, std::span<const uint8_t> salt,
                          std::span<const uint8_t> info) {
  const models::SecretBytes out = Hkdf(HashKind::kSha256, ikm, salt, info, models::Key::kSize);
  return models::Key(std::span<const uint8_t, models::Key::kSize>(out.data(), models::Key::kSize));
}

}  // namespace hollvane::adapters::primitives
