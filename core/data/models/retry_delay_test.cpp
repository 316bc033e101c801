/*
 * Table-driven tests of the three functions in the retry delay header. The delay tests pass the
 * ratio in by hand, which makes every expected pause exact. The ratio test swaps the random source
 * for fixed bytes, then draws from the default source and checks only the range. The header
 * parsing test covers accepted forms, refused forms and the edge of what a Duration can hold.
 */
#include "core/data/models/retry_delay.h"

#include <gtest/gtest.h>

#include <limits>

namespace hollvane::models {
namespace {

using namespace std::chrono_literals;
constexpr Duration kLongest = Duration::max();

// The cases cover out-of-range arguments too. A jitter of 2.0 counts as 1, so at ratio 0.5 a 500
// ms delay becomes 250 ms, and a negative attempt, jitter or ratio acts like 0. The floor is
// compared after the jitter: attempt 2 gives 2 s, 2 s * (1 - 0.2 * 0.9) is 1640 ms, and the floor
// of 1900 ms wins.
TEST(ComputeRetryDelayTest, GrowsCapsJittersAndHonoursTheFloor) {
  struct Case {
    const char* name;
    Duration base, max;
    int attempt;
    Duration floor;
    double jitter, ratio;
    Duration want;
  };
  const std::vector<Case> cases = {
      {"first retry", 500ms, 10s, 0, 0s, 0, 0, 500ms},
      {"second retry", 500ms, 10s, 1, 0s, 0, 0, 1s},
      {"third retry", 500ms, 10s, 2, 0s, 0, 0, 2s},
      {"capped", 500ms, 10s, 10, 0s, 0, 0, 10s},
      {"attempt 62", 500ms, 10s, 62, 0s, 0, 0, 10s},
      {"attempt 100", 500ms, 10s, 100, 0s, 0, 0, 10s},
      {"negative attempt", 500ms, 10s, -3, 0s, 0, 0, 500ms},
      {"max below base", 1s, 100ms, 3, 0s, 0, 0, 1s},
      {"base zero gives the floor", 0s, 10s, 4, 3s, 0, 0, 3s},
      {"negative base", -1s, 10s, 0, 0s, 0, 0, 0s},
      {"half jitter", 500ms, 10s, 0, 0s, 0.2, 0.5, 450ms},
      {"jitter above one", 500ms, 10s, 0, 0s, 2.0, 0.5, 250ms},
      {"negative jitter", 500ms, 10s, 0, 0s, -1.0, 0.5, 500ms},
      {"negative ratio", 500ms, 10s, 0, 0s, 0.2, -0.5, 500ms},
      {"ratio at one", 1s, 10s, 0, 0s, 1.0, 1.0, Duration(0)},
      {"floor wins", 500ms, 10s, 0, 5s, 0.2, 0.5, 5s},
      {"jittered delay below the floor", 500ms, 10s, 2, 1900ms, 0.2, 0.9, 1900ms},
      {"product would overflow", Duration(std::numeric_limits<int64_t>::max() / 2), kLongest, 3, 0s, 0, 0, kLongest},
      {"longest base", kLongest, kLongest, 0, 0s, 0, 0, kLongest},
      {"longest floor", 500ms, 10s, 0, kLongest, 0.2, 0.3, kLongest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nanosecond counts are compared, so a mismatch prints plain integers.
    EXPECT_EQ(ComputeRetryDelay(c.base, c.max, c.attempt, c.floor, c.jitter, c.ratio).count(), c.want.count());
  }
}

// Each low is four fifths of its high, the most that a jitter of 0.2 can take off. Both bounds are
// inclusive: ratio 0 gives the high itself, and the ratio closest to 1 rounds to the low.
TEST(ComputeRetryDelayTest, DefaultBackoffStaysInItsWindows) {
  const Duration lows[] = {400ms, 800ms, 1600ms};
  const Duration highs[] = {500ms, 1s, 2s};
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (double ratio : {0.0, 0.25, 0.5, 0.999, 0.999999999999999}) {
      SCOPED_TRACE(::testing::Message() << "attempt " << attempt << " ratio " << ratio);
      const Duration d = ComputeRetryDelay(kDefaultRetryBackoff.Base, kDefaultRetryBackoff.Max, attempt, 0s,
                                           kDefaultRetryBackoff.Jitter, ratio);
      EXPECT_GE(d, lows[attempt]);
      EXPECT_LE(d, highs[attempt]);
    }
  }
}

TEST(RandomRatioTest, TakesTheUpperFiftyThreeBits) {
  // The first byte is the most significant: 0x80 followed by zeros sets just the top bit, which is
  // one half.
  auto fixed = [](std::uint8_t first, std::uint8_t rest) {
    return RandomSource([=](std::span<std::uint8_t> out) {
      for (size_t i = 0; i < out.size(); ++i) out[i] = i == 0 ? first : rest;
      return true;
    });
  };
  EXPECT_EQ(RandomRatio(fixed(0x80, 0x00)), 0.5);
  EXPECT_EQ(RandomRatio(fixed(0x00, 0x00)), 0.0);
  const double top = RandomRatio(fixed(0xff, 0xff));
  EXPECT_LT(top, 1.0);
  // All bits set gives (2^53 - 1) / 2^53. Converting all 64 bits to a double would round up to 1.0
  // and break the open upper bound.
  EXPECT_EQ(top, 1.0 - 0x1.0p-53);
  EXPECT_EQ(RandomRatio([](std::span<std::uint8_t>) { return false; }), 0.0) << "a failed source gives the full delay";
  for (int i = 0; i < 100; ++i) {
    const double r = RandomRatio();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

// The longest Duration is about 9223372036.85 s, so 9223372036 still fits and one second more
// gives the cap. A trailing letter or a minus sign gives 0 even when the digits are too large.
TEST(ParseRetryAfterTest, WholeSecondsOnly) {
  struct Case {
    const char* text;
    Duration want;
  };
  const std::vector<Case> cases = {
      {" 7 ", 7s},
      {"7", 7s},
      {"+5", 5s},
      {"\t120\r\n", 120s},
      {"0", 0s},
      {"-3", 0s},
      {"-0", 0s},
      {"1.5", 0s},
      {"12abc", 0s},
      {"", 0s},
      {"   ", 0s},
      {"+", 0s},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0s},
      {"9223372036", 9223372036s},
      // More seconds than a duration holds: the longest wait, never a wrap.
      {"9223372037", kLongest},
      {"99999999999999999999999999", kLongest},
      {"-99999999999999999999999999", 0s},
      {"99999999999999999999999999x", 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRetryAfter(c.text).count(), c.want.count());
  }
}

}  // namespace
}  // namespace hollvane::models
