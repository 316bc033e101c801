/*
 * Holds the document rules to a table of hand-picked texts, to a second reading by nlohmann's
 * parser, and to a round trip through compression. Check turns CheckJSON's result into a short
 * string such as "schema 3" or "field:doc/json", and OracleCheck answers in the same words, so the
 * two can be compared directly. WideObject and Nested build the texts that reach the limits on
 * names and depth. The closing tests cover the zlib layer and the pair of size limits.
 */
#include "core/data/adapters/e2e/document.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/data/adapters/primitives/zlib_codec.h"
#include "core/data/models/unicode.h"
#include "testing/e2e_fixtures.h"
#include "testing/text_edits.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using testing::Outcome;

std::string Check(std::string_view json) {
  Result<int64_t> schema = CheckJSON("doc", models::TextBytes(json));
  return schema.ok() ? "schema " + std::to_string(*schema) : Outcome(schema);
}

// The same rules through nlohmann's strict parser, event by event, written
// as plainly as they read: a slow but independent judge that the checker
// must agree with on any text. It stops at its first failure, as the
// checker does.
class OracleChecker final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string failure;  // "json", "schema" or empty
  int64_t schema = 0;

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  // A number in range clears schema_next_ before Scalar looks at it, so Scalar lets it through. 0
  // or 2147483648 leaves the flag set and fails there as "schema".
  bool number_unsigned(number_unsigned_t v) override {
    if (schema_next_ && v >= 1 && v <= 2147483647) {
      schema = static_cast<int64_t>(v);
      schema_next_ = false;
    }
    return Scalar();
  }
  // An integer too large for 64 bits arrives here, as do 1.0 and 1e0, so in the schema's place
  // each of them fails as "schema".
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool string(string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Fail("json"); }
  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override {
    if (!names_.back().insert(k).second) return Fail("json");
    schema_next_ = names_.size() == 1 && k == "schema";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return Fail("json");
  }

 private:
  bool Fail(const char* why) {
    if (failure.empty()) failure = why;
    return false;
  }
  // With no container open the whole text is a bare value such as 1, which is no document.
  bool Scalar() {
    if (names_.empty()) return Fail("json");
    return !schema_next_ || Fail("schema");
  }
  // The size is tested before the new frame goes on: with 63 open the 64th is taken, with 64 open
  // the next is refused. A container where the schema's number belongs, as in {"schema":{}}, is a
  // "schema" failure.
  bool Open(bool object) {
    if (names_.empty() && !object) return Fail("json");
    if (schema_next_) return Fail("schema");
    if (names_.size() == 64) return Fail("json");
    names_.emplace_back();
    return true;
  }
  // Dropping the frame forgets its names, so two sibling objects may both hold "k".
  bool Close() {
    names_.pop_back();
    return true;
  }

  std::vector<std::set<std::string>> names_;  // an array's stays empty
  bool schema_next_ = false;  // the top-level "schema"'s value comes next
};

// What the nlohmann reading says of a text, in Check's words.
std::string OracleCheck(std::string_view json) {
  const std::span<const uint8_t> bytes = models::TextBytes(json);
  if (!models::IsValidUtf8(json) || json.starts_with("\xEF\xBB\xBF") || HasLoneSurrogate(bytes) ||
      json.find('\0') != std::string_view::npos)
    return "field:doc/json";
  OracleChecker checker;
  const bool parsed =
      nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &checker, nlohmann::json::input_format_t::json, true);
  // A handler that returns false makes sax_parse return false too, so a schema failure has to be
  // picked out before parsed is looked at.
  if (checker.failure == "schema") return "field:doc/schema";
  if (!parsed || !checker.failure.empty()) return "field:doc/json";
  // Still 0 when no top-level "schema" came by, as in {} or {"a":{"schema":1}}.
  if (checker.schema <= 0) return "field:doc/schema";
  return "schema " + std::to_string(checker.schema);
}

// An object of `n` members "k0".."k<n-1>", then `last`: a value to follow.
std::string WideObject(int n, const std::string& last) {
  // `last` brings its own comma: with n = 2 and last = ,"k1":0 the result is
  // {"schema":1,"k0":0,"k1":1,"k1":0}.
  std::string s = "{\"schema\":1";
  for (int i = 0; i < n; ++i) s += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  return s + last + "}";
}

// `depth` counts the top-level object: Nested(3) is {"schema":1,"a":[{"b":0}]}. Arrays and objects
// take turns, so both kinds count towards the limit.
std::string Nested(int depth) {
  std::string s = "{\"schema\":1,\"a\":";
  for (int i = 1; i < depth; ++i) s += (i % 2) ? "[" : "{\"b\":";
  s += "0";
  // Runs back over the same i, so parity picks the closer that matches each opener.
  for (int i = depth - 1; i >= 1; --i) s += (i % 2) ? "]" : "}";
  return s + "}";
}

