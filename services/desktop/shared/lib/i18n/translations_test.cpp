/*
 * Covers the translation code from the bottom up: placeholder filling, plural rules, catalog
 * parsing and look-up, the choice of language from the environment, and finally the process-wide
 * functions. The catalog tests work on local objects, while the last two tests change environment
 * variables, and the last one also installs process-wide tables. Its first check needs a process
 * in which nothing has been installed yet.
 */
#include "services/desktop/shared/lib/i18n/translations.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hollvane::i18n {
namespace {

TableFile File(const std::string& name, const std::string& json) {
  static std::vector<std::string> keep;  // the spans below must outlive the parse
  keep.push_back(json);
  const std::string& s = keep.back();
  return {name, std::span<const std::byte>(reinterpret_cast<const std::byte*>(s.data()), s.size())};
}

TEST(Fill, ReplacesOnlyNamedPlaceholders) {
  struct Case {
    std::string text, want;
  };
  const Values values = {{"Count", 3}, {"Title", "Summer “1999”"}, {"N", -7}};
  // Besides plain filling, the cases pin down what is left alone: a missing dot, inner spaces, an
  // empty name, a single closing brace and a hyphen in the name. A well-formed name without a
  // value disappears instead.
  const Case cases[] = {
      {"{{.Count}} of {{.Title}}", "3 of Summer “1999”"},
      {"{{.N}}{{.N}}", "-7-7"},
      {"{{.Missing}}!", "!"},
      {"{{Count}} {{ .Count }} {{.}} {{.Count}", "{{Count}} {{ .Count }} {{.}} {{.Count}"},
      {"{{.Co-unt}}", "{{.Co-unt}}"},
      {"{{{.Count}}}", "{3}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Fill(c.text, values), c.want);
  }
}

TEST(PluralCategoryOf, FollowsEachLanguagesRule) {
  struct Case {
    int64_t n;
    const char* en;
    const char* ru;
  };
  // The numbers sit around the exceptions of the Slavic rule: 11, 12 and 14 take "many" although
  // 1, 2 and 4 do not, and 111 and 112 repeat this above a hundred, while 101 and 1001 count as
  // "one". Negative numbers follow their size.
  const Case cases[] = {
      {0, "other", "many"},   {1, "one", "one"},     {2, "other", "few"},    {4, "other", "few"},
      {5, "other", "many"},   {11, "other", "many"}, {12, "other", "many"},  {14, "other", "many"},
      {21, "other", "one"},   {22, "other", "few"},  {25, "other", "many"},  {101, "other", "one"},
      {111, "other", "many"}, {112, "other", "many"}, {1001, "other", "one"}, {-1, "one", "one"},
      {-3, "other", "few"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_STREQ(PluralCategoryName(PluralCategoryOf("en", c.n)), c.en);
    EXPECT_STREQ(PluralCategoryName(PluralCategoryOf("ru", c.n)), c.ru);
    // Ukrainian is checked against the Russian column because both share one rule.
    EXPECT_STREQ(PluralCategoryName(PluralCategoryOf("uk", c.n)), c.ru);
  }
  // A language without a rule of its own uses the English one.
  EXPECT_STREQ(PluralCategoryName(PluralCategoryOf("de", 1)), "one");
}

TEST(Catalog, LooksUpTextsAndPlurals) {
  Result<Catalog> c = Catalog::Parse({
      File("en.json", R"({"photos_count": {"one": "{{.Count}} photo", "other": "{{.Count}} photos"},
                          "hello": "Hi {{.Name}}"})"),
      File("ru.json", R"({"photos_count": {"one": "{{.Count}} фото", "few": "{{.Count}} фото·few",
                                           "many": "{{.Count}} фото·many", "other": "{{.Count}} фото·other"}})"),
  });
  ASSERT_TRUE(c.ok()) << c.error().Message();
  EXPECT_EQ(c->Plural("en", "photos_count", 1), "1 photo");
  EXPECT_EQ(c->Plural("en", "photos_count", 5), "5 photos");
  // The Russian forms carry their category name in the text, except "one", so each result shows
  // which form was picked; 21 ends in 1 and takes "one".
  EXPECT_EQ(c->Plural("ru", "photos_count", 21), "21 фото");
  EXPECT_EQ(c->Plural("ru", "photos_count", 3), "3 фото·few");
  EXPECT_EQ(c->Plural("ru", "photos_count", 5), "5 фото·many");
  EXPECT_EQ(c->Plural("en", "photos_count", 2, {{"Count", "two"}}), "two photos") << "a caller's Count wins";
  // Text makes no plural choice: it takes "other" and fills in the 9 as an ordinary value.
  EXPECT_EQ(c->Text("en", "photos_count", {{"Count", 9}}), "9 photos");
  EXPECT_EQ(c->Text("en", "hello", {{"Name", "Ann"}}), "Hi Ann");
  EXPECT_EQ(c->Text("ru", "hello"), "hello") << "a key the table lacks shows as itself";
  EXPECT_EQ(c->Text("de", "hello"), "hello");
  EXPECT_EQ(c->Plural("ru", "nope", 2), "nope");
  // Keys and forms come out in sorted order, not in the order of the JSON, where photos_count
  // stands first.
  EXPECT_EQ(c->Keys("en"), (std::vector<std::string>{"hello", "photos_count"}));
  EXPECT_EQ(c->PluralForms("ru", "photos_count"), (std::vector<std::string>{"few", "many", "one", "other"}));
}

