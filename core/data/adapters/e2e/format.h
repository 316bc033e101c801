// The shared core of the encryption adapters: a prefix that scopes every
// label, a random source, HKDF derivation under labels, and AES-256-GCM
// sealing whose associated data names the prefix and covers a header.
//
// Labels read prefix + "/v1/" + name; with the prefix "hollvane" the
// associated-data label is "hollvane/v1/aad". Two formats with different
// prefixes derive unrelated keys from the same key and open none of each
// other's wraps.
//
// Thread safety: a Format is immutable after construction and holds no keys;
// it may be used from any thread (its random source must allow concurrent
// reads). A random source that fails stops the process: nothing sealed with
// a predictable key or nonce may leave it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/data/adapters/primitives/random.h"
#include "core/data/models/bytes.h"
#include "core/data/models/key.h"
#include "core/lib/result.h"

namespace hollvane::adapters::e2e {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

// 1 to 32 characters of a-z, 0-9 and "-".
[[nodiscard]] Error CheckPrefix(std::string_view prefix);

// consts::FormatError and consts::AuthError for a container.
Error FormatErr(std::string_view container, std::string_view field);
Error NewerVersionErr(std::string_view container);
Error AuthErr(std::string_view container);
// AuthError with KeyWrap: the key that opens the container did not unwrap.
Error KeyWrapAuthErr(std::string_view container);

class Format {
 public:
  // CheckPrefix, then "e2e: no source of randomness" without a source.
  static Result<Format> New(std::string prefix, std::shared_ptr<primitives::IRandomSource> random);

  const std::string& prefix() const { return prefix_; }

  // Fills `out` from the random source, or stops the process with
  // "e2e: the source of randomness ran dry: <reason>".
  void Fill(std::span<uint8_t> out) const;
  models::Key NewKey() const;

  std::string Label(std::string_view name) const;
  // The bytes of Label("aad") followed by `header`.
  models::Bytes Aad(std::span<const uint8_t> header) const;
  // HKDF-SHA256 of `key` with an empty salt and Label(name) as info.
  models::Key Derive(std::string_view name, const models::Key& key) const;

  // header, a fresh 12-byte nonce, then AES-256-GCM of the plaintext under
  // `key` with Aad(header).
  models::Bytes Seal(const models::Key& key, std::span<const uint8_t> header,
                     std::span<const uint8_t> plaintext) const;
  // The inverse of Seal for a wrap whose header is its first `header_size`
  // bytes: on success the plaintext is copied into `out` (exactly its size)
  // and the working copy wiped; a failed check is AuthError(container) and
  // leaves `out` untouched.
  [[nodiscard]] Error Open(std::string_view container, const models::Key& key, std::span<const uint8_t> wrap,
                           size_t header_size, std::span<uint8_t> out) const;
  // A version-1 epoch wrap (version, kind, epoch, nonce, sealed text) of
  // `total` bytes: the prefix checks, Open with a 6-byte header, and the
  // epoch from bytes 2 to 5.
  Result<uint32_t> OpenEpochWrap(std::string_view container, std::span<const uint8_t> wrap, uint8_t kind,
                                 size_t total, const models::Key& key, std::span<uint8_t> out) const;

 private:
  Format(std::string prefix, std::shared_ptr<primitives::IRandomSource> random)
      : prefix_(std::move(prefix)), random_(std::move(random)) {}

  std::string prefix_;
  std::shared_ptr<primitives::IRandomSource> random_;
};

// The checks that open every version-1 wrap, in order: fewer than 2 bytes,
// a newer version, version 0, another kind, another total length.
[[nodiscard]] Error CheckWrapPrefix(std::string_view container, std::span<const uint8_t> wrap, uint8_t kind,
                                    size_t total);

}  // namespace hollvane::adapters::e2e
