/*
 * Checks keys from the real random source for shape and uniqueness, then uses fixed and failing
 * sources to pin the encoding and the abort.
 */
#include "core/data/adapters/account/idempotency_key_adapter.h"

#include <gtest/gtest.h>

#include <set>

namespace hollvane::adapters {
namespace {

TEST(IdempotencyKeyAdapterTest, KeysAre22UrlSafeCharactersWithoutPadding) {
  IdempotencyKeyAdapter keys;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string key = keys.New();
    ASSERT_EQ(key.size(), 22u) << key;
    for (char c : key) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << key;
    }
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// The byte 0xfb starts with the bits 111110, index 62 or "-", and the following full groups are 63
// or "_". The last byte leaves two set bits and four zero bits, index 48, hence the final "w".
TEST(IdempotencyKeyAdapterTest, EncodesTheSourceBytes) {
  IdempotencyKeyAdapter keys([](std::span<std::uint8_t> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i == 0 ? 0xfb : 0xff);
    return true;
  });
  // 0xfb 0xff ... uses both characters that differ from standard base64.
  EXPECT_EQ(keys.New(), "-____________________w");
}

TEST(Base64URLTest, MatchesTheStandardVectors) {
  // RFC 4648 section 10, without padding.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Base64URL(std::span(reinterpret_cast<const std::uint8_t*>(in.data()), in.size())), want);
  }
}

// The abort happens in a child process that GoogleTest starts, and the pattern is matched against
// its stderr.
TEST(IdempotencyKeyAdapterDeathTest, AFailingSourceStopsTheProcess) {
  IdempotencyKeyAdapter keys([](std::span<std::uint8_t>) { return false; });
  EXPECT_DEATH((void)keys.New(), "random source failed");
}

}  // namespace
}  // namespace hollvane::adapters
