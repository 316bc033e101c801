/*
 * Fixes the encoder's output byte for byte, because a changed byte would change the digests
 * computed over it. Tables cover ordering, escapes, damaged UTF-8 and number forms, then one known
 * SHA-256 ties the encoding to Digest. The last test covers the separate number form used in
 * messages.
 */
#include "core/data/models/json_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/data/models/digest.h"

namespace hollvane::models {
namespace {

using nlohmann::ordered_json;

// Writes the high half of each byte first, so 0x3d gives "3d" and the 32 bytes give 64 characters.
std::string Hex(const Sha256Sum& sum) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : sum) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

TEST(EncodeJson, WritesTheHashedFormByteForByte) {
  struct Case {
    const char* name;
    ordered_json value;
    std::string want;
  };
  // Some literals are split, as in "\xff" followed by "b", because a hex escape would otherwise
  // swallow the letter. The integers include 9007199254740993, which a double cannot hold exactly,
  // and one beyond the int64 range. The floats sit on both sides of the limits: 1e20 is written
  // out, 1e21 is not.
  const Case cases[] = {
      {"members keep their order", ordered_json{{"z", 1}, {"a", 2}}, R"({"z":1,"a":2})"},
      {"html characters", "<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
      {"control characters", std::string("\n\r\t\b\f\x01\x1f", 7) + "\\",
       R"("\n\r\t\b\f\u0001\u001f\\")"},
      {"utf-8 kept", "Ёлка €", "\"Ёлка €\""},
      {"invalid utf-8 replaced", std::string("a\xff" "b\xC3", 4), R"("a\ufffdb\ufffd")"},
      {"surrogate half replaced", std::string("\xED\xA0\x80", 3), R"("\ufffd\ufffd\ufffd")"},
      {"integers", ordered_json::array({0, -7, 9007199254740993LL, 18446744073709551615ULL}),
       "[0,-7,9007199254740993,18446744073709551615]"},
      {"floats", ordered_json::array({2.5, 1e20, 1e21, 1e-6, 1e-7, -0.125, 100.0}),
       "[2.5,100000000000000000000,1e+21,0.000001,1e-7,-0.125,100]"},
      {"nested", ordered_json{{"a", ordered_json::array({true, false, nullptr})}, {"o", ordered_json::object()}},
       R"({"a":[true,false,null],"o":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = EncodeJson(c.value);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// The number sits inside an object, so the error has to travel up from the nested value, and
// Digest has to fail with it.
TEST(EncodeJson, RefusesNumbersJsonCannotHold) {
  for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(v);
    Result<std::string> got = EncodeJson(ordered_json{{"x", v}});
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().Message().find("unsupported value"), std::string::npos);
    EXPECT_FALSE(Digest(ordered_json{{"x", v}}).ok());
  }
}

TEST(Digest, IsTheSha256OfTheEncoding) {
  // Member "b" comes before "a" on purpose: sorting the keys would give a different hash.
  ordered_json value{{"b", "<x> &"}, {"a", ordered_json::array({1, 2.5, true, nullptr})}};
  Result<Sha256Sum> sum = Digest(value);
  ASSERT_TRUE(sum.ok());
  // sha256 of {"b":"\u003cx\u003e \u0026","a":[1,2.5,true,null]}
  EXPECT_EQ(Hex(*sum), "3dbe8b39e48aa17ccd5e53eac98415391b8134d1b976bb707e191dadf704a80d");
}

TEST(FormatShortFloat, ShowsNumbersAsMessagesDo) {
  struct Case {
    double v;
    const char* want;
  };
  // Rows straddle both thresholds: 0.0001 and 100000 stay plain, while 0.00001 and 1e6 take an
  // exponent.
  const Case cases[] = {
      {0, "0"},          {-5, "-5"},          {10.5, "10.5"},     {100000, "100000"},
      {1e6, "1e+06"},    {1073741825, "1.073741825e+09"},        {0.0001, "0.0001"},
      {0.00001, "1e-05"}, {1073741824.5, "1.0737418245e+09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatShortFloat(c.v), c.want);
  }
}

}  // namespace
}  // namespace hollvane::models
