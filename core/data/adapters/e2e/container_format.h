// The shape every encrypted container shares: a plain prefix that names it,
// a header particular to its kind, and a chunked stream body.
//
//   offset size field
//   0      4    magic (ASCII)
//   4      1    version, 1
//   5      1    kind: 1 data object, 2 owner document, 0x10 and above sealed documents
//   6      ...  the kind's header; its last 7 bytes are the stream's nonce prefix
//   ...    ...  stream body (stream.h) under the container's stream key
//
// Thread safety: immutable after construction; use from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/e2e/format.h"
#include "core/lib/result.h"

namespace hollvane::adapters::e2e {

inline constexpr uint8_t kKindDataObject = 1;
inline constexpr uint8_t kKindOwnerDocument = 2;
inline constexpr uint8_t kFirstSealedKind = 0x10;

struct ContainerParts {
  std::span<const uint8_t> Header;  // views into the container given
  std::span<const uint8_t> Body;
};

class ContainerFormat {
 public:
  // Format::New, then a magic of exactly 4 ASCII bytes ("e2e: magic must be
  // 4 bytes, got %d", "e2e: magic %q must be ASCII").
  static Result<ContainerFormat> New(std::string prefix, std::string magic,
                                     std::shared_ptr<primitives::IRandomSource> random);

  const Format& format() const { return format_; }
  // magic, 1, kind.
  models::Bytes Prefix(uint8_t kind) const;

  // FormatError(container) for a wrong magic (also fewer than 4 bytes),
  // "length" at exactly 4 bytes, the newer-version flag, "version" for 0,
  // "length" at exactly 5 bytes, then "kind".
  [[nodiscard]] Error CheckContainerPrefix(std::string_view container, std::span<const uint8_t> bytes,
                                           uint8_t kind) const;
  // The prefix checks, then "length" for a container shorter than its
  // header, longer than a positive `ciphertext_limit`, or with a body below
  // 16 or above 2^36 + 2^24 bytes.
  Result<ContainerParts> SplitContainer(std::string_view container, std::span<const uint8_t> bytes, uint8_t kind,
                                        size_t header_size, int64_t ciphertext_limit) const;
  // Reads `header.size()` bytes from a stream source: a read error is
  // "e2e: <container>: read: <error>"; the prefix checks run on what was
  // read; then a short header, or a declared length below the header size,
  // is "length".
  [[nodiscard]] Error ReadHeader(std::string_view container, ByteSource& reader, int64_t declared_length,
                                 uint8_t kind, std::span<uint8_t> header) const;

 private:
  ContainerFormat(Format format, std::array<uint8_t, 4> magic) : format_(std::move(format)), magic_(magic) {}

  Format format_;
  std::array<uint8_t, 4> magic_;
};

// Reads until `out` is full or the input ends; the count read, or the first
// read error.
Result<size_t> ReadFull(ByteSource& reader, std::span<uint8_t> out);

}  // namespace hollvane::adapters::e2e