TEST(DocumentTest, JsonRulesAndTheSchema) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;
  };
  // The checker lists an object's first 16 names and moves to a hash set after that. "schema" and
  // k0 to k14 fill the list, so repeating k3 shows that the list was carried into the set, and
  // repeating k39 that the set itself is searched. In the sibling case "b" reuses the frame of a
  // 31-name object, where a leftover k3 would count as a duplicate.
  const Case cases[] = {
      {"plain", R"({"schema":3,"albums":[]})", "schema 3"},
      {"largest schema", R"({"schema":2147483647})", "schema 2147483647"},
      {"schema after other keys", R"({"a":{"schema":"x"},"schema":1})", "schema 1"},
      {"same key in two objects", R"({"schema":1,"a":{"k":1},"b":{"k":2}})", "schema 1"},
      {"white space around", " \n{ \"schema\" : 1 }\t\n", "schema 1"},
      {"schema 0", R"({"schema":0})", "field:doc/schema"},
      {"schema -1", R"({"schema":-1})", "field:doc/schema"},
      {"schema -0", R"({"schema":-0})", "field:doc/schema"},
      {"schema 1.0", R"({"schema":1.0})", "field:doc/schema"},
      {"schema 1e0", R"({"schema":1e0})", "field:doc/schema"},
      {"schema as text", R"({"schema":"1"})", "field:doc/schema"},
      {"schema 2147483648", R"({"schema":2147483648})", "field:doc/schema"},
      {"schema past 64 bits", R"({"schema":99999999999999999999999})", "field:doc/schema"},
      {"schema null", R"({"schema":null})", "field:doc/schema"},
      {"schema an object", R"({"schema":{}})", "field:doc/schema"},
      {"schema only nested", R"({"a":{"schema":1}})", "field:doc/schema"},
      {"no schema", R"({})", "field:doc/schema"},
      {"duplicate key", R"({"schema":1,"a":1,"a":2})", "field:doc/json"},
      {"duplicate schema", R"({"schema":1,"schema":1})", "field:doc/json"},
      {"duplicate key in a nested object", R"({"schema":1,"a":{"k":1,"k":1}})", "field:doc/json"},
      {"duplicate key once unescaped", R"({"schema":1,"a":1,"\u0061":2})", "field:doc/json"},
      {"forty members", WideObject(40, ""), "schema 1"},
      {"duplicate of an early member among forty", WideObject(40, ",\"k3\":0"), "field:doc/json"},
      {"duplicate of a late member among forty", WideObject(40, ",\"k39\":0"), "field:doc/json"},
      {"a wide object's names not kept by its sibling", R"({"schema":1,"a":)" + WideObject(30, "") +
           R"(,"b":{"k3":1,"schema":2}})", "schema 1"},
      {"64 levels", Nested(64), "schema 1"},
      {"65 levels", Nested(65), "field:doc/json"},
      {"byte-order mark", "\xEF\xBB\xBF{\"schema\":1}", "field:doc/json"},
      {"invalid UTF-8", "{\"schema\":1,\"a\":\"\xC3\x28\"}", "field:doc/json"},
      {"UTF-8 surrogate", "{\"schema\":1,\"a\":\"\xED\xA0\x80\"}", "field:doc/json"},
      {"surrogate pair", R"({"schema":1,"a":"\uD83D\uDE00"})", "schema 1"},
      {"lone high surrogate", R"({"schema":1,"a":"\uD83D"})", "field:doc/json"},
      {"lone high surrogate before text", R"({"schema":1,"a":"\uD83Dx"})", "field:doc/json"},
      {"lone low surrogate", R"({"schema":1,"a":"\uDE00"})", "field:doc/json"},
      {"two high surrogates", R"({"schema":1,"a":"\uD83D\uD83D"})", "field:doc/json"},
      {"escaped backslash then u", R"({"schema":1,"a":"\\uD83D"})", "schema 1"},
      {"lone surrogate in a key", R"({"schema":1,"\uDE00":1})", "field:doc/json"},
      {"an array", R"([{"schema":1}])", "field:doc/json"},
      {"a number", "1", "field:doc/json"},
      {"empty", "", "field:doc/json"},
      {"trailing object", R"({"schema":1}{})", "field:doc/json"},
      {"trailing comma", R"({"schema":1,})", "field:doc/json"},
      {"trailing garbage", R"({"schema":1} x)", "field:doc/json"},
      {"cut short", R"({"schema":1,"a":[)", "field:doc/json"},
      {"comment", "{\"schema\":1 /* c */}", "field:doc/json"},
      {"NUL after the document", std::string("{\"schema\":1}\0", 13), "field:doc/json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(c.json), c.want);
  }
}

