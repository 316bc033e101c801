/*
 * Wipes memory through libsodium and implements the SecretBytes assignments, which wipe the old
 * content before taking the new.
 */
#include "core/data/models/secret_bytes.h"

#include <sodium.h>

namespace hollvane::models {

void WipeBytes(void* data, size_t size) {
  if (size != 0) sodium_memzero(data, size);
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  // Without this check, assigning a value to itself would wipe it.
  if (this != &other) {
    Clear();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Clear();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

}  // namespace hollvane::models
