// libFuzzer target for the EXIF walk: scripts/fuzz-exif.sh builds and runs it
// with clang, AddressSanitizer and UndefinedBehaviorSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/data/adapters/imaging/exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  const int a = hollvane::adapters::imaging::ExifOrientation(bytes);
  const int b = hollvane::adapters::imaging::ParseExifOrientation(bytes);
  if (a < 1 || a > 8 || b < 1 || b > 8) std::abort();
  return 0;
}
