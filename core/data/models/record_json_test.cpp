/*
 * Exercises the JSON layer from both ends: which texts become documents, and which bytes come out
 * when one is written. Parse is compared with nlohmann's own parser, and the streaming Writer with
 * Encode, so neither needs a long list of expected strings. Reader runs over documents that have
 * already parsed, which separates a wrong member type from a malformed text. Failures come back as
 * values, so each test asserts success before it uses a result. Tables of cases are traced by name
 * or text because their rows share one expectation.
 */
#include "core/data/models/record_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hollvane::models::record_json {
namespace {

// Each text is at most 80 bytes, far below the limit of 1024 passed here, so no refusal can come
// from the size check.
TEST(RecordJsonParse, RefusesMalformedDocumentsWithoutThrowing) {
  struct Case {
    const char* name;
    std::string text;
  };
  // In the UTF-8 cases, 0xC3 opens a two-byte sequence that 0x28 cannot continue, and 0xFF begins
  // no sequence at all. The surrogate case is plain ASCII and goes wrong only once its escape is
  // decoded. Forty brackets exceed kMaxDepth, which is 32.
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
  // One level below the limit; the exact edge has its own test further down.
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

// The writer gives Encode's text for the same members: every escape, the
// standard ones among them, and nlohmann's numbers.
TEST(RecordJsonWriter, WritesWhatEncodeWrites) {
  // The strings with control bytes and a NUL carry explicit lengths: without the 12, the NUL would
  // end its string after four characters. E2 80 A7 is U+2027, which shares two bytes with U+2028
  // (E2 80 A8) but needs no escape, so a check of the leading bytes alone would be caught.
  const std::vector<std::string> texts = {
      "", "plain", "quote \" backslash \\ slash /", "\b\f\n\r\t", std::string("\x01\x1f\x7f", 3),
      std::string("nul \0 inside", 12), "<a href=\"x\">&amp;</a>", "line\xE2\x80\xA8para\xE2\x80\xA9",
      "\xE2\x80\xA7 \xE2\x82\xAC", "caf\xC3\xA9 \xF0\x9F\x98\x80"};
  // Covers negative zero, very small and very large values, and the switch between plain and
  // exponent form: nlohmann writes 0.0001 as it stands but 1e-5 as 1e-05.
  const std::vector<double> numbers = {0.0, -0.0, 0.1, -0.25, 1.0, 1e-45, 3.4028234663852886e+38, 1e21, 1e-5,
                                       0.0001, 123456789012345680.0, 1e15, 1e16, 2.5e-7};
  OrderedJson doc = OrderedJson::object();
  std::string text;
  Writer w(text);
  w.BeginObject();
  for (size_t i = 0; i < texts.size(); ++i) {
    // Using the text in the name as well puts member names through the same escapes as values. The
    // prefix keeps them apart from the fixed names added below.
    const std::string key = "k" + texts[i];
    // OrderedJson keeps insertion order, so the document and the writer must receive their members
    // in the same sequence or the final comparison fails.
    doc[key] = texts[i];
    w.Key(key).String(texts[i]);
  }
  OrderedJson list = OrderedJson::array();
  w.Key("numbers").BeginArray();
  for (double v : numbers) {
    list.push_back(v);
    w.Double(v);
  }
  w.EndArray();
  doc["numbers"] = list;
  // The lowest int64 is written as a subtraction because 9223372036854775808 does not fit a signed
  // literal. This list becomes a JSON array; the one for "flags" becomes an object, since each of
  // its elements is a pair that starts with a string.
  doc["ints"] = {int64_t{-9223372036854775807 - 1}, uint64_t{18446744073709551615u}, 0};
  w.Key("ints").BeginArray().Int(-9223372036854775807 - 1).Uint(18446744073709551615u).Int(0).EndArray();
  doc["flags"] = {{"yes", true}, {"no", false}, {"empty", OrderedJson::array()}, {"none", OrderedJson::object()}};
  w.Key("flags").BeginObject().Key("yes").Bool(true).Key("no").Bool(false);
  w.Key("empty").BeginArray().EndArray().Key("none").BeginObject().EndObject().EndObject();
  w.EndObject();
  ASSERT_FALSE(w.Finish());
  Result<std::string> encoded = Encode(doc);
  ASSERT_TRUE(encoded.ok()) << encoded.error().Message();
  EXPECT_EQ(text, *encoded);

  // Text that is not UTF-8 is refused by both.
  for (std::string bad : {std::string("\xC3\x28"), std::string("\xED\xA0\x80"), std::string("\xFF"),
                          std::string("\xC0\xAF"), std::string("\xF4\x90\x80\x80"), std::string("cut \xE2\x80")}) {
    SCOPED_TRACE(bad);
    std::string out;
    Writer refused(out);
    refused.BeginObject().Key("a").String(bad).EndObject();
    // The chained calls return the writer and not an error, so bad text shows only here.
    EXPECT_TRUE(refused.Finish());
    EXPECT_FALSE(Encode(OrderedJson{{"a", bad}}).ok());
  }
}

TEST(RecordJsonParse, NestingStopsAfterThirtyTwoLevels) {
  EXPECT_TRUE(Parse(std::string(32, '[') + std::string(32, ']'), 1024).ok());
  EXPECT_FALSE(Parse(std::string(33, '[') + std::string(33, ']'), 1024).ok());
  // Objects count towards the depth just as arrays do: 33 of them around a single number are one
  // too many.
  std::string objects;
  for (int i = 0; i < 33; ++i) objects += "{\"k\":";
  objects += "1" + std::string(33, '}');
  EXPECT_FALSE(Parse(objects, 1024).ok());
}

TEST(RecordJsonParse, RefusesDocumentsOverTheLimit) {
  // The document is 6 + 100 + 2 = 108 bytes long. A limit of 108 admits it and 107 does not, so
  // the limit is inclusive.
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
  // Whole values such as 1.0 and 1e3 are still refused for an integer, because the parser stores
  // them as floating point. "AAE" lacks its padding, and "-_8=" uses the url-safe alphabet.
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
    // The reads below ask for all seven names used in the table, so refusing unknown members adds
    // no failure of its own.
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
    // The extra member does not undo reads already made: `known` holds 1 in both rounds.
    EXPECT_EQ(static_cast<bool>(in.Finish()), refuse);
    EXPECT_EQ(known, 1);
  }
  Result<Json> list = Parse("[1]", 1024);
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(Reader(*list, "test", false).Finish());  // not an object
}

TEST(RecordJsonBase64, StrictStandardForm) {
  Result<Bytes> ok = DecodeBase64Std("AAEC/w==");
  // The second group shows the padding at work: "/" is 63 and "w" is 48, or 111111 110000, which
  // gives 0xFF and four zero bits left over. In "AB==" below, "B" is 1, so those spare bits are
  // 0001 and the text is refused.
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (Bytes{0, 1, 2, 0xFF}));
  EXPECT_EQ(Base64Std(*ok), "AAEC/w==");
  // Searching backwards from position 0 tests for a prefix, so the offset itself is left open.
  EXPECT_EQ(DecodeBase64Std("AA=C").error().Message().rfind("illegal base64 data at input byte ", 0), 0u);
  EXPECT_FALSE(DecodeBase64Std("AAEC\n/w==").ok());
  EXPECT_FALSE(DecodeBase64Std("AB==").ok());  // stray bits
  EXPECT_TRUE(DecodeBase64Std("").ok());
}

}  // namespace
}  // namespace hollvane::models::record_json
