// Makes the idempotency keys of account requests: 16 random bytes written
// in base64url without padding, so always 22 characters of [A-Za-z0-9_-].
//
// Thread safety: New may be called from any thread (the random source must
// be safe for concurrent use; the system's is).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/data/models/retry_delay.h"

namespace hollvane::adapters {

class IIdempotencyKeyAdapter {
 public:
  virtual ~IIdempotencyKeyAdapter() = default;
  virtual std::string New() = 0;
};

class IdempotencyKeyAdapter final : public IIdempotencyKeyAdapter {
 public:
  // The system's cryptographic source when `random` is empty.
  explicit IdempotencyKeyAdapter(models::RandomSource random = {}) : random_(std::move(random)) {}
  // A failing random source stops the process: a key that is not random
  // could make the service take two requests for one.
  std::string New() override;

 private:
  const models::RandomSource random_;
};

// The base64url text of `bytes` without padding.
std::string Base64URL(std::span<const std::uint8_t> bytes);

}  // namespace hollvane::adapters
