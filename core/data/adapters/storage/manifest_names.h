// Manifest file names shared by the providers:
//   "snapshot_seq" + sequence (decimal, at least six digits) + "_" +
//   32 lower-case hex digits of fresh randomness + ".hlvn"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/result.h"

namespace hollvane::adapters {

// A new name for `sequence`; fails only when the random source does.
Result<std::string> NewManifestFilename(int64_t sequence);
// The sequence a name carries: the digits after "snapshot_seq" up to the
// first "_"; 0 for any other name; digits too large give INT64_MAX.
int64_t ParseManifestSequence(std::string_view name);

}  // namespace hollvane::adapters
