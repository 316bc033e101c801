/*
 * Checks version parsing, comparison, the development-build test and the JSON form. The parse
 * table also runs IsAppVersionText on each text, so the compile-time check and the parser can't
 * drift apart unnoticed.
 */
#include "core/data/models/app_version.h"

#include <gtest/gtest.h>

namespace hollvane::models {
namespace {

TEST(AppVersion, ParseAcceptsOnlyPlainXYZ) {
  struct Case {
    const char* text;
    bool ok;
    AppVersion want;
  };
  const Case cases[] = {
      {"1.2.3", true, {{1, 2, 3}}},
      {"0.0.0", true, {{0, 0, 0}}},
      {"999999999.0.0", true, {{999999999, 0, 0}}},
      {"0.11.1", true, {{0, 11, 1}}},
      {"01.2.3", false, {}},
      {"1.02.3", false, {}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"v1.2.3", false, {}},
      {"1.2.3 ", false, {}},
      {" 1.2.3", false, {}},
      {"1234567890.0.0", false, {}},
      {"+1.2.3", false, {}},
      {"-1.2.3", false, {}},
      {"1..3", false, {}},
      {"1.2.", false, {}},
      {"", false, {}},
      {"1.2.3\n", false, {}},
  };
  // An accepted text must also come back from String unchanged. That holds because leading zeros
  // and signs are refused, so each version has a single spelling.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<AppVersion> got = ParseAppVersion(c.text);
    ASSERT_EQ(got.ok(), c.ok);
    EXPECT_EQ(IsAppVersionText(c.text), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
      EXPECT_EQ(got->String(), c.text);
    }
  }
}

TEST(AppVersion, ParseErrorQuotesTheText) {
  EXPECT_EQ(ParseAppVersion("1.2").error().Message(), "version \"1.2\" is not X.Y.Z");
  // The quote inside the text has to come out escaped, so the message shows where the text begins
  // and ends.
  EXPECT_EQ(ParseAppVersion("a\"b").error().Message(), "version \"a\\\"b\" is not X.Y.Z");
}

// The pairs are chosen so that comparing text would go wrong: as strings "1.10.0" sorts before
// "1.9.9", as numbers it comes after.
TEST(AppVersion, CompareIsNumericPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.10.0", "1.9.9", 1},   {"2.0.0", "1.99.99", 1}, {"1.2.3", "1.2.3", 0},
      {"0.0.0", "0.0.1", -1},   {"1.2.10", "1.2.9", 1},  {"999999999.0.0", "1.0.0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    AppVersion a = *ParseAppVersion(c.a);
    AppVersion b = *ParseAppVersion(c.b);
    EXPECT_EQ(a.Compare(b), c.want);
    // Swapping the sides must flip the sign, and 0 must stay 0.
    EXPECT_EQ(b.Compare(a), -c.want);
  }
}

TEST(AppVersion, OnlyZeroIsDev) {
  EXPECT_TRUE(AppVersion{}.IsDev());
  EXPECT_FALSE(ParseAppVersion("0.0.1")->IsDev());
  EXPECT_FALSE(ParseAppVersion("1.0.0")->IsDev());
}

TEST(AppVersion, UnmarshalFailureKeepsTheValue) {
  AppVersion v = *ParseAppVersion("1.2.3");
  Error err = v.UnmarshalText("x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), ParseAppVersion("x").error().Message());
  // The value from before the failed call must survive it; the next call then shows that a good
  // text still replaces it.
  EXPECT_EQ(v.String(), "1.2.3");
  EXPECT_FALSE(v.UnmarshalText("4.5.6"));
  EXPECT_EQ(v.MarshalText(), "4.5.6");
}

TEST(AppVersion, TravelsInJsonAsAString) {
  nlohmann::json j = {{"version", *ParseAppVersion("0.11.1")}};
  EXPECT_EQ(j.dump(), R"({"version":"0.11.1"})");
  EXPECT_EQ(j.at("version").get<AppVersion>(), *ParseAppVersion("0.11.1"));
  // A short version, a number, null and an array around a good version: each must throw a library
  // exception, not yield 0.0.0.
  for (const char* bad : {R"("1.2")", "123", "null", R"(["1.2.3"])"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)nlohmann::json::parse(bad).get<AppVersion>(), nlohmann::json::exception);
  }
}

}  // namespace
}  // namespace hollvane::models
