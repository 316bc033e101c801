// A monochrome SVG drawing (the kit's icons) rendered through libvips and
// librsvg into an alpha mask: each pixel the drawing's coverage. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/lib/error.h"

namespace hollvane::adapters::imaging {

// Renders `svg` centred into a `pixels` x `pixels` mask (the drawing scaled
// to fit by its larger side). Fails on bad input or a bad size.
[[nodiscard]] Error RasterizeSvg(std::span<const std::byte> svg, int pixels, std::vector<std::uint8_t>* alpha);

}  // namespace hollvane::adapters::imaging
