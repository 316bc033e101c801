/*
 * Pins the conversion between Time and RFC 3339 text in both directions, including which malformed
 * texts give no value.
 */
#include "core/lib/time.h"

#include <gtest/gtest.h>

namespace hollvane {
namespace {

TEST(Time, FormatsUtcWholeSecondsTruncated) {
  // 999 ms would show any rounding: the plain form has to stay at second 09 rather than move to
  // 10.
  Time t = FromUnixSeconds(1709622489) + std::chrono::milliseconds(999);
  EXPECT_EQ(FormatRfc3339(t), "2024-03-05T07:08:09Z");
  EXPECT_EQ(FormatRfc3339Nano(t), "2024-03-05T07:08:09.999Z");
  EXPECT_EQ(FormatRfc3339Nano(FromUnixSeconds(0)), "1970-01-01T00:00:00Z");
}

// Every field at its widest and narrowest, to the ends of the years that
// Time holds.
TEST(Time, FormatsEveryFieldWithItsLeadingZeros) {
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  struct Case {
    Time at;
    const char* text;
  };
  // The -1 row lies before the epoch, so day and time of day have to be floored there, not cut
  // toward zero.
  const Case cases[] = {
      {Time(sys_days(std::chrono::year(1678) / 1 / 1)), "1678-01-01T00:00:00Z"},
      {Time(sys_days(std::chrono::year(2001) / 9 / 9) + 1h + 2min + 3s), "2001-09-09T01:02:03Z"},
      {Time(sys_days(std::chrono::year(2024) / 2 / 29) + 23h + 59min + 59s), "2024-02-29T23:59:59Z"},
      {Time(sys_days(std::chrono::year(2261) / 12 / 31) + 10h), "2261-12-31T10:00:00Z"},
      {FromUnixSeconds(-1), "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatRfc3339(c.at), c.text);
    EXPECT_EQ(ParseRfc3339(c.text), c.at);
  }
}

TEST(Time, ParsesTheStoredFormsAndOffsets) {
  struct Case {
    const char* text;
    std::optional<int64_t> unix_seconds;
  };
  // Offsets are subtracted: 23:08:09 at -08:00 becomes 07:08:09Z on the next day.
  const Case cases[] = {
      {"2024-03-05T07:08:09Z", 1709622489},
      {"2024-03-05T09:08:09+02:00", 1709622489},
      {"2024-03-05T07:08:09.5Z", 1709622489},
      {"2024-03-04T23:08:09-08:00", 1709622489},
      {"2024-02-30T07:08:09Z", std::nullopt},
      {"2024-03-05 07:08:09", std::nullopt},
      {"2024-03-05T07:08:09", std::nullopt},
      {"2024-03-05T07:08:09Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseRfc3339(c.text);
    // Stops the round on a mismatch, so the dereference of unix_seconds below is reached only when
    // both hold a value.
    ASSERT_EQ(t.has_value(), c.unix_seconds.has_value());
    if (t) {
      EXPECT_EQ(UnixSeconds(*t), *c.unix_seconds);
    }
  }
  // The table compares whole seconds, so only this difference shows that the half second survives
  // parsing.
  EXPECT_EQ(*ParseRfc3339("2024-03-05T07:08:09.5Z") - *ParseRfc3339("2024-03-05T07:08:09Z"),
            std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace hollvane
