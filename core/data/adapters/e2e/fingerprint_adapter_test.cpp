/*
 * Recomputes fingerprints and object names from the plain SHA-256 and HMAC functions and compares
 * them with what the adapters return. It also checks that changing the prefix, the name key or the
 * kind changes the result, and that a reused namer agrees with one-off names.
 */
#include "core/data/adapters/e2e/fingerprint_adapter.h"

#include <gtest/gtest.h>

#include "core/data/adapters/primitives/hmac.h"
#include "core/data/adapters/primitives/sha2.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using testing::KeyOf;
using testing::Outcome;

TEST(FingerprintAdapterTest, LabelledDigestOfThePublicKey) {
  auto fp = NewFingerprintAdapter("hollvane");
  ASSERT_TRUE(fp.ok());
  const Bytes pk(32, 0x21);
  Result<models::Fingerprint> got = (*fp)->Fingerprint(pk);
  ASSERT_TRUE(got.ok());
  // The expected input is written out by hand, label and key with nothing between them, so a
  // change to the label or the framing shows up here.
  const Bytes labelled = models::BytesOf("hollvane/v1/fingerprint" + std::string(pk.begin(), pk.end()));
  const auto digest = primitives::Sha256(labelled);
  EXPECT_EQ(Bytes(got->Value.begin(), got->Value.end()), Bytes(digest.begin(), digest.begin() + 16));
  EXPECT_EQ((*fp)->Fingerprint(pk)->Value, got->Value);

  auto other = NewFingerprintAdapter("other");
  ASSERT_TRUE(other.ok());
  EXPECT_NE((*other)->Fingerprint(pk)->Value, got->Value);
  // One byte short and one byte long: the length must be exactly 32.
  EXPECT_EQ(Outcome((*fp)->Fingerprint(Bytes(31, 1))), "field:public key/length");
  EXPECT_EQ(Outcome((*fp)->Fingerprint(Bytes(33, 1))), "field:public key/length");
  EXPECT_EQ(Outcome(NewFingerprintAdapter("")), "e2e: prefix must be 1-32 characters, got 0");
}

TEST(ObjectIDAdapterTest, KeyedNamesPerKind) {
  const ObjectIDAdapter names;
  Bytes id(32);
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i);
  // A view of id, not a copy: the loop below changes id[0] and Name sees the new byte through it.
  const std::span<const uint8_t, 32> ident(id.data(), 32);
  const std::string photo = names.ObjectName(KeyOf(1), 1, ident);
  // 16 bytes at two hex digits each.
  ASSERT_EQ(photo.size(), 32u);
  EXPECT_EQ(photo.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(names.ObjectName(KeyOf(1), 2, ident), photo);
  EXPECT_NE(names.ObjectName(KeyOf(2), 1, ident), photo);
  EXPECT_EQ(names.ObjectName(KeyOf(1), 1, ident), photo);
  // HMAC-SHA256(key, kind || id), first 16 bytes.
  Bytes message{1};
  message.insert(message.end(), id.begin(), id.end());
  const auto key = KeyOf(1);
  const auto mac = primitives::HmacSha256(key.bytes(), message);
  EXPECT_EQ(photo, models::HexLower(std::span(mac).first(16)));

  // One namer names a run of identifiers as one-off names do.
  std::unique_ptr<IObjectNamer> namer = names.Namer(KeyOf(1), 1);
  for (uint8_t first = 0; first < 4; ++first) {
    id[0] = first;
    // Byte 0 of the message is the kind, so the identifier's first byte sits at index 1 and has to
    // follow id[0].
    message[1] = first;
    const auto expected = primitives::HmacSha256(key.bytes(), message);
    EXPECT_EQ(namer->Name(ident), models::HexLower(std::span(expected).first(16)));
  }
}

}  // namespace
}  // namespace hollvane::adapters::e2e
