/*
 * Checks the text helpers against two small translation tables, installed once for the suite. The
 * current language, the tables and Localize are process-wide state, so each test starts in English
 * and switches to Russian itself where it needs to. Keys are left out of the tables on purpose in
 * places, which shows what a missing translation looks like.
 */
#include "services/desktop/shared/lib/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "hollvane/build_config.h"

namespace hollvane::lib {
namespace {

// A small English and Russian table with the texts these helpers use.
class TextHelpers : public ::testing::Test {
 protected:
  // The time zone is pinned to UTC because Date formats local time; without it the expected day
  // could depend on the machine. tzset makes the C library take up the changed variable.
  static void SetUpTestSuite() {
    static const std::string en = R"J({
      "decimal_separator": ".", "site_language": "en",
      "file_size_b": "{{.Value}} B", "file_size_kb": "{{.Value}} KB",
      "file_size_mb": "{{.Value}} MB", "file_size_gb": "{{.Value}} GB",
      "date": "{{.MonthName}} {{.Day}}, {{.Year}}", "month_3": "Mar",
      "folder_not_found": "Folder not found: {{.Path}}",
      "nesting_inside": "inside {{.Title}} ({{.Path}})", "nesting_contains": "contains {{.Title}} ({{.Path}})",
      "nesting_overlaps": "overlaps {{.Title}} ({{.Path}})", "nesting_overlaps_move": "move {{.Title}} ({{.Path}})",
      "password_too_short": "at least {{.Min}}", "password_too_long": "at most {{.Max}}",
      "password_guessable": "guessable", "password_leaked": "leaked"})J";
    static const std::string ru = R"J({
      "decimal_separator": ",", "site_language": "ru",
      "file_size_kb": "{{.Value}} КБ", "date": "{{.DD}}.{{.MM}}.{{.Year}}", "month_3": "мар"})J";
    // Hands over the string's bytes by pointer and length, so the string has to stay alive while
    // the tables are parsed.
    auto file = [](const char* name, const std::string& s) {
      return i18n::TableFile{name, {reinterpret_cast<const std::byte*>(s.data()), s.size()}};
    };
    Result<i18n::Catalog> c = i18n::Catalog::Parse({file("en.json", en), file("ru.json", ru)});
    ASSERT_TRUE(c.ok()) << c.error().Message();
    i18n::Install(std::move(c).value());
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Undoes a switch to Russian made by an earlier test, since the language outlives the fixture.
  void SetUp() override { ASSERT_TRUE(i18n::SetLanguage("en")); }
};

TEST_F(TextHelpers, FileSizeUsesDecimalUnits) {
  struct Case {
    int64_t bytes;
    std::string want;
  };
  // The rows sit on both sides of each unit boundary. 1049 bytes is 1.049 KB and rounds down to
  // "1.0 KB", while INT64_MAX shows that the largest count still formats whole, in GB.
  const Case cases[] = {
      {0, "0 B"},           {999, "999 B"},           {-5, "-5 B"},
      {1000, "1.0 KB"},     {1049, "1.0 KB"},         {999999, "1000.0 KB"},
      {1000000, "1.0 MB"},  {999999999, "1000.0 MB"}, {1000000000, "1.0 GB"},
      {1500000000, "1.5 GB"}, {INT64_MAX, "9223372036.9 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FileSize(c.bytes), c.want);
  }
  ASSERT_TRUE(i18n::SetLanguage("ru"));
  EXPECT_EQ(FileSize(1500), "1,5 КБ");
}

TEST_F(TextHelpers, DecimalUsesTheLanguagesMark) {
  EXPECT_EQ(Decimal(2, 3.14159), "3.14");
  // 2.5 is exact in binary, so this is a true tie, and printf rounds it to the even digit: "2",
  // not "3".
  EXPECT_EQ(Decimal(0, 2.5), "2");
  ASSERT_TRUE(i18n::SetLanguage("ru"));
  EXPECT_EQ(Decimal(2, 3.14159), "3,14");
}

TEST_F(TextHelpers, DateInEachLanguage) {
  // Noon keeps the moment well away from a change of day.
  Time t = FromUnixSeconds(1709640000);  // 2024-03-05 12:00 UTC
  EXPECT_EQ(Date(t), "Mar 5, 2024");
  ASSERT_TRUE(i18n::SetLanguage("ru"));
  // The Russian pattern takes the padded DD and MM, the English one the plain Day and the month's
  // name.
  EXPECT_EQ(Date(t), "05.03.2024");
}

TEST_F(TextHelpers, ExplainNamesTheConflict) {
  using consts::Nesting;
  struct Case {
    Nesting kind;
    std::string want;
  };
  const Case cases[] = {
      {Nesting::kInside, "inside Summer (/p/a)"},
      {Nesting::kContains, "contains Summer (/p/a)"},
      {Nesting::kOverlaps, "overlaps Summer (/p/a)"},
      {Nesting::kOverlapsNewPlaceOf, "move Summer (/p/a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The error is wrapped so that Explain has to find the nesting error beneath another layer.
    // "/given" must not appear in the result, because a nesting conflict shows the path it
    // carries.
    Error err = errors::Wrap(errors::Make(consts::AlbumNestingError{c.kind, "Summer", "/p/a"}), "register");
    EXPECT_EQ(Explain(err, "/given"), c.want);
  }
  EXPECT_EQ(Explain(errors::Wrap(consts::ErrNotDirectory, "/x/y"), "/x/y"), "Folder not found: /x/y");
  // An error of neither known kind falls through to its own message, and the path is ignored.
  EXPECT_EQ(Explain(errors::New("disk on fire"), "/x"), "disk on fire");
}

TEST_F(TextHelpers, DescribePasswordMapsEveryCode) {
  EXPECT_EQ(DescribePassword(1), "at least 12");
  EXPECT_EQ(DescribePassword(4), "leaked");
  EXPECT_EQ(DescribePassword(8), "at most 128");
  // 7 has no case of its own, and like 0 it gets the general advice.
  EXPECT_EQ(DescribePassword(7), "guessable");
  EXPECT_EQ(DescribePassword(0), "guessable");
  EXPECT_EQ(DescribePassword(2), "password_own_data") << "a key the table lacks shows as itself";
}

TEST_F(TextHelpers, ChangelogPageAnchorsReleasesOnly) {
  std::string root = build_config::kProductSiteURL;
  EXPECT_EQ(ChangelogPage(0, 0, 0), root + "en/changelog/");
  // A zero major number does not drop the anchor; all three parts must be zero for that.
  EXPECT_EQ(ChangelogPage(0, 11, 1), root + "en/changelog/#0.11.1");
  ASSERT_TRUE(i18n::SetLanguage("ru"));
  EXPECT_EQ(ChangelogPage(1, 2, 3), root + "ru/changelog/#1.2.3");
}

TEST_F(TextHelpers, LocalizeCanBeReplaced) {
  // Localize is a global, so the saved function has to go back before the test ends or later tests
  // would see bracketed keys.
  LocalizeFunc saved = Localize;
  Localize = [](std::string_view key, std::string_view, const i18n::Values&) { return "[" + std::string(key) + "]"; };
  EXPECT_EQ(FileSize(5), "[file_size_b]");
  Localize = saved;
  EXPECT_EQ(FileSize(5), "5 B");
}

}  // namespace
}  // namespace hollvane::lib
