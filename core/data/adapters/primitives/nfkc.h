// Unicode NFKC of passwords (utf8proc), so that a password typed with
// full-width letters or another compatibility form gives the same key.
//
// Thread safety: safe from any thread.
#pragma once

#include <string_view>

#include "core/data/models/secret_bytes.h"

namespace hollvane::adapters::primitives {

// The UTF-8 bytes of `text` in NFKC. Text that is not valid UTF-8 is taken
// byte for byte, unchanged, so that it still gives one stable key. Every
// intermediate copy is wiped.
models::SecretBytes NfkcBytes(std::string_view text);

}  // namespace hollvane::adapters::primitives
