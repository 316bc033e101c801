#include "core/data/models/record_json.h"

#include <gtest/gtest.h>

namespace hollvane::models::record_json {
namespace {

TEST(RecordJsonParse, RefusesMalformedDocumentsWithoutThrowing) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"truncated object", "{\"a\":1"},
      {"truncated string", "{\"a\":\"x"},
      {"trailing value", "{} {}"},
      {"trailing garbage", "{}x"},
      {"comment", "{/* c */}"},
      {"duplicate member", "{\"a\":1,\"a\":1}"},
      {"duplicate member nested", "{\"o\":{\"k\":1,\"b\":2,\"k\":3}}"},
      {"duplicate inside a list element", "[{\"k\":1},{\"k\":1,\"k\":2}]"},
      {"invalid UTF-8 in a string", "{\"a\":\"\xC3\x28\"}"},
      {"invalid UTF-8 in a name", "{\"\xFF\":1}"},
      {"lone surrogate escape", "{\"a\":\"\\ud800\"}"},
      {"control character in a string", "{\"a\":\"\x01\"}"},
      {"nested too deeply", std::string(40, '[') + std::string(40, ']')},
      {"single quotes", "{'a':1}"},
      {"NaN", "{\"a\":NaN}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Parse(c.text, 1024).ok());
  }
  // The same name in sibling objects is no duplicate.
  EXPECT_TRUE(Parse("{\"a\":{\"k\":1},\"b\":{\"k\":2}}", 1024).ok());
  EXPECT_TRUE(Parse(std::string(31, '[') + std::string(31, ']'), 1024).ok());
}

TEST(RecordJsonParse, BuildsTheSameDocumentAsThePlainParser) {
  const std::string text =
      R"({"photos":[{"id":1,"rel_path":"a/b.jpg","missing":null},{"id":2,"rel_path":"c \u00e9\n.jpg",)"
      R"("missing":"2024-01-02T00:00:00Z"}],"empty":{},"none":[],"nested":[[1,[2,[3]]],{"x":{"y":[true,false]}}],)"
      R"("big":18446744073709551615,"neg":-9223372036854775808,"float":-1.5e-3,"zero":0})";
  Result<Json> parsed = Parse(text, 4096);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  EXPECT_EQ(*parsed, Json::parse(text));
  // Scalars and containers at the top are documents too.
  for (const char* doc : {"3", "\"s\"", "null", "[]", "[{}]"}) {
    SCOPED_TRACE(doc);
    Result<Json> one = Parse(doc, 64);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(*one, Json::parse(doc));
  }
}

TEST(RecordJsonParse, NestingStopsAfterThirtyTwoLevels) {
  EXPECT_TRUE(Parse(std::string(32, '[') + std::string(32, ']'), 1024).ok());
  EXPECT_FALSE(Parse(std::string(33, '[') + std::string(33, ']'), 1024).ok());
  std::string objects;
  for (int i = 0; i < 33; ++i) objects += "{\"k\":";
  objects += "1" + std::string(33, '}');
  EXPECT_FALSE(Parse(objects, 1024).ok());
}

TEST(RecordJsonParse, RefusesDocumentsOverTheLimit) {
  const std::string doc = "{\"a\":\"" + std::string(100, 'x') + "\"}";
  EXPECT_TRUE(Parse(doc, doc.size()).ok());
  EXPECT_FALSE(Parse(doc, doc.size() - 1).ok());
}

TEST(RecordJsonEncode, UsesTheStandardEscapes) {
  OrderedJson doc = OrderedJson::object();
  doc["z"] = "<a href=\"x\">&amp;</a>";
  doc["a"] = "line\u2028sep\u2029\n\t\x01\x7f";
  Result<std::string> out = Encode(doc);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            "{\"z\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e\","
            "\"a\":\"line\\u2028sep\\u2029\\n\\t\\u0001\x7f\"}");
}

TEST(RecordJsonEncode, RefusesTextThatIsNotUtf8) {
  OrderedJson doc = OrderedJson::object();
  doc["a"] = std::string("\xC3\x28");
  EXPECT_FALSE(Encode(doc).ok());
}

TEST(RecordJsonReader, ChecksTypesAndRanges) {
  struct Case {
    const char* name;
    std::string doc;
    bool ok;
  };
  const Case cases[] = {
      {"all members well formed",
       R"({"i":-9223372036854775808,"u":4294967295,"s":"x","b":true,"y":"AAEC","h":65535,"o":255})", true},
      {"nulls leave fields alone", R"({"i":null,"u":null,"s":null,"b":null,"y":null})", true},
      {"int64 above range", R"({"i":9223372036854775808})", false},
      {"number beyond 64 bits", R"({"i":123456789012345678901234567890})", false},
      {"float for an integer", R"({"i":1.0})", false},
      {"exponent for an integer", R"({"i":1e3})", false},
      {"uint32 above range", R"({"u":4294967296})", false},
      {"negative uint32", R"({"u":-1})", false},
      {"uint16 above range", R"({"h":65536})", false},
      {"uint8 above range", R"({"o":256})", false},
      {"string for an integer", R"({"i":"1"})", false},
      {"number for a string", R"({"s":1})", false},
      {"number for a bool", R"({"b":1})", false},
      {"bytes not base64", R"({"y":"%%%%"})", false},
      {"bytes without padding", R"({"y":"AAE"})", false},
      {"bytes as url-safe base64", R"({"y":"-_8="})", false},
      {"bytes as a list", R"({"y":[1,2]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Json> parsed = Parse(c.doc, 1024);
    ASSERT_TRUE(parsed.ok());
    Reader in(*parsed, "test", /*refuse_unknown=*/true);
    int64_t i = 5;
    uint32_t u = 0;
    uint16_t h = 0;
    uint8_t o = 0;
    std::string s;
    bool b = false;
    Bytes y;
    in.Int64("i", i);
    in.Uint32("u", u);
    in.Uint16("h", h);
    in.Uint8("o", o);
    in.String("s", s);
    in.Bool("b", b);
    in.Bytes("y", y);
    EXPECT_EQ(!in.Finish(), c.ok) << in.Finish().Message();
  }
}

TEST(RecordJsonReader, RefusesUnknownMembersOnlyWhenAsked) {
  Result<Json> parsed = Parse(R"({"known":1,"extra":2})", 1024);
  ASSERT_TRUE(parsed.ok());
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse);
    Reader in(*parsed, "test", refuse);
    int64_t known = 0;
    in.Int64("known", known);
    EXPECT_EQ(static_cast<bool>(in.Finish()), refuse);
    EXPECT_EQ(known, 1);
  }
  Result<Json> list = Parse("[1]", 1024);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(Reader(*list, "test", false).Finish());  // not an object
}

TEST(RecordJsonBase64, StrictStandardForm) {
  Result<Bytes> ok = DecodeBase64Std("AAEC/w==");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (Bytes{0, 1, 2, 0xFF}));
  EXPECT_EQ(Base64Std(*ok), "AAEC/w==");
  EXPECT_EQ(DecodeBase64Std("AA=C").error().Message().rfind("illegal base64 data at input byte ", 0), 0u);
  EXPECT_FALSE(DecodeBase64Std("AAEC\n/w==").ok());
  EXPECT_FALSE(DecodeBase64Std("AB==").ok());  // stray bits
  EXPECT_TRUE(DecodeBase64Std("").ok());
}

}  // namespace
}  // namespace hollvane::models::record_json
