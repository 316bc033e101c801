/*
 * Builds and checks the plain prefix that opens an encrypted container, and cuts a container into
 * header and stream body without decrypting either. CheckContainerPrefix is the common gate:
 * SplitContainer runs it on a container held in memory, ReadHeader on the bytes it has just pulled
 * from a source through ReadFull. Both take the size of the kind's header from the caller, and
 * both report a bad prefix before a bad length.
 */
#include "core/data/adapters/e2e/container_format.h"

#include "core/data/adapters/e2e/stream.h"
#include "core/data/consts/quote.h"

namespace hollvane::adapters::e2e {

Result<ContainerFormat> ContainerFormat::New(std::string prefix, std::string magic,
                                             std::shared_ptr<primitives::IRandomSource> random) {
  HV_ASSIGN_OR_RETURN(Format format, Format::New(std::move(prefix), std::move(random)));
  if (magic.size() != 4) return errors::New("e2e: magic must be 4 bytes, got " + std::to_string(magic.size()));
  std::array<uint8_t, 4> bytes{};
  for (size_t i = 0; i < 4; ++i) {
    if (static_cast<unsigned char>(magic[i]) >= 0x80) {
      return errors::New("e2e: magic " + consts::Quote(magic) + " must be ASCII");
    }
    bytes[i] = static_cast<uint8_t>(magic[i]);
  }
  return ContainerFormat(std::move(format), bytes);
}

models::Bytes ContainerFormat::Prefix(uint8_t kind) const {
  models::Bytes out(magic_.begin(), magic_.end());
  // The same version number that CheckContainerPrefix accepts; the two must change together.
  out.push_back(1);
  out.push_back(kind);
  return out;
}

Error ContainerFormat::CheckContainerPrefix(std::string_view container, std::span<const uint8_t> bytes,
                                            uint8_t kind) const {
  if (bytes.size() < 4 || !std::equal(magic_.begin(), magic_.end(), bytes.begin())) {
    return FormatErr(container, "magic");
  }
  if (bytes.size() == 4) return FormatErr(container, "length");
  // Tested before the five-byte length check and the kind, so a version 2 container cut to five
  // bytes, or with an unfamiliar kind, is still reported as newer rather than damaged.
  if (bytes[4] > 1) return NewerVersionErr(container);
  if (bytes[4] == 0) return FormatErr(container, "version");
  if (bytes.size() == 5) return FormatErr(container, "length");
  if (bytes[5] != kind) return FormatErr(container, "kind");
  return Error();
}

Result<ContainerParts> ContainerFormat::SplitContainer(std::string_view container, std::span<const uint8_t> bytes,
                                                       uint8_t kind, size_t header_size,
                                                       int64_t ciphertext_limit) const {
  HV_RETURN_IF_ERROR(CheckContainerPrefix(container, bytes, kind));
  if (bytes.size() < header_size) return FormatErr(container, "length");
  // The limit counts the whole container, header included. Zero or a negative value means no
  // limit, and testing the sign first keeps a negative one from turning into a huge unsigned
  // number.
  if (ciphertext_limit > 0 && bytes.size() > static_cast<uint64_t>(ciphertext_limit)) {
    return FormatErr(container, "length");
  }
  // Cannot wrap below zero, because a container shorter than its header has already been turned
  // away.
  const uint64_t body = bytes.size() - header_size;
  if (body < kTagSize || body > kMaxStreamBody) return FormatErr(container, "length");
  return ContainerParts{bytes.first(header_size), bytes.subspan(header_size)};
}

Error ContainerFormat::ReadHeader(std::string_view container, ByteSource& reader, int64_t declared_length,
                                  uint8_t kind, std::span<uint8_t> header) const {
  Result<size_t> got = ReadFull(reader, header);
  if (!got.ok()) return errors::Wrap(got.error(), "e2e: " + std::string(container) + ": read");
  // Only the bytes that arrived are checked, so a short input with a wrong magic fails as "magic"
  // and not as "length".
  HV_RETURN_IF_ERROR(CheckContainerPrefix(container, header.first(*got), kind));
  if (*got < header.size() || declared_length < static_cast<int64_t>(header.size())) {
    return FormatErr(container, "length");
  }
  return Error();
}

Result<size_t> ReadFull(ByteSource& reader, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    HV_ASSIGN_OR_RETURN(const size_t n, reader.Read(out.subspan(done)));
    // A read of zero bytes is the end of the input, not an error; callers find a short read by
    // comparing the count with the size they asked for.
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace hollvane::adapters::e2e
