// SHA-2, HMAC and HKDF against published values (FIPS 180 "abc", RFC 4231
// test case 2, RFC 5869 test cases 1 and 3; the SHA-512 HKDF value was
// computed with Python's cryptography package).
#include <gtest/gtest.h>

#include "core/data/adapters/primitives/hkdf.h"
#include "core/data/adapters/primitives/hmac.h"
#include "core/data/adapters/primitives/sha2.h"
#include "testing/crypto_fixtures.h"

namespace hollvane::adapters::primitives {
namespace {

using testing::Hex;
using testing::ToHex;

TEST(Sha2Test, OneShotAndIncrementalAgree) {
  EXPECT_EQ(ToHex(Sha256(models::TextBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(Sha512(models::TextBytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f");
  Sha512Digest pieces{};
  Hasher(HashKind::kSha512).Update("a").Update("").Update("bc").Finish(pieces);
  EXPECT_EQ(pieces, Sha512(models::TextBytes("abc")));
}

TEST(HmacTest, Rfc4231CaseTwoAndAnEmptyKey) {
  const auto key = models::TextBytes("Jefe");
  const auto msg = models::TextBytes("what do ya want for nothing?");
  EXPECT_EQ(ToHex(HmacSha256(key, msg)), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(ToHex(HmacSha512(key, msg)),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
            "caeab1a34d4a6b4b636e070a38bce737");
  EXPECT_EQ(ToHex(HmacSha256({}, models::TextBytes("abc"))),
            "fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351");
}

TEST(HkdfTest, Rfc5869CasesInOneStepAndInTwo) {
  const models::Bytes ikm = Hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  const models::Bytes salt = Hex("000102030405060708090a0b0c");
  const models::Bytes info = Hex("f0f1f2f3f4f5f6f7f8f9");
  const std::string case1 = "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865";
  EXPECT_EQ(ToHex(Hkdf(HashKind::kSha256, ikm, salt, info, 42).span()), case1);
  const models::SecretBytes prk = HkdfExtract(HashKind::kSha256, salt, ikm);
  EXPECT_EQ(ToHex(prk.span()), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  EXPECT_EQ(ToHex(HkdfExpand(HashKind::kSha256, prk.span(), info, 42).span()), case1);
  // Case 3: no salt and no info.
  EXPECT_EQ(ToHex(Hkdf(HashKind::kSha256, ikm, {}, {}, 42).span()),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  EXPECT_EQ(ToHex(Hkdf(HashKind::kSha512, ikm, salt, info, 42).span()),
            "832390086cda71fb47625bb5ceb168e4c8e26a1a16ed34d9fc7fe92c1481579338da362cb8d9f925d7cb");
}

}  // namespace
}  // namespace hollvane::adapters::primitives
