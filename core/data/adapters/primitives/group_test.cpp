// Ed25519ctx against RFC 8032 section 7.2, and ristretto255 against RFC 9496
// appendix A (testdata/ed25519ctx.json, testdata/ristretto255.json).
#include <gtest/gtest.h>

#include "core/data/adapters/primitives/ed25519ctx.h"
#include "core/data/adapters/primitives/ristretto255.h"
#include "testing/crypto_fixtures.h"

namespace hollvane::adapters::primitives {
namespace {

using models::Bytes;
using testing::Hex;
using testing::HexField;
using testing::ToHex;
using testing::FixedSpan;

// Signs each published vector and compares the exact bytes, which works because signing is
// deterministic. Each signature must then fail once the context, the message or the signature
// itself is changed.
TEST(Ed25519ctxTest, Rfc8032Vectors) {
  const nlohmann::json doc = testing::SourceJson("core/data/adapters/primitives/testdata/ed25519ctx.json");
  // Without a fixed count, a file that lost its vectors would pass with an empty loop.
  ASSERT_EQ(doc.at("vectors").size(), 4u);
  for (const nlohmann::json& v : doc.at("vectors")) {
    SCOPED_TRACE(v.at("name").get<std::string>());
    const Bytes seed = HexField(v, "SECRET KEY"), pk = HexField(v, "PUBLIC KEY");
    const Bytes message = HexField(v, "MESSAGE"), context = HexField(v, "CONTEXT");
    Result<Ed25519Signature> sig = Ed25519ctxSign(FixedSpan<32>(seed), message, context);
    ASSERT_TRUE(sig.ok());
    EXPECT_EQ(ToHex(*sig), v.at("SIGNATURE").get<std::string>());
    EXPECT_TRUE(Ed25519ctxVerify(FixedSpan<32>(pk), message, context, *sig));

    Bytes other_context = context;
    other_context.push_back('x');
    EXPECT_FALSE(Ed25519ctxVerify(FixedSpan<32>(pk), message, other_context, *sig));
    Bytes other_message = message;
    // Even a trailing zero byte must count as a different message.
    other_message.push_back(0);
    EXPECT_FALSE(Ed25519ctxVerify(FixedSpan<32>(pk), other_message, context, *sig));
    Ed25519Signature flipped = *sig;
    // Byte 40 lies in S, which fills bytes 32 to 63, so R stays intact and S changes by 2^64.
    flipped[40] ^= 1;
    EXPECT_FALSE(Ed25519ctxVerify(FixedSpan<32>(pk), message, context, flipped));
    // A plain Ed25519 signature of the same message is not an Ed25519ctx one.
    EXPECT_FALSE(Ed25519ctxVerify(FixedSpan<32>(pk), message, context, Ed25519Sign(FixedSpan<32>(seed), message)));
  }
  const Bytes seed(32, 1);
  // These three calls pin the limits of the context length: 0 and 256 bytes are refused, 255 is
  // accepted.
  EXPECT_FALSE(Ed25519ctxSign(FixedSpan<32>(seed), {}, {}).ok());
  EXPECT_FALSE(Ed25519ctxSign(FixedSpan<32>(seed), {}, Bytes(256, 1)).ok());
  EXPECT_TRUE(Ed25519ctxSign(FixedSpan<32>(seed), {}, Bytes(255, 1)).ok());
}

// Reaches each multiple of the generator in two ways, by scalar multiplication and by repeated
// addition, and compares both with the published encoding. Then it checks that bad encodings are
// refused and that uniform bytes map to the expected elements.
TEST(Ristretto255Test, GeneratorMultiplesInvalidEncodingsAndTheOneWayMap) {
  const nlohmann::json doc = testing::SourceJson("core/data/adapters/primitives/testdata/ristretto255.json");
  const nlohmann::json& multiples = doc.at("generator_multiples").at("B");
  ASSERT_EQ(multiples.size(), 16u);
  // The identity is a valid encoding, yet multiplying by zero returns no value, so the loop below
  // starts at 1.
  EXPECT_TRUE(RistrettoIsValid(FixedSpan<32>(Hex(multiples[0].get<std::string>()))));  // the identity
  std::optional<RistrettoElement> sum;
  for (size_t i = 1; i < multiples.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes n(32, 0);
    n[0] = static_cast<uint8_t>(i);
    const std::optional<RistrettoElement> p = RistrettoScalarMultBase(FixedSpan<32>(n));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(ToHex(*p), multiples[i].get<std::string>());
    EXPECT_TRUE(RistrettoIsValid(*p));
    // The first round takes B itself and later rounds add B once more: at i = 3 the sum is 2B + B,
    // which must encode as multiples[3]. The assertion after it keeps the next round from reading
    // an empty sum.
    sum = i == 1 ? p : RistrettoAdd(*sum, FixedSpan<32>(Hex(multiples[1].get<std::string>())));
    ASSERT_TRUE(sum.has_value());
    EXPECT_EQ(ToHex(*sum), multiples[i].get<std::string>());
  }
  size_t invalid = 0;
  for (const nlohmann::json& group : doc.at("invalid_encodings").at("groups")) {
    for (const nlohmann::json& e : group.at("encodings")) {
      SCOPED_TRACE(e.get<std::string>());
      EXPECT_FALSE(RistrettoIsValid(FixedSpan<32>(Hex(e.get<std::string>()))));
      ++invalid;
    }
  }
  // The total shows that all the groups were walked and none came up empty unnoticed.
  EXPECT_EQ(invalid, 29u);
  for (const nlohmann::json& pair : doc.at("element_derivation").at("pairs")) {
    EXPECT_EQ(ToHex(RistrettoFromUniform(FixedSpan<64>(HexField(pair, "I")))), pair.at("O").get<std::string>());
  }
  const nlohmann::json& same = doc.at("element_derivation_same_output");
  for (const nlohmann::json& input : same.at("I")) {
    // The map is not one-to-one: these different inputs must all land on the same element.
    EXPECT_EQ(ToHex(RistrettoFromUniform(FixedSpan<64>(Hex(input.get<std::string>())))), same.at("O").get<std::string>());
  }
}

// Works with scalars small enough to check by hand. They are little-endian, so 2 and 3 sit in byte
// 0, and so do 2 * 3 = 6 and 2 + 3 = 5, with no reduction.
TEST(Ristretto255Test, ScalarArithmetic) {
  Bytes two(32, 0), three(32, 0), zero(32, 0);
  two[0] = 2;
  three[0] = 3;
  const RistrettoScalar six = RistrettoScalarMul(FixedSpan<32>(two), FixedSpan<32>(three));
  EXPECT_EQ(six[0], 6);
  const RistrettoScalar five = RistrettoScalarAdd(FixedSpan<32>(two), FixedSpan<32>(three));
  EXPECT_EQ(five[0], 5);
  const std::optional<RistrettoScalar> inv = RistrettoScalarInvert(FixedSpan<32>(three));
  ASSERT_TRUE(inv.has_value());
  // The inverse of 3 is a large number modulo the group order; multiplying it by 3 must wrap round
  // to 1.
  const RistrettoScalar one = RistrettoScalarMul(*inv, FixedSpan<32>(three));
  EXPECT_EQ(one[0], 1);
  // Zero has no inverse, and zero times the base point is the identity; both come back as an empty
  // optional.
  EXPECT_FALSE(RistrettoScalarInvert(FixedSpan<32>(zero)).has_value());
  EXPECT_FALSE(RistrettoScalarMultBase(FixedSpan<32>(zero)).has_value());
  // (2 * 3) * B == 2 * (3 * B).
  const auto p3 = RistrettoScalarMultBase(FixedSpan<32>(three));
  const auto p6 = RistrettoScalarMultBase(six);
  const auto p6b = RistrettoScalarMult(FixedSpan<32>(two), *p3);
  ASSERT_TRUE(p3 && p6 && p6b);
  EXPECT_EQ(*p6, *p6b);
  // 6B - 3B = 3B checks subtraction against points already computed.
  EXPECT_EQ(*RistrettoSub(*p6, *p3), *p3);
  Bytes wide(64, 0);
  wide[0] = 7;
  // 7 is below the group order, so reducing the 64-byte value leaves it as it is.
  EXPECT_EQ(RistrettoScalarReduce(FixedSpan<64>(wide))[0], 7);
}

}  // namespace
}  // namespace hollvane::adapters::primitives
