/*
 * Tests the recovery adapter by signing, verifying and encoding challenges and key sets built from
 * valid fixtures. Most tests take a valid value, change one thing and look at which field the
 * refusal names, or whether the signature or digest still matches. Two tests pin the byte layouts
 * by offset, because signatures and digests depend on every byte being in its place.
 */
#include "core/data/adapters/e2e/recovery_adapter.h"

#include <gtest/gtest.h>

#include "core/data/adapters/primitives/hkdf.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/account_fixtures.h"
#include "testing/crypto_fixtures.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using models::RecoveryChallenge;
using testing::KeyOf;

constexpr const char* kOrigin = "https://api.hollvane.app";

// Valid as it stands for either purpose: TargetDigest is left at its default, which purpose 1
// requires to be all zero. The numbers differ from each other (7, 4, 5, 2), so two fields swapped
// in the payload would show in the layout test.
RecoveryChallenge Challenge(uint8_t purpose = 1) {
  RecoveryChallenge c;
  c.Purpose = purpose;
  c.Origin = kOrigin;
  c.Handle = "ann.lee";
  c.AccountID = 7;
  c.AttemptID.fill(0xA1);
  c.Nonce.fill(0xB2);
  c.ExpiresAt = 1'900'000'000;
  c.AuthRevision = 4;
  c.KeysRevision = 5;
  c.RecoveryGeneration = 2;
  return c;
}

// Reduces an error to one string: "ok" for none, the field name for a format error, otherwise the
// message. Tables can then list plain strings.
std::string FieldOf(const Error& err) {
  if (!err) return "ok";
  if (const auto* f = errors::As<consts::RecoveryFormatError>(err)) return f->Field;
  return err.Message();
}

class RecoveryAdapterTest : public ::testing::Test {
 protected:
  // The adapter is built here and not in a constructor because ASSERT needs a function returning
  // void; a failure skips the test body.
  void SetUp() override {
    auto adapter = NewRecoveryAdapter(models::AuthOrigin{kOrigin});
    ASSERT_TRUE(adapter.ok());
    recovery_ = *adapter;
  }
  std::shared_ptr<IRecoveryAdapter> recovery_;
  const models::Key key_ = KeyOf(0x31);
};

TEST_F(RecoveryAdapterTest, TheSigningKeyComesFromTheRecoveryKeyAndSignaturesAreDeterministic) {
  const auto pk = recovery_->PublicKey(key_);
  EXPECT_EQ(recovery_->PublicKey(key_), pk);
  // A different recovery key must lead to a different signing key.
  EXPECT_NE(recovery_->PublicKey(KeyOf(0x32)), pk);
  // The seed is HKDF-SHA256(recovery key, no salt, the label).
  const models::Key seed =
      primitives::HkdfSha256Key(key_.bytes(), {}, models::TextBytes("hollvane/auth/recovery/v1"));
  EXPECT_EQ(primitives::Ed25519Public(seed.bytes()), pk);

  Result<primitives::Ed25519Signature> sig = recovery_->Sign(key_, Challenge());
  ASSERT_TRUE(sig.ok()) << sig.error().Message();
  // Ed25519 draws no randomness when signing, so the same key and payload give the same 64 bytes
  // again.
  EXPECT_EQ(*recovery_->Sign(key_, Challenge()), *sig);
  EXPECT_EQ(FieldOf(recovery_->Verify(pk, Challenge(), *sig)), "ok");
}

