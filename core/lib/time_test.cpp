#include "core/lib/time.h"

#include <gtest/gtest.h>

namespace hollvane {
namespace {

TEST(Time, FormatsUtcWholeSecondsTruncated) {
  Time t = FromUnixSeconds(1709622489) + std::chrono::milliseconds(999);
  EXPECT_EQ(FormatRfc3339(t), "2024-03-05T07:08:09Z");
  EXPECT_EQ(FormatRfc3339Nano(t), "2024-03-05T07:08:09.999Z");
  EXPECT_EQ(FormatRfc3339Nano(FromUnixSeconds(0)), "1970-01-01T00:00:00Z");
}

TEST(Time, ParsesTheStoredFormsAndOffsets) {
  struct Case {
    const char* text;
    std::optional<int64_t> unix_seconds;
  };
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
    ASSERT_EQ(t.has_value(), c.unix_seconds.has_value());
    if (t) {
      EXPECT_EQ(UnixSeconds(*t), *c.unix_seconds);
    }
  }
  EXPECT_EQ(*ParseRfc3339("2024-03-05T07:08:09.5Z") - *ParseRfc3339("2024-03-05T07:08:09Z"),
            std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace hollvane
