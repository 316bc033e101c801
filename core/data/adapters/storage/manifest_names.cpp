/*
 * Builds manifest file names around a sequence number and reads that number back. The parser looks
 * no further than the underscore after the digits, so the random part and the extension have no
 * effect on its result.
 */
#include "core/data/adapters/storage/manifest_names.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "core/data/adapters/primitives/random.h"
#include "core/data/models/bytes.h"

namespace hollvane::adapters {

Result<std::string> NewManifestFilename(int64_t sequence) {
  std::array<uint8_t, 16> rnd{};
  HV_RETURN_IF_ERROR(primitives::SystemRandom()->Read(rnd));
  char seq[32];
  std::snprintf(seq, sizeof seq, "%06" PRId64, sequence);
  return std::string("snapshot_seq") + seq + "_" + models::HexLower(rnd) + ".hlvn";
}

int64_t ParseManifestSequence(std::string_view name) {
  constexpr std::string_view kPrefix = "snapshot_seq";
  if (!name.starts_with(kPrefix)) return 0;
  size_t i = kPrefix.size();
  size_t start = i;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  if (i == start || i >= name.size() || name[i] != '_') return 0;
  int64_t value = 0;
  for (size_t k = start; k < i; ++k) {
    int d = name[k] - '0';
    // Checked before multiplying, because signed overflow is undefined. At value
    // 922337203685477580 a digit 7 still fits exactly, while an 8 saturates.
    if (value > (std::numeric_limits<int64_t>::max() - d) / 10) return std::numeric_limits<int64_t>::max();
    value = value * 10 + d;
  }
  return value;
}

}  // namespace hollvane::adapters
