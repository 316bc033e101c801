// Retry delays for repeated requests to the account service: exponential
// growth from a base, a cap, a random share taken off, and the server's
// Retry-After as a floor. Pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace hollvane::models {

using Duration = std::chrono::nanoseconds;

struct RetryBackoff {
  Duration Base{0};
  Duration Max{0};
  double Jitter = 0;  // share between 0 and 1
};

// The values the account service client and the authenticated request path
// use: 500 ms doubling up to 10 s, up to a fifth taken off at random.
inline constexpr RetryBackoff kDefaultRetryBackoff{std::chrono::milliseconds(500), std::chrono::seconds(10), 0.2};

// Fills `out` completely or reports false.
using RandomSource = std::function<bool(std::span<std::uint8_t> out)>;

// The pause before retry number `attempt` (0 for the first retry): the
// smaller of max(max, base) and base * 2^attempt (no overflow), times
// (1 - jitter * ratio) rounded to the nanosecond, and never below `floor`.
// A base of 0 or less gives just the floor.
Duration ComputeRetryDelay(Duration base, Duration max, int attempt, Duration floor, double jitter, double ratio);

// A number in [0, 1) from 8 random bytes (their upper 53 bits); the system's
// cryptographic source when `source` is empty; 0 when the source fails.
double RandomRatio(const RandomSource& source = {});

// A Retry-After header given in whole seconds: surrounding blanks trimmed, a
// decimal integer above 0 (an optional sign allowed). Anything else (empty,
// an HTTP date, zero, negative, a fraction) gives 0. A count of seconds too
// large for a Duration gives the longest Duration.
Duration ParseRetryAfter(std::string_view text);

}  // namespace hollvane::models
