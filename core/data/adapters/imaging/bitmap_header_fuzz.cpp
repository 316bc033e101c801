// libFuzzer target for the BMP and ICO header readers that guard
// ImageMagick: scripts/fuzz-bitmap.sh builds and runs it with clang,
// AddressSanitizer and UndefinedBehaviorSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/data/adapters/imaging/bitmap_header.h"

namespace {

using hollvane::adapters::imaging::DeclaredRaster;

// What every answer must satisfy, whatever the input.
void Check(const std::optional<DeclaredRaster>& r) {
  if (!r) return;
  if (r->Width <= 0 || r->Height <= 0 || r->Pixels <= 0) std::abort();
  if (r->Width > (std::int64_t{1} << 32) || r->Height > (std::int64_t{1} << 32)) std::abort();
  // The largest image alone is counted in the total (the total saturates).
  if (r->Pixels < r->Width && r->Pixels < (std::int64_t{1} << 62)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  Check(hollvane::adapters::imaging::BmpDeclared(bytes));
  Check(hollvane::adapters::imaging::IcoDeclared(bytes));
  return 0;
}
