// Argon2id (RFC 9106, version 0x13) through libargon2, which takes the
// lane count, a secret and associated data (libsodium's Argon2id runs one
// lane only and so gives other results).
//
// One derivation uses `memory_kib` KiB for its whole run and `lanes` threads;
// the memory is cleared when it is freed. Callers serialise derivations with
// the key-stretching lock.
//
// Thread safety: safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/models/secret_bytes.h"
#include "core/lib/result.h"

namespace hollvane::adapters::primitives {

struct Argon2idInput {
  std::span<const uint8_t> password;
  std::span<const uint8_t> salt;
  std::span<const uint8_t> secret;           // may be empty
  std::span<const uint8_t> associated_data;  // may be empty
  uint32_t passes = 0;
  uint32_t memory_kib = 0;
  uint32_t lanes = 0;  // also the number of threads
  uint32_t length = 0;
};

// The tag, or an error naming libargon2's reason (parameters it refuses,
// memory it could not get).
Result<models::SecretBytes> Argon2id(const Argon2idInput& input);

}  // namespace hollvane::adapters::primitives