// Regression: a challenge was signed whatever origin it named, so a
// service at another origin could have a signature made for this one.
TEST_F(RecoveryAdapterTest, AChallengeForAnotherOriginIsNeverSigned) {
  // The origin is compared as exact text: an explicit default port, another scheme or capitals
  // make it a different one, even where it would lead to the same host. Whether the format check
  // or the comparison refuses it, the field is "origin".
  const char* others[] = {"https://api.hollvane.app:443", "https://evil.example", "http://api.hollvane.app",
                          "https://API.hollvane.app"};
  for (const char* origin : others) {
    SCOPED_TRACE(origin);
    RecoveryChallenge c = Challenge();
    c.Origin = origin;
    Result<primitives::Ed25519Signature> sig = recovery_->Sign(key_, c);
    EXPECT_FALSE(sig.ok());
    EXPECT_EQ(FieldOf(sig.error()), "origin");
  }
  // A trailing slash is already refused when the adapter is created, so no adapter exists with
  // such an origin.
  EXPECT_EQ(FieldOf(NewRecoveryAdapter(models::AuthOrigin{"https://api.hollvane.app/"}).error()), "origin");
}

TEST_F(RecoveryAdapterTest, ChallengeChecksInOrder) {
  struct Case {
    const char* name;
    void (*change)(RecoveryChallenge&);
    std::string want;
  };
  // The lambdas capture nothing, which lets them convert to the plain function pointer in Case.
  // The last two rows break two fields at once and so pin which check comes first; the other
  // refusals break one field of a valid challenge.
  const Case cases[] = {
      {"valid", [](RecoveryChallenge&) {}, "ok"},
      {"purpose 2 with any digest", [](RecoveryChallenge& c) { c.Purpose = 2; c.TargetDigest.fill(9); }, "ok"},
      {"purpose 3", [](RecoveryChallenge& c) { c.Purpose = 3; }, "purpose"},
      {"purpose 0", [](RecoveryChallenge& c) { c.Purpose = 0; }, "purpose"},
      {"origin with a path", [](RecoveryChallenge& c) { c.Origin = "https://api.hollvane.app/x"; }, "origin"},
      {"origin with a slash", [](RecoveryChallenge& c) { c.Origin = "https://api.hollvane.app/"; }, "origin"},
      {"plain http is an origin here", [](RecoveryChallenge& c) { c.Origin = "http://example.com"; }, "ok"},
      {"handle in capitals", [](RecoveryChallenge& c) { c.Handle = "Ann.lee"; }, "handle"},
      {"handle too short", [](RecoveryChallenge& c) { c.Handle = "an"; }, "handle"},
      {"account 0", [](RecoveryChallenge& c) { c.AccountID = 0; }, "account_id"},
      {"expiry 0", [](RecoveryChallenge& c) { c.ExpiresAt = 0; }, "expires_at"},
      {"auth revision 0", [](RecoveryChallenge& c) { c.AuthRevision = 0; }, "auth_revision"},
      {"keys revision -1", [](RecoveryChallenge& c) { c.KeysRevision = -1; }, "keys_revision"},
      {"generation 0", [](RecoveryChallenge& c) { c.RecoveryGeneration = 0; }, "recovery_generation"},
      {"purpose 1 with a digest byte", [](RecoveryChallenge& c) { c.TargetDigest[31] = 1; }, "target_digest"},
      {"purpose before origin", [](RecoveryChallenge& c) { c.Purpose = 9; c.Origin = "x"; }, "purpose"},
      {"account before expiry", [](RecoveryChallenge& c) { c.AccountID = 0; c.ExpiresAt = 0; }, "account_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that no change carries over into the next one.
    RecoveryChallenge ch = Challenge();
    c.change(ch);
    EXPECT_EQ(FieldOf(recovery_->Payload(ch).error()), c.want);
  }
}

TEST_F(RecoveryAdapterTest, PayloadLayout) {
  RecoveryChallenge c = Challenge(2);
  c.Handle = "a2345678901234567890";  // 20 characters: one length byte 0x14
  c.TargetDigest.fill(0xCD);
  Result<Bytes> payload = recovery_->Payload(c);
  ASSERT_TRUE(payload.ok());
  // With o = 24 and h = 20 the payload has 178 bytes. The fixed fields after the handle start at
  // 14 + 24 + 20 = 58, and the offsets below count on from there.
  const size_t o = c.Origin.size(), h = c.Handle.size();
  ASSERT_EQ(payload->size(), 134 + o + h);
  const Bytes& p = *payload;
  EXPECT_EQ(std::string(p.begin(), p.begin() + 8), "HLVNAUTH");
  // Version 1 as two bytes, purpose 2, then the origin's length as two bytes; the cast holds
  // because the length is below 256.
  EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 13), (Bytes{0, 1, 2, 0, static_cast<uint8_t>(o)}));
  EXPECT_EQ(std::string(p.begin() + 13, p.begin() + 13 + static_cast<std::ptrdiff_t>(o)), c.Origin);
  EXPECT_EQ(p[13 + o], 0x14);
  EXPECT_EQ(Bytes(p.begin() + static_cast<std::ptrdiff_t>(14 + o + h), p.begin() + static_cast<std::ptrdiff_t>(22 + o + h)),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 7}));
  // First byte of the 16-byte attempt id; the nonce follows 16 bytes later, at 38 + o + h.
  EXPECT_EQ(p[22 + o + h], 0xA1);
  EXPECT_EQ(p[38 + o + h], 0xB2);
  EXPECT_EQ(Bytes(p.begin() + static_cast<std::ptrdiff_t>(70 + o + h), p.begin() + static_cast<std::ptrdiff_t>(78 + o + h)),
            (Bytes{0, 0, 0, 0, 0x71, 0x3F, 0xB3, 0x00}));  // 1 900 000 000
  // The numbers are big-endian and small, so each shows in the last of its eight bytes: the auth
  // revision fills 78 to 85 (plus o + h), and its value is at 85.
  EXPECT_EQ(p[85 + o + h], 4);   // auth revision
  EXPECT_EQ(p[93 + o + h], 5);   // keys revision
  EXPECT_EQ(p[101 + o + h], 2);  // recovery generation
  EXPECT_EQ(Bytes(p.end() - 32, p.end()), Bytes(32, 0xCD));
}

