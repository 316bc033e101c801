// Square alpha masks packed under a name and an edge length, each record
// compressed on its own so that one can be read without the others. The
// build packs the kit's icons this way (tools/icon_rasters.cpp), so the
// program never renders an SVG for the sizes it ships. Plain functions;
// any thread.
//
// Layout, repeated: name length (u16, little-endian), name, edge in pixels
// (u16), compressed length (u32), zlib stream of edge * edge bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hollvane::adapters::imaging {

struct AlphaMask {
  std::string name;
  int pixels = 0;  // edge length
  std::vector<std::uint8_t> alpha;  // pixels * pixels
};

// The masks packed; empty when a mask is malformed (its size does not match).
std::vector<std::byte> PackAlphaMasks(const std::vector<AlphaMask>& masks);

// The mask of `name` at `pixels` in `pack`; false when there is none or the
// pack is damaged.
bool UnpackAlphaMask(std::span<const std::byte> pack, std::string_view name, int pixels,
                     std::vector<std::uint8_t>* alpha);

}  // namespace hollvane::adapters::imaging