TEST(Catalog, RefusesMalformedTables) {
  struct Case {
    std::string name, json, message_part;
  };
  // Each row fails at a different check: a non-object document, broken syntax, a value of the
  // wrong type, an object without forms, an unknown category, a form that is not a string, and a
  // wrong file extension.
  const Case cases[] = {
      {"en.json", "[1,2]", "en.json is not a JSON object"},
      {"en.json", "{\"a\": ", "en.json is not a JSON object"},
      {"en.json", "{\"a\": 5}", "key \"a\" is neither a text nor plural forms"},
      {"en.json", "{\"a\": {}}", "key \"a\" is neither a text nor plural forms"},
      {"en.json", "{\"a\": {\"several\": \"x\"}}", "bad plural form \"several\""},
      {"en.json", "{\"a\": {\"one\": 1}}", "bad plural form \"one\""},
      {"en.txt", "{}", "is not a .json table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<Catalog> got = Catalog::Parse({File(c.name, c.json)});
    ASSERT_FALSE(got.ok());
    // Only a part of the message is compared, enough to tell which check refused the table and,
    // for a bad entry, which key or form it names.
    EXPECT_NE(got.error().Message().find(c.message_part), std::string::npos) << got.error().Message();
  }
}

TEST(PreferredLanguage, ReadsTheLocaleVariables) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lang;
    std::string want;
  };
  // The rows show the precedence: LANGUAGE beats LANG, skipping its unknown "de", and LC_ALL beats
  // LANG. Empty variables and "C" name no available language, so "en" results, and "RU" matches
  // after lowercasing.
  const Case cases[] = {
      {"", "", "ru_RU.UTF-8", "ru"},      {"de:uk", "", "ru_RU.UTF-8", "uk"}, {"", "uk_UA", "en_US", "uk"},
      {"", "", "de_DE.UTF-8", "en"},      {"", "", "C", "en"},               {"", "", "", "en"},
      {"", "", "RU", "ru"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    setenv("LANGUAGE", c.language, 1);
    setenv("LC_ALL", c.lc_all, 1);
    // Removed so that a value from the surrounding environment cannot decide a row.
    unsetenv("LC_MESSAGES");
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(PreferredLanguage({"en", "ru", "uk"}), c.want);
  }
}

TEST(GlobalLookup, UsesTheInstalledLanguage) {
  EXPECT_EQ(Text("hello"), "hello") << "before any table is installed";
  Result<Catalog> c = Catalog::Parse({File("en.json", R"({"hello": "Hi"})"), File("ru.json", R"({"hello": "Привет"})")});
  ASSERT_TRUE(c.ok());
  // LANGUAGE is consulted first, so this fixes Install's choice whatever the other locale
  // variables hold.
  setenv("LANGUAGE", "ru", 1);
  Install(std::move(c).value());
  EXPECT_EQ(CurrentLanguage(), "ru");
  EXPECT_EQ(Text("hello"), "Привет");
  EXPECT_TRUE(SetLanguage("en"));
  EXPECT_EQ(Text("hello"), "Hi");
  // A refused switch leaves the current language as it was, which the next check confirms.
  EXPECT_FALSE(SetLanguage("fr"));
  EXPECT_EQ(CurrentLanguage(), "en");
  EXPECT_EQ(TextOr("missing", "Fallback {{.N}}", {{"N", 2}}), "Fallback 2");
  EXPECT_EQ(TextOr("hello", "Fallback"), "Hi");
}

}  // namespace
}  // namespace hollvane::i18n