// Texts a byte or a few away from valid documents, where a hand-written
// walk of the text goes wrong: each is judged as the strict parser judges it.
TEST(DocumentTest, AgreesWithAStrictParserOnTextsNearDocuments) {
  const std::vector<std::string> seeds = {
      R"({"schema":1,"albums":[{"id":1,"path":"/a/\u00e9t\u00e9","title":"Summer \"24\""}],"n":-12.5e+3})",
      R"({"schema":2147483647,"a":[true,false,null,[],{},0,-0,1E5,0.25],"b":{"k":"\\\/\b\f\n\r\t"}})",
      R"({"a":{"schema":"x"},"schema":7,"\u0073chem\u0061":1})",
      R"({"schema":1,"emoji":"\uD83D\uDE00","k\u00e9":1,"k\u00c3\u00a9":2,"ké":3})",
      WideObject(20, ",\"k\\u0031\":1"),
      Nested(63),
  };
  // JSON's own punctuation, pieces of numbers, escapes and literals, white space, a raw control
  // byte, and the two bytes of "é" as separate choices, so that an edit can also break the UTF-8.
  static constexpr std::string_view kAlphabet = "{}[]:,\"\\ux0123456789-+.eE tfn\n\t\x01a\xc3\xa9";
  std::mt19937 rng(20261217);
  std::vector<std::string> cases(seeds);
  for (const std::string& seed : seeds) {
    // Six seeds with 3000 edits each, plus the seeds themselves, make 18006 texts.
    for (int round = 0; round < 3000; ++round) cases.push_back(testing::EditedText(seed, kAlphabet, 3, rng));
  }
  int accepted = 0;
  for (const std::string& text : cases) {
    const std::string want = OracleCheck(text);
    ASSERT_EQ(Check(text), want) << text;
    accepted += want.starts_with("schema ");
  }
  // The edits must leave some texts valid, or the checker's acceptance goes untested.
  EXPECT_GT(accepted, 500);
}

TEST(DocumentTest, DepthIsRefusedWithoutWalkingAMillionLevels) {
  // The top-level object is level 1, so the 63rd bracket opens level 64 and the 64th is refused;
  // the walk ends there.
  const std::string deep = "{\"schema\":1,\"a\":" + std::string(1000000, '[');
  EXPECT_EQ(Check(deep), "field:doc/json");
}

TEST(DocumentTest, CompressedDocumentsUnderTheirLimit) {
  const std::string json = R"({"schema":2,"text":")" + std::string(5000, 'x') + "\"}";
  Result<Bytes> z = CompressDocument("doc", models::TextBytes(json));
  ASSERT_TRUE(z.ok());
  const auto size = static_cast<int64_t>(json.size());
  // The limit is inclusive: the text is 5022 bytes long, so 5022 reads it and 5021, in the table
  // below, does not.
  Result<Document> exact = ReadDocument("doc", *z, size);
  ASSERT_TRUE(exact.ok()) << exact.error().Message();
  EXPECT_EQ(exact->Schema, 2);
  EXPECT_EQ(std::string(exact->JSON.begin(), exact->JSON.end()), json);

  Bytes trailing = *z;
  trailing.push_back(0);
  Bytes dictionary = *z;
  // Bit 0x20 of the second zlib header byte announces a preset dictionary.
  dictionary[1] |= 0x20;
  Bytes damaged = *z;
  // Inverting all eight bits guarantees that the byte changes, whatever it held.
  damaged[damaged.size() / 2] ^= 0xFF;
  // Compressed directly, since CompressDocument would refuse an array before it reached zlib. The
  // stream itself is sound, so the refusal has to come from the JSON rules after decompression.
  const Bytes not_json = primitives::ZlibCompress(models::TextBytes("[1,2]"));
  struct Case {
    const char* name;
    Bytes input;
    int64_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"one byte over the limit", *z, size - 1, "field:doc/decompressed size"},
      {"bytes after the stream", trailing, size, "field:doc/zlib"},
      {"preset dictionary bit", dictionary, size, "field:doc/zlib"},
      {"damaged", damaged, size, "field:doc/zlib"},
      {"not zlib", Bytes(json.begin(), json.end()), size, "field:doc/zlib"},
      {"empty", {}, size, "field:doc/zlib"},
      {"compressed but not a document", not_json, size, "field:doc/json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(ReadDocument("doc", c.input, c.limit)), c.want);
  }
  // The rules apply on the way in as well: well-formed JSON without a schema is never compressed.
  EXPECT_EQ(Outcome(CompressDocument("doc", models::TextBytes("{\"a\":1}"))), "field:doc/schema");
}

TEST(DocumentTest, LimitsMustBothBePositive) {
  EXPECT_EQ(Outcome(DocumentLimits{1, 1}.Check()), "ok");
  EXPECT_EQ(Outcome(DocumentLimits{0, 1}.Check()), "e2e: a document is read only with both of its limits");
  EXPECT_EQ(Outcome(DocumentLimits{1, -1}.Check()), "e2e: a document is read only with both of its limits");
}

}  // namespace
}  // namespace hollvane::adapters::e2e
