// The SHA-256 of a text in 64 lower-case hexadecimal digits, the form in
// which the build and the release manifests pin their files.
#pragma once

#include <string>

#include "core/data/adapters/primitives/sha2.h"
#include "core/data/models/bytes.h"

namespace hollvane::testing {

inline std::string Sha256Hex(const std::string& content) {
  return models::HexLower(adapters::primitives::Sha256(models::TextBytes(content)));
}

}  // namespace hollvane::testing
