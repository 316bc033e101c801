/*
 * Turns a list of square alpha masks into one run of bytes and finds a single mask in such a run
 * again. Writer and reader share a pair of little-endian field helpers, so the widths 2, 2 and 4
 * have to stay equal on both sides. The reader walks the records from the front, steps over a
 * payload by its stored length and inflates just the record that matches.
 */
#include "core/data/adapters/imaging/alpha_masks.h"

#include <zlib.h>

#include <cstring>

namespace hollvane::adapters::imaging {
namespace {

void PutMaskField(std::vector<std::byte>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
}

bool GetMaskField(std::span<const std::byte> in, size_t& at, int bytes, std::uint32_t* v) {
  // Subtracting keeps the test free of overflow, but it needs at <= in.size() on entry; a failed
  // read leaves both outputs as they were.
  if (in.size() - at < static_cast<size_t>(bytes)) return false;
  *v = 0;
  for (int i = 0; i < bytes; ++i) *v |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
  at += bytes;
  return true;
}

}  // namespace

std::vector<std::byte> PackAlphaMasks(const std::vector<AlphaMask>& masks) {
  std::vector<std::byte> out;
  for (const AlphaMask& m : masks) {
    // Edge and name length must fit their 16-bit fields, and the product is formed in size_t
    // because 65535 * 65535 exceeds an int.
    if (m.pixels <= 0 || m.pixels > 0xFFFF || m.name.size() > 0xFFFF ||
        m.alpha.size() != static_cast<size_t>(m.pixels) * m.pixels) {
      // One bad mask discards the records already written; an empty list gives an empty result
      // too.
      return {};
    }
    uLongf packed = compressBound(m.alpha.size());
    std::vector<Bytef> z(packed);
    // packed goes in as the buffer's capacity and comes out as the stream's real length, which is
    // what gets stored.
    if (compress2(z.data(), &packed, m.alpha.data(), m.alpha.size(), Z_BEST_COMPRESSION) != Z_OK) return {};
    PutMaskField(out, static_cast<std::uint32_t>(m.name.size()), 2);
    for (char c : m.name) out.push_back(static_cast<std::byte>(c));
    PutMaskField(out, static_cast<std::uint32_t>(m.pixels), 2);
    PutMaskField(out, static_cast<std::uint32_t>(packed), 4);
    for (uLongf i = 0; i < packed; ++i) out.push_back(static_cast<std::byte>(z[i]));
  }
  return out;
}

bool UnpackAlphaMask(std::span<const std::byte> pack, std::string_view name, int pixels,
                     std::vector<std::uint8_t>* alpha) {
  size_t at = 0;
  while (at < pack.size()) {
    std::uint32_t name_size = 0, edge = 0, packed = 0;
    if (!GetMaskField(pack, at, 2, &name_size) || pack.size() - at < name_size) return false;
    const std::string_view record(reinterpret_cast<const char*>(pack.data() + at), name_size);
    at += name_size;
    if (!GetMaskField(pack, at, 2, &edge) || !GetMaskField(pack, at, 4, &packed) || pack.size() - at < packed) return false;
    if (record == name && static_cast<int>(edge) == pixels) {
      uLongf size = static_cast<uLongf>(edge) * edge;
      alpha->assign(size, 0);
      // uncompress succeeds on a stream shorter than the buffer, so the length it reports is
      // compared as well.
      if (uncompress(alpha->data(), &size, reinterpret_cast<const Bytef*>(pack.data() + at), packed) != Z_OK ||
          size != static_cast<uLongf>(edge) * edge) {
        alpha->clear();
        return false;
      }
      return true;
    }
    at += packed;
  }
  return false;
}

}  // namespace hollvane::adapters::imaging
