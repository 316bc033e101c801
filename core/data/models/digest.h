// Digest: the SHA-256 of a value's JSON encoding (EncodeJson), which the
// account request records use as request hashes.
//
// Pure function, safe from any thread.
#pragma once

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/lib/result.h"

namespace hollvane::models {

using Sha256Sum = std::array<uint8_t, 32>;

// Encodes `value` with EncodeJson, hashes the bytes and wipes them, since the
// records hashed here may hold tokens. An encoding error is returned as it is.
[[nodiscard]] Result<Sha256Sum> Digest(const nlohmann::ordered_json& value);

}  // namespace hollvane::models
