/*
 * Checks the label's wording against a small stand-alone look-up, first with an empty table so
 * that the built-in fallback texts show, then with a table that replaces every text. The second
 * pass would expose a piece that bypassed the look-up.
 */
#include "services/desktop/shared/lib/buildinfo/version_label.h"

#include <gtest/gtest.h>

namespace hollvane::buildinfo {
namespace {

// A look-up over a fixed table that fills {{.Name}} placeholders, falling back
// to the text it is given for keys the table lacks.
Translate TableTranslate(std::map<std::string, std::string> table) {
  // The table is captured by copy because the returned function outlives the parameter.
  return [table](std::string_view key, std::string_view fallback, const std::map<std::string, std::string>& values) {
    auto it = table.find(std::string(key));
    std::string text = it != table.end() ? it->second : std::string(fallback);
    for (const auto& [name, value] : values) {
      std::string mark = "{{." + name + "}}";
      // The search resumes after the inserted value, so a value that contains its own mark is not
      // filled again without end.
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  };
}

TEST(VersionLabel, EnglishForms) {
  Translate en = TableTranslate({});
  struct Case {
    const char* version;
    const char* build;
    const char* commit;
    const char* want;
  };
  // The cases cover a commit, no commit (no separator either), dev overriding version and commit,
  // and a build that is not a number.
  const Case cases[] = {
      {"0.11.1", "236", "abcd1234", "Version 0.11.1 (build 236, abcd1234)"},
      {"0.11.1", "236", "", "Version 0.11.1 (build 236)"},
      {"0.0.0", "dev", "abcd1234", "Version dev"},
      {"0.0.0", "1a2b3c4d+dirty", "", "Version 0.0.0 (build 1a2b3c4d+dirty)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(VersionLabel(en, c.version, c.build, c.commit), c.want);
  }
}

TEST(VersionLabel, EveryPieceGoesThroughTheLookUp) {
  // The separator and brackets differ from the English ones, so hard-coded punctuation would fail
  // the comparison.
  Translate ru = TableTranslate({{"version_dev", "Версия для разработки"},
                                 {"version_build", "сборка {{.Build}}"},
                                 {"list_separator", "; "},
                                 {"version_label", "Версия {{.Version}} [{{.Details}}]"}});
  EXPECT_EQ(VersionLabel(ru, "0.11.1", "236", "abcd1234"), "Версия 0.11.1 [сборка 236; abcd1234]");
  EXPECT_EQ(VersionLabel(ru, "0.0.0", "dev", ""), "Версия для разработки");
}

}  // namespace
}  // namespace hollvane::buildinfo
