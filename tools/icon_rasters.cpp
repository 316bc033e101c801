// Build step: renders the UI kit's icons at the edges the window draws them
// at (24 and 48 units, at one and two device pixels per unit) and packs the
// masks, so that the program never starts the SVG renderer for them.
//
//   hollvane_icon_rasters OUT.bin ICON.svg...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/data/adapters/imaging/alpha_masks.h"
#include "core/data/adapters/imaging/svg_raster.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.bin ICON.svg...\n", argv[0]);
    return 2;
  }
  namespace imaging = hollvane::adapters::imaging;
  std::vector<imaging::AlphaMask> masks;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = std::filesystem::path(argv[i]).stem().string();
    for (int pixels : {24, 48, 96}) {
      imaging::AlphaMask mask{name, pixels, {}};
      if (hollvane::Error err =
              imaging::RasterizeSvg(std::as_bytes(std::span(svg.data(), svg.size())), pixels, &mask.alpha)) {
        std::fprintf(stderr, "%s: %s\n", argv[i], err.Message().c_str());
        return 1;
      }
      masks.push_back(std::move(mask));
    }
  }
  const std::vector<std::byte> pack = imaging::PackAlphaMasks(masks);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(pack.data()), static_cast<std::streamsize>(pack.size()));
  if (pack.empty() || !out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
