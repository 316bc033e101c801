// zlib streams (RFC 1950) through zlib: compression at the default level
// without a preset dictionary, and decompression that never makes more than
// a given amount of output, whatever the input claims.
//
// Thread safety: safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/data/models/bytes.h"

namespace hollvane::adapters::primitives {

models::Bytes ZlibCompress(std::span<const uint8_t> data);

enum class InflateStatus {
  kOk,              // one whole zlib stream, its checksum verified, nothing after it
  kTooLarge,        // the output would be longer than the limit (decompression stopped)
  kTrailing,        // bytes follow the end of the stream
  kCorrupt,         // a header, data or checksum error, a preset dictionary, or a cut stream
};

struct Inflated {
  InflateStatus Status = InflateStatus::kCorrupt;
  models::Bytes Output;  // only with kOk; wiped and empty otherwise
};

// Decompresses `data` while the output stays within `max_output` bytes. The
// output buffer grows with the output, so a small bomb costs little memory.
Inflated ZlibDecompress(std::span<const uint8_t> data, size_t max_output);

}  // namespace hollvane::adapters::primitives