TEST_F(RecoveryAdapterTest, VerifyRefusesAnyOtherChallengeAndBadSizes) {
  const auto pk = recovery_->PublicKey(key_);
  const primitives::Ed25519Signature sig = *recovery_->Sign(key_, Challenge());
  // Each change leaves the challenge well formed, so it passes the format checks and the refusal
  // has to come from the signature. That is why the digest is not among them: under purpose 1 a
  // non-zero one would be refused as "target_digest".
  const std::vector<void (*)(RecoveryChallenge&)> changes = {
      [](RecoveryChallenge& c) { c.Handle = "ann.leb"; },
      [](RecoveryChallenge& c) { c.AccountID = 8; },
      [](RecoveryChallenge& c) { c.AttemptID[15] ^= 1; },
      [](RecoveryChallenge& c) { c.Nonce[0] ^= 1; },
      [](RecoveryChallenge& c) { c.ExpiresAt += 1; },
      [](RecoveryChallenge& c) { c.AuthRevision += 1; },
      [](RecoveryChallenge& c) { c.KeysRevision += 1; },
      [](RecoveryChallenge& c) { c.RecoveryGeneration += 1; },
      [](RecoveryChallenge& c) { c.Purpose = 2; },
      [](RecoveryChallenge& c) { c.Origin = "https://api.hollvane.org"; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    RecoveryChallenge c = Challenge();
    changes[i](c);
    EXPECT_EQ(recovery_->Verify(pk, c, sig), consts::ErrRecoverySignatureInvalid);
  }
  // The sizes are checked first, so these calls name the bad argument and not a failed signature.
  EXPECT_EQ(FieldOf(recovery_->Verify(Bytes(31, 1), Challenge(), sig)), "recovery_public_key");
  EXPECT_EQ(FieldOf(recovery_->Verify(pk, Challenge(), Bytes(63, 1))), "signature");
  RecoveryChallenge bad = Challenge();
  bad.Purpose = 3;
  // The signature is a genuine one, but a challenge that fails its own checks is reported by field
  // before any verification.
  EXPECT_EQ(FieldOf(recovery_->Verify(pk, bad, sig)), "purpose");
  EXPECT_EQ(recovery_->Verify(recovery_->PublicKey(KeyOf(1)), Challenge(), sig), consts::ErrRecoverySignatureInvalid);
}

TEST_F(RecoveryAdapterTest, KeySetTranscript) {
  // The argument becomes the recovery generation, the last number in the transcript, which is why
  // its final byte is 3 below.
  const models::RecoveryTarget t = testing::ValidKeySet(3);
  Result<Bytes> bytes = recovery_->TargetBytes(t);
  ASSERT_TRUE(bytes.ok());
  ASSERT_EQ(bytes->size(), 600u);  // 348 + 88 + 66 + 98
  const Bytes& b = *bytes;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "HLVNCMIT");
  EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), (Bytes{0, 1, 0, 1}));
  EXPECT_EQ(Bytes(b.begin() + 60, b.begin() + 64), (Bytes{0, 0, 0, 192}));
  // Key epoch 2 at offset 288, directly followed by the password wrap's length of 88. From there
  // the lengths lead to the next check: 296 + 88 + 4 + 66 + 4 + 98 = 556.
  EXPECT_EQ(Bytes(b.begin() + 288, b.begin() + 296), (Bytes{0, 0, 0, 2, 0, 0, 0, 88}));
  EXPECT_EQ(Bytes(b.begin() + 556, b.begin() + 560), (Bytes{0, 0, 0, 0}));  // no previous-master wrap
  EXPECT_EQ(b.back(), 3);
  Result<models::Bytes32> digest = recovery_->TargetDigest(t);
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, primitives::Sha256(b));

  models::RecoveryTarget enc = t;
  // PasswordWrapEnc is left out of the transcript, so setting it must not move the digest.
  enc.PasswordWrapEnc = Bytes(40, 1);
  EXPECT_EQ(*recovery_->TargetDigest(enc), *digest);
  // Every changed key set must still pass Validate, because the loop dereferences the digest
  // without checking it first. Several changes hit the last byte of a field, such as Record[191]
  // of 192, so a field cut short in the transcript would be noticed.
  const std::vector<void (*)(models::RecoveryTarget&)> changes = {
      [](models::RecoveryTarget& x) { x.CredentialID[0] ^= 1; }, [](models::RecoveryTarget& x) { x.KSFSalt[3] ^= 1; },
      [](models::RecoveryTarget& x) { x.Record[191] ^= 1; },     [](models::RecoveryTarget& x) { x.PublicKey[0] ^= 1; },
      [](models::RecoveryTarget& x) { x.KeyEpoch = 3; },         [](models::RecoveryTarget& x) { x.PasswordWrap[50] ^= 1; },
      [](models::RecoveryTarget& x) { x.RecoveryWrap[9] ^= 1; }, [](models::RecoveryTarget& x) { x.SecretsWrap[97] ^= 1; },
      [](models::RecoveryTarget& x) { x.PreviousMasterWrap = Bytes(66, 1); },
      [](models::RecoveryTarget& x) { x.RecoveryPublicKey[31] ^= 1; },
      [](models::RecoveryTarget& x) { x.RecoveryGeneration = 4; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    models::RecoveryTarget x = t;
    changes[i](x);
    EXPECT_NE(*recovery_->TargetDigest(x), *digest);
  }
  models::RecoveryTarget short_record = t;
  // One byte short of the 192 that a record needs. The digest goes through the same validation as
  // the transcript, so both calls name the same field.
  short_record.Record.resize(191);
  EXPECT_EQ(FieldOf(recovery_->TargetBytes(short_record).error()), "record");
  EXPECT_EQ(FieldOf(recovery_->TargetDigest(short_record).error()), "record");
}

}  // namespace
}  // namespace hollvane::adapters::e2e
