// SHA-2, HMAC and HKDF against published values (FIPS 180 "abc", RFC 4231
// test case 2, RFC 5869 test cases 1 and 3; the SHA-512 HKDF value was
// computed with Python's cryptography package).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

// The one-shot digests and the hasher are separate implementations: they
// must agree on every padding case (a length just short of, at and past a
// block and its length field) and on a long message fed in uneven pieces.
TEST(Sha2Test, OneShotAndIncrementalAgreeAtEveryPaddingBoundary) {
  std::vector<uint8_t> message(100000);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  for (size_t length : {0, 1, 55, 56, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 1000, 100000}) {
    SCOPED_TRACE(length);
    const std::span<const uint8_t> whole(message.data(), length);
    Sha256Digest d256{};
    Sha512Digest d512{};
    Hasher h256(HashKind::kSha256), h512(HashKind::kSha512);
    for (size_t at = 0, step = 1; at < length; at += step, step = step * 3 + 1) {
      const auto piece = whole.subspan(at, std::min(step, length - at));
      h256.Update(piece);
      h512.Update(piece);
    }
    h256.Finish(d256);
    h512.Finish(d512);
    EXPECT_EQ(Sha256(whole), d256);
    EXPECT_EQ(Sha512(whole), d512);
  }
  EXPECT_EQ(ToHex(Sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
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

// One key set up for many messages must give what a one-shot MAC gives
// for each, however many came before and whatever their lengths: an empty
// key, a short one, and one longer than the hash's block (hashed first).
TEST(HmacTest, AKeySetUpOnceMacsEveryMessageAsTheOneShotDoes) {
  const models::Bytes long_key(131, 0xaa);
  for (const models::Bytes& key : {models::Bytes{}, models::Bytes{'J', 'e', 'f', 'e'}, long_key}) {
    SCOPED_TRACE(key.size());
    HmacSha256Key mac(key);
    for (size_t length : {0, 1, 33, 64, 65, 200, 33}) {
      models::Bytes message(length);
      for (size_t i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i * 7 + length);
      EXPECT_EQ(mac.Mac(message), HmacSha256(key, message)) << length;
    }
  }
  HmacSha256Key jefe(models::TextBytes("Jefe"));
  EXPECT_EQ(ToHex(jefe.Mac(models::TextBytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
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
