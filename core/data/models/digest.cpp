/*
 * Hashes a value's encoded JSON text with libsodium, returning early when encoding fails.
 */
#include "core/data/models/digest.h"

#include <sodium.h>

#include "core/data/models/json_encoding.h"

namespace hollvane::models {

Result<Sha256Sum> Digest(const nlohmann::ordered_json& value) {
  HV_ASSIGN_OR_RETURN(std::string encoded, EncodeJson(value));
  Sha256Sum sum{};
  crypto_hash_sha256(sum.data(), reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size());
  // Unlike a plain memset, this wipe is not optimised away although the buffer is never read
  // again.
  sodium_memzero(encoded.data(), encoded.size());
  return sum;
}

}  // namespace hollvane::models
