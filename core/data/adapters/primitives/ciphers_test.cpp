// AES-GCM, AES-CTR, Poly1305, X25519 and Ed25519. Expected values: RFC 8439
// section 2.5.2 (Poly1305), RFC 8032 section 7.1 test 1 (Ed25519) and, for
// AES-CTR across a counter carry, Python's cryptography package.
#include <gtest/gtest.h>

#include "core/data/adapters/primitives/aes_ctr.h"
#include "core/data/adapters/primitives/aes_gcm.h"
#include "core/data/adapters/primitives/ed25519.h"
#include "core/data/adapters/primitives/poly1305.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/primitives/x25519.h"
#include "testing/crypto_fixtures.h"

namespace hollvane::adapters::primitives {
namespace {

using models::Bytes;
using testing::Hex;
using testing::ToHex;

// Seals a message over its own buffer and opens it again, then checks that a change to the sealed
// bytes, the associated data or the key makes Open fail.
TEST(AesGcmTest, SealsInPlaceAndRefusesAnyChangeWithoutReleasingPlaintext) {
  const Bytes key(32, 7);
  const std::array<uint8_t, 12> nonce{1, 2, 3};
  const Bytes aad = models::BytesOf("header");
  Bytes buffer = models::BytesOf("a secret photo");
  const size_t n = buffer.size();
  buffer.resize(n + AesGcm::kTagSize);
  AesGcm gcm(key);
  // The plaintext is the first n bytes of the buffer that also takes the output, so the ciphertext
  // overwrites it and the tag fills the kTagSize bytes added by resize. The span is taken after
  // the resize because growing a vector can move its storage.
  gcm.Seal(nonce, aad, std::span(buffer).first(n), buffer);
  const Bytes sealed = buffer;

  Bytes opened(n);
  ASSERT_TRUE(gcm.Open(nonce, aad, sealed, opened));
  EXPECT_EQ(opened, models::BytesOf("a secret photo"));

  // One flipped bit in each position covers the ciphertext bytes and the tag bytes alike.
  for (size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes bad = sealed;
    bad[i] ^= 0x01;
    // The 0xEE fill makes the zero check meaningful: it passes only if Open cleared the output,
    // not if it left it untouched.
    Bytes out(n, 0xEE);
    EXPECT_FALSE(gcm.Open(nonce, aad, bad, out));
    EXPECT_TRUE(models::AllZero(out));
  }
  Bytes out(n);
  // The changed header keeps its length, so the refusal must come from its content.
  EXPECT_FALSE(gcm.Open(nonce, models::BytesOf("headex"), sealed, out));
  EXPECT_FALSE(AesGcm(Bytes(32, 8)).Open(nonce, aad, sealed, out));
}

TEST(AesCtrTest, CountsTheWholeBlockBigEndian) {
  Bytes key(32);
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  // The low 64 bits are all ones, so the second block must carry into the upper half: ...00
  // ffffffffffffffff is followed by ...01 0000000000000000. A counter limited to the low 32 or 64
  // bits would differ from the second block on.
  const Bytes iv = Hex("0000000000000000ffffffffffffffff");
  Bytes out(48);
  // Encrypting zeros makes the output the raw keystream, three blocks of it.
  AesCtr256(std::span<const uint8_t, 32>(key), std::span<const uint8_t, 16>(iv), Bytes(48, 0), out);
  EXPECT_EQ(ToHex(out),
            "a6fbdb5cfde07d1b58fd362177bcffdf511dd5ef9a682b7da49f91c86c4f7ac340c53cef92ef2d643f638b8222db1e85");
}

TEST(Poly1305Test, Rfc8439Vector) {
  const Bytes key = Hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  const auto msg = models::TextBytes("Cryptographic Forum Research Group");
  const Poly1305Tag tag = Poly1305(std::span<const uint8_t, 32>(key), msg);
  EXPECT_EQ(ToHex(tag), "a8061dc1305136c6c22b8baf0c0127a9");
  EXPECT_TRUE(Poly1305Verify(std::span<const uint8_t, 32>(key), msg, tag));
  Poly1305Tag bad = tag;
  bad[15] ^= 0x80;
  EXPECT_FALSE(Poly1305Verify(std::span<const uint8_t, 32>(key), msg, bad));
  // A tag cut to 15 bytes is refused although each byte left is right.
  EXPECT_FALSE(Poly1305Verify(std::span<const uint8_t, 32>(key), msg, std::span(tag).first(15)));
}

TEST(X25519Test, AgreesBothWaysAndRefusesASmallOrderPeer) {
  const Bytes a(32, 0x11), b(32, 0x22);
  const auto pa = X25519Public(std::span<const uint8_t, 32>(a));
  const auto pb = X25519Public(std::span<const uint8_t, 32>(b));
  ASSERT_TRUE(pa && pb);
  const auto ab = X25519(std::span<const uint8_t, 32>(a), *pb);
  const auto ba = X25519(std::span<const uint8_t, 32>(b), *pa);
  ASSERT_TRUE(ab && ba);
  EXPECT_TRUE(*ab == *ba);
  // The identity and the point of order 2 give the all-zero result.
  const Bytes zero(32, 0);
  Bytes one(32, 0);
  // Coordinates are little-endian, so this encodes u = 1.
  one[0] = 1;
  EXPECT_FALSE(X25519(std::span<const uint8_t, 32>(a), std::span<const uint8_t, 32>(zero)));
  EXPECT_FALSE(X25519(std::span<const uint8_t, 32>(a), std::span<const uint8_t, 32>(one)));
}

TEST(Ed25519Test, Rfc8032TestOneAndTamperedInputs) {
  const Bytes seed = Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::span<const uint8_t, 32> s(seed);
  EXPECT_EQ(ToHex(Ed25519Public(s)), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const Ed25519Signature sig = Ed25519Sign(s, {});
  EXPECT_EQ(ToHex(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
            "6bd25bf5f0595bbe24655141438e7a100b");
  const Ed25519PublicKey pk = Ed25519Public(s);
  EXPECT_TRUE(Ed25519Verify(pk, {}, sig));
  EXPECT_FALSE(Ed25519Verify(pk, models::TextBytes("x"), sig));
  Ed25519Signature bad = sig;
  // Byte 63 is the top byte of the little-endian S. It goes from 0x0b to 0x1b, above the group
  // order's top byte 0x10, so this S is also non-canonical.
  bad[63] ^= 0x10;
  EXPECT_FALSE(Ed25519Verify(pk, {}, bad));
}

}  // namespace
}  // namespace hollvane::adapters::primitives
