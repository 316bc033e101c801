/*
 * Checks the manifest parser and the address builder on documents built in memory. Many cases
 * start from one good manifest and change a single member through With, so the outcome can be put
 * down to that member. Raw JSON text is used where the spelling of a number matters or the
 * document is deliberately bare. Failure messages are mostly compared whole, so rewording an error
 * in the parser means changing the tables here.
 */
#include "core/data/models/release_manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hollvane::models {
namespace {

using nlohmann::ordered_json;

// 64 lower-case digits, so it comes back from the parser unchanged; the length cases cut it to 62
// or extend it to 66.
const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The "notes" member is not one the parser reads; its presence shows that extra members do no
// harm.
ordered_json GoodManifest() {
  return ordered_json{{"schema", 1},           {"platform", "linux"}, {"version", "0.11.1"},
                      {"file", "linux/hollvane-0.11.1.AppImage"},    {"size", 1234},
                      {"sha256", kHash},       {"notes", "ignored"}};
}

// A manifest with one member replaced (or removed when `value` is discarded).
std::string With(const char* member, ordered_json value) {
  ordered_json doc = GoodManifest();
  if (value.is_discarded()) {
    doc.erase(member);
  } else {
    doc[member] = std::move(value);
  }
  return doc.dump();
}

// The discarded type is not a JSON value, so it can mark removal without clashing with anything a
// case might want to write, null included.
const ordered_json kRemove = ordered_json(ordered_json::value_t::discarded);

TEST(ReleaseManifest, ParsesAGoodManifest) {
  ReleaseManifest m;
  // An Error tests true on failure, so ASSERT_FALSE means success; it ends the test early because
  // the lines below read the filled manifest.
  ASSERT_FALSE(ParseReleaseManifest(GoodManifest().dump(), "linux", &m));
  EXPECT_EQ(m.Platform, "linux");
  EXPECT_EQ(m.Version, *ParseAppVersion("0.11.1"));
  EXPECT_EQ(m.File, "linux/hollvane-0.11.1.AppImage");
  EXPECT_EQ(m.Size, 1234);
  EXPECT_EQ(m.SHA256, kHash);
}

TEST(ReleaseManifest, AcceptsTheEdgesOfEachRule) {
  struct Case {
    const char* name;
    std::string doc;
    int64_t size;
    std::string sha256;
  };
  std::string upper = kHash;
  // The inner cast is needed because toupper is defined for unsigned char values and EOF, not for
  // negative chars.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first size is exactly 2^30, the limit itself. The exponent case is written as raw text
  // because dump would not keep the "1e3" spelling.
  const Case cases[] = {
      {"largest size", With("size", 1073741824), 1073741824, kHash},
      {"size written as a float", With("size", 2048.0), 2048, kHash},
      {"size with an exponent", R"({"schema":1,"platform":"linux","version":"1.0.0","file":"linux/x","size":1e3,"sha256":")" +
                                    kHash + "\"}",
       1000, kHash},
      {"upper-case hash stored lower-case", With("sha256", upper), 1234, kHash},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseManifest m;
    Error err = ParseReleaseManifest(c.doc, "linux", &m);
    // A failure here leaves the whole test, not just this case, so later rows are not run; the
    // trace names the row that failed.
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(m.Size, c.size);
    EXPECT_EQ(m.SHA256, c.sha256);
  }
}

