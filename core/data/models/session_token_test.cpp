/*
 * Checks the token's text form, hash, JSON form and printed form, mostly from one known token of
 * the bytes 0 to 31. The refusal cases also pin the error value, and the JSON test checks that a
 * failed read leaves the target as it was.
 */
#include "core/data/models/session_token.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/data/consts/errors.h"

namespace hollvane::models {
namespace {

// The last character, 8, stands for the six bits 111100; its low two bits are the spare ones and
// must be 0.
constexpr const char* kBytes0To31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(NewSessionToken, AcceptsOnlyCanonicalFortyThreeCharacterTexts) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Most refused texts keep the length of 43, so the length check alone can't reject them.
  // Replacing the final 8 with 9 (111101) sets a spare bit, and the '+' case differs from the
  // accepted text above it only in its first character.
  const Case cases[] = {
      {"bytes 0..31", kBytes0To31, true},
      {"url alphabet with - and _", "-__-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v4", true},
      {"32 zero bytes", std::string(42, 'A') + "A", false},
      {"44 characters", std::string(kBytes0To31) + "A", false},
      {"42 characters", std::string(kBytes0To31).substr(0, 42), false},
      {"stray bits in the last character", std::string(kBytes0To31).substr(0, 42) + "9", false},
      {"padding", std::string(kBytes0To31).substr(0, 42) + "=", false},
      {"standard alphabet '+'", "+__-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v4", false},
      {"blank inside", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd h8", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<SessionToken> token = NewSessionToken(c.text);
    EXPECT_EQ(token.ok(), c.ok);
    if (c.ok) {
      // Encoding must give back the input exactly, not just an equal token.
      EXPECT_EQ(token->Encode(), c.text);
    } else {
      EXPECT_TRUE(errors::Is(token.error(), consts::ErrSessionInvalid));
    }
  }
}

TEST(SessionToken, HashIsTheSha256OfTheBytes) {
  Result<SessionToken> token = NewSessionToken(kBytes0To31);
  ASSERT_TRUE(token.ok());
  const Bytes32 hash = token->Hash();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : hash) {
    // High half of the byte first, as hexadecimal digests are written.
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  EXPECT_EQ(hex, "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(token->bytes()[i], i);
}

TEST(SessionToken, JsonIsTheTextAsAString) {
  Result<SessionToken> token = NewSessionToken(kBytes0To31);
  ASSERT_TRUE(token.ok());
  EXPECT_EQ(token->MarshalJSON(), std::string("\"") + kBytes0To31 + "\"");

  SessionToken read;
  // An Error tests true when it holds a failure, so false means the read succeeded.
  ASSERT_FALSE(read.UnmarshalJSON(token->MarshalJSON()));
  EXPECT_TRUE(read == *token);

  // Wrong JSON types, a text that is too short, a string without its closing quote, and no input
  // at all.
  const char* bad[] = {"43", "null", "[\"x\"]", "\"short\"", "\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",
                       "{\"a\":1}", ""};
  for (const char* data : bad) {
    SCOPED_TRACE(data);
    // A fresh copy for each input, so one failure can't hide or cause another.
    SessionToken kept = *token;
    EXPECT_TRUE(errors::Is(kept.UnmarshalJSON(data), consts::ErrSessionInvalid));
    EXPECT_TRUE(kept == *token);  // unchanged on failure
  }
}

// Streaming and both string methods must agree, since any of them could put a token in a log.
TEST(SessionToken, PrintsRedacted) {
  Result<SessionToken> token = NewSessionToken(kBytes0To31);
  ASSERT_TRUE(token.ok());
  std::ostringstream out;
  out << *token;
  EXPECT_EQ(out.str(), "models.SessionToken(redacted)");
  EXPECT_EQ(token->String(), "models.SessionToken(redacted)");
  EXPECT_EQ(token->GoString(), "models.SessionToken(redacted)");
}

}  // namespace
}  // namespace hollvane::models
