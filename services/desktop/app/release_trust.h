// The release signing trust built into the program: the public keys and the
// Ed25519ctx context of the build configuration, made into the signature
// checker of the update check.
#pragma once

#include <memory>
#include <string_view>

#include "core/data/adapters/update/release_signature_adapter.h"
#include "core/lib/result.h"

namespace hollvane::app {

// `keys`: public keys as 64 hexadecimal characters, separated by ";". The
// first key that does not parse, or a bad context, is the error; the
// container then turns update checks off for the run.
Result<std::shared_ptr<adapters::IReleaseSignatureAdapter>> ReleaseSignature(std::string_view context,
                                                                           std::string_view keys);

// The same over the build configuration.
Result<std::shared_ptr<adapters::IReleaseSignatureAdapter>> BuiltInReleaseSignature();

}  // namespace hollvane::app
