// Byte streams between adapters: a sink that takes bytes and a source that
// gives them. Both are borrowed for the length of one call unless the call
// says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of `bytes`; an error leaves the output incomplete.
  virtual Error Write(std::span<const uint8_t> bytes) = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to out.size() bytes (at least one while any remain); 0 at the end of
  // the input, and again on every call after it.
  virtual Result<size_t> Read(std::span<uint8_t> out) = 0;
};

}  // namespace hollvane::adapters
