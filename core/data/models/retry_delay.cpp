#include "core/data/models/retry_delay.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace hollvane::models {
namespace {

constexpr int64_t kMaxNanos = std::numeric_limits<int64_t>::max();
constexpr double kMaxRatio = 0.999999999999999;

bool SystemRandom(std::span<std::uint8_t> out) {
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The exponential step, saturating at `cap`.
int64_t Exponential(int64_t base, int64_t cap, int attempt) {
  if (attempt >= 62) return cap;
  const int64_t factor = int64_t{1} << attempt;
  if (base > cap / factor) return cap;
  return std::min(cap, base * factor);
}

}  // namespace

Duration ComputeRetryDelay(Duration base, Duration max, int attempt, Duration floor, double jitter, double ratio) {
  // NaN compares false everywhere; treat it as no jitter and no ratio.
  jitter = std::isnan(jitter) ? 0 : std::clamp(jitter, 0.0, 1.0);
  ratio = std::isnan(ratio) ? 0 : std::clamp(ratio, 0.0, kMaxRatio);
  int64_t delay = 0;
  if (base.count() > 0) {
    const int64_t cap = std::max(max.count(), base.count());
    delay = Exponential(base.count(), cap, std::max(attempt, 0));
    const double scaled = std::round(static_cast<double>(delay) * (1.0 - jitter * ratio));
    // The largest int64 is not a double; anything at or beyond 2^63 saturates.
    delay = scaled >= 9223372036854775808.0 ? kMaxNanos : static_cast<int64_t>(scaled);
  }
  return std::max(Duration(delay), floor);
}

double RandomRatio(const RandomSource& source) {
  std::array<std::uint8_t, 8> bytes{};
  const bool ok = source ? source(bytes) : SystemRandom(bytes);
  if (!ok) return 0;
  uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return static_cast<double>(value >> 11) * 0x1.0p-53;
}

Duration ParseRetryAfter(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return Duration(0);
  constexpr int64_t kMaxSeconds = kMaxNanos / 1'000'000'000;
  int64_t seconds = 0;
  bool saturated = false;
  for (char c : text) {
    if (c < '0' || c > '9') return Duration(0);
    if (!saturated) {
      seconds = seconds * 10 + (c - '0');
      // Keep reading digits to reject trailing junk, but stop counting: this
      // many seconds is beyond what a Duration holds.
      if (seconds > kMaxSeconds) saturated = true;
    }
  }
  if (negative || (seconds == 0 && !saturated)) return Duration(0);
  if (saturated) return Duration(kMaxNanos);
  return std::chrono::seconds(seconds);
}

}  // namespace hollvane::models