TEST(ReleaseManifest, RefusesWithTheFirstFailedCheckAndLeavesNothing) {
  struct Case {
    const char* name;
    std::string doc;
    std::string want;  // the whole message, or its start when ending in "*"
  };
  // The starred rows fail while decoding, where part of the text may come from the JSON library.
  // The others decode and fail on a value: 1073741825 is one byte over the limit, and a removed
  // size gives the same message as an explicit 0.
  const Case cases[] = {
      {"not json", "{", "release manifest: json: *"},
      {"not an object", "[1]", "release manifest: json: *"},
      {"schema as text", With("schema", "1"), "release manifest: json: *"},
      {"schema as float", R"({"schema":1.0})", "release manifest: json: *"},
      {"size as text", With("size", "12"), "release manifest: json: *"},
      {"platform as number", With("platform", 3), "release manifest: json: *"},
      {"schema missing", With("schema", kRemove), "release manifest: schema 0"},
      {"schema 2", With("schema", 2), "release manifest: schema 2"},
      {"other platform", With("platform", "windows"), "release manifest: platform \"windows\", not \"linux\""},
      {"platform case", With("platform", "Linux"), "release manifest: platform \"Linux\", not \"linux\""},
      {"bad version", With("version", "1.2"), "release manifest: version \"1.2\" is not X.Y.Z"},
      {"dot-dot", With("file", "linux/../x"), "release manifest: file \"linux/../x\""},
      {"empty component", With("file", "linux//x"), "release manifest: file \"linux//x\""},
      {"dot component", With("file", "linux/./x"), "release manifest: file \"linux/./x\""},
      {"trailing slash", With("file", "linux/x/"), "release manifest: file \"linux/x/\""},
      {"other folder", With("file", "other/x"), "release manifest: file \"other/x\""},
      {"prefix without slash", With("file", "linuxx/a"), "release manifest: file \"linuxx/a\""},
      {"just the folder", With("file", "linux/"), "release manifest: file \"linux/\""},
      {"backslash", With("file", "linux/a\\b"), "release manifest: file \"linux/a\\\\b\""},
      {"percent", With("file", "linux/a%2e"), "release manifest: file \"linux/a%2e\""},
      {"query", With("file", "linux/a?b"), "release manifest: file \"linux/a?b\""},
      {"fragment", With("file", "linux/a#b"), "release manifest: file \"linux/a#b\""},
      {"too large", With("size", 1073741825), "release manifest: size 1.073741825e+09"},
      {"zero", With("size", 0), "release manifest: size 0"},
      {"missing size", With("size", kRemove), "release manifest: size 0"},
      {"negative", With("size", -5), "release manifest: size -5"},
      {"fraction", With("size", 10.5), "release manifest: size 10.5"},
      {"62 hex", With("sha256", kHash.substr(0, 62)), "release manifest: sha256 \"" + kHash.substr(0, 62) + "\""},
      {"66 hex", With("sha256", kHash + "ab"), "release manifest: sha256 \"" + kHash + "ab\""},
      {"not hex", With("sha256", "z" + kHash.substr(1)), "release manifest: sha256 \"z" + kHash.substr(1) + "\""},
      // Checks run in order: the schema is reported before the bad size.
      {"order", R"({"schema":3,"size":-1})", "release manifest: schema 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseManifest m;
    // Old values are planted so that a parser which returned an error without clearing its output
    // would fail the last comparison.
    m.Platform = "stale";
    m.Size = 99;
    Error err = ParseReleaseManifest(c.doc, "linux", &m);
    ASSERT_TRUE(err);
    if (c.want.back() == '*') {
      // Drops the star and cuts the message to the same length, so only the start is compared;
      // substr also copes with a message shorter than that.
      EXPECT_EQ(err.Message().substr(0, c.want.size() - 1), c.want.substr(0, c.want.size() - 1)) << err.Message();
    } else {
      EXPECT_EQ(err.Message(), c.want);
    }
    EXPECT_EQ(m, ReleaseManifest{});
  }
}

TEST(ReleaseManifest, URLEscapesEachComponentAndJoinsOnce) {
  ReleaseManifest m;
  // A blank passes the file check, so it reaches URL, where it becomes "%20". Both spellings of
  // the base must give the same address, with a single slash at the join.
  ASSERT_FALSE(ParseReleaseManifest(With("file", "linux/a b.AppImage"), "linux", &m));
  EXPECT_EQ(m.URL("https://dl.example.com/releases/"), "https://dl.example.com/releases/linux/a%20b.AppImage");
  EXPECT_EQ(m.URL("https://dl.example.com/releases"), "https://dl.example.com/releases/linux/a%20b.AppImage");

  // Set directly, without the parser. The "ä" is two bytes in UTF-8 and each is escaped by itself,
  // giving "%C3%A4"; ';' and ',' are escaped as well, while "+&=@:$~" stays.
  m.File = "linux/v1/ä;x,+&=@:$~.AppImage";
  EXPECT_EQ(m.URL("https://h/"), "https://h/linux/v1/%C3%A4%3Bx%2C+&=@:$~.AppImage");
}

}  // namespace
}  // namespace hollvane::models
