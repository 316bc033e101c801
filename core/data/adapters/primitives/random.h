// Sources of random bytes.
//
// An IRandomSource fills a whole buffer or reports why it could not; callers
// that draw key material treat any failure as fatal. SystemRandom is the
// operating system's cryptographically secure source (getrandom, through
// libsodium).
//
// Thread safety: SystemRandom may be read from any number of threads at once;
// other sources say so themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/lib/error.h"

namespace hollvane::adapters::primitives {

class IRandomSource {
 public:
  virtual ~IRandomSource() = default;
  // Fills all of `out`, or returns an error (the buffer's content is then
  // unspecified).
  virtual Error Read(std::span<uint8_t> out) = 0;
};

std::shared_ptr<IRandomSource> SystemRandom();

}  // namespace hollvane::adapters::primitives
