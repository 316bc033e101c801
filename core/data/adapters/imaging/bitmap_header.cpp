/*
 * Works out how many pixels BMP and ICO data claim to hold from a few header bytes, without
 * decoding a pixel. Both readers fetch bytes through a ByteWindow and hand them to the info-header
 * parser, which for ICO images is tried after the PNG one. Sides are kept as signed 64-bit numbers
 * so that negating and multiplying them cannot overflow. A span from the window lasts until the
 * next fetch, which fixes the order of work in the ICO reader.
 */
#include "core/data/adapters/imaging/bitmap_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace hollvane::adapters::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Compares against the room left after offset instead of adding the two, so a huge offset or size
// cannot wrap round and pass.
bool Fits(Bytes data, std::uint64_t offset, std::uint64_t size) {
  return offset <= data.size() && size <= data.size() - offset;
}
std::uint32_t Le16(Bytes d, size_t at) { return d[at] | d[at + 1] << 8; }
std::uint32_t Le32(Bytes d, size_t at) {
  // The top byte is widened first: it would otherwise be promoted to int, and a value of 0x80 or
  // more would be shifted into the sign bit.
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}
std::uint32_t Be32(Bytes d, size_t at) {
  return static_cast<std::uint32_t>(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
}

struct Sides {
  std::int64_t w = 0, h = 0;
};

// A BMP info header at the start of `d`. `mask_rows`: the height counts a
// transparency mask as well (ICO entries).
std::optional<Sides> InfoHeader(Bytes d, bool mask_rows) {
  if (!Fits(d, 0, 4)) return std::nullopt;
  const std::uint32_t size = Le32(d, 0);
  Sides s;
  if (size == 12) {
    if (!Fits(d, 0, 12)) return std::nullopt;
    s = {Le16(d, 4), Le16(d, 6)};
  } else if (size >= 16 && size <= 124) {
    if (!Fits(d, 0, 12)) return std::nullopt;
    const auto w = static_cast<std::int32_t>(Le32(d, 4));
    const auto h = static_cast<std::int32_t>(Le32(d, 8));
    // A height of -2^31 has no positive 32-bit counterpart, so the negation happens in 64 bits.
    s = {w, h < 0 ? -static_cast<std::int64_t>(h) : h};
  } else {
    return std::nullopt;
  }
  // Rounds up, so 80000 declared rows give 40000 and a single row still gives 1. A height of 0
  // stays 0 and is refused below.
  if (mask_rows) s.h = (s.h + 1) / 2;
  if (s.w <= 0 || s.h <= 0) return std::nullopt;
  return s;
}

std::optional<Sides> PngHeader(Bytes d) {
  static constexpr std::uint8_t kSig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The 24 bytes are the signature (8), the chunk length (4), the chunk type (4) and the two sides
  // (4 each).
  if (!Fits(d, 0, 24) || std::memcmp(d.data(), kSig, sizeof kSig) != 0 || std::memcmp(d.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  Sides s{Be32(d, 16), Be32(d, 20)};
  // PNG sides are 31-bit.
  if (s.w <= 0 || s.h <= 0 || s.w > 0x7FFFFFFF || s.h > 0x7FFFFFFF) return std::nullopt;
  return s;
}

}  // namespace

std::optional<DeclaredRaster> BmpDeclared(ByteWindow& data) {
  // The info header's sides lie within its first 12 bytes.
  const Bytes head = data.At(0, 14 + 12);
  if (!Fits(head, 0, 14) || head[0] != 'B' || head[1] != 'M') return std::nullopt;
  std::optional<Sides> s = InfoHeader(head.subspan(14), false);
  if (!s) return std::nullopt;
  return DeclaredRaster{s->w, s->h, s->w * s->h};
}

std::optional<DeclaredRaster> IcoDeclared(ByteWindow& data) {
  const Bytes head = data.At(0, 6);
  if (!Fits(head, 0, 6) || Le16(head, 0) != 0) return std::nullopt;
  const std::uint32_t type = Le16(head, 2), count = Le16(head, 4);
  if (type != 1 && type != 2) return std::nullopt;
  const Bytes entries = data.At(6, 16 * static_cast<size_t>(count));
  // A short read shows up as a smaller span, so the length is checked against the full directory.
  if (count == 0 || entries.size() != 16 * static_cast<size_t>(count)) return std::nullopt;
  // The entries stay while the window reads each image's own header.
  const std::vector<std::uint8_t> directory(entries.begin(), entries.end());
  const Bytes dir(directory);
  DeclaredRaster out;
  for (std::uint32_t i = 0; i < count; ++i) {
    const size_t entry = 16 * static_cast<size_t>(i);
    const std::uint32_t size = Le32(dir, entry + 8), offset = Le32(dir, entry + 12);
    // Testing offset first keeps the subtraction from wrapping when the entry points past the end.
    if (size == 0 || offset > data.Size() || size > data.Size() - offset) return std::nullopt;
    // Both headers lie within the image's first 24 bytes.
    const Bytes image = data.At(offset, std::min<std::uint32_t>(size, 24));
    if (image.size() != std::min<std::uint32_t>(size, 24)) return std::nullopt;
    std::optional<Sides> own = PngHeader(image);
    if (!own) own = InfoHeader(image, true);
    if (!own) return std::nullopt;
    const std::int64_t w = std::max<std::int64_t>(dir[entry] == 0 ? 256 : dir[entry], own->w);
    const std::int64_t h = std::max<std::int64_t>(dir[entry + 1] == 0 ? 256 : dir[entry + 1], own->h);
    // Width and height are maximised apart, so images of 10 x 200 and 200 x 10 give 200 x 200.
    out.Width = std::max(out.Width, w);
    out.Height = std::max(out.Height, h);
    // Sides below 2^31 keep one product below 2^62; the sum stops growing
    // long before it could overflow, far above any limit.
    out.Pixels = std::min<std::int64_t>(out.Pixels + w * h, std::int64_t{1} << 62);
  }
  return out;
}

std::optional<DeclaredRaster> BmpDeclared(Bytes data) {
  ByteWindow window(data);
  return BmpDeclared(window);
}

std::optional<DeclaredRaster> IcoDeclared(Bytes data) {
  ByteWindow window(data);
  return IcoDeclared(window);
}

}  // namespace hollvane::adapters::imaging
