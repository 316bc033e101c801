// HPKE against RFC 9180's published vectors: the AES-256-GCM suite of sealed
// documents in modes base and auth (every one of the 257 encryptions and the
// exports), and the AES-128-GCM examples of appendix A.1 in all four modes,
// which print the key schedule's intermediates.
#include "core/data/adapters/primitives/hpke.h"

#include <gtest/gtest.h>

#include "testing/crypto_fixtures.h"

namespace hollvane::adapters::primitives {
namespace {

using models::Bytes;
using testing::Hex;
using testing::HexField;
using testing::ToHex;

// Reads 32 bytes without checking the size, so the field must hold at least that many.
models::Key KeyOf(const Bytes& bytes) { return models::Key(std::span<const uint8_t, 32>(bytes.data(), 32)); }

// The public half comes from the vector and is not computed from the private one, so the
// DeriveKeyPair checks compare against independent values.
HpkeKeyPair PairOf(const nlohmann::json& v, const char* sk, const char* pk) {
  HpkeKeyPair pair;
  pair.Private = KeyOf(HexField(v, sk));
  const Bytes pub = HexField(v, pk);
  std::copy(pub.begin(), pub.end(), pair.Public.begin());
  return pair;
}

// Owns the bytes that the spans in params point to, so it must outlive each use of params.
struct Setup {
  Bytes psk, psk_id, info;
  HpkeParams params;
};

// Returning by value keeps the spans valid, since a moved vector keeps its heap buffer. A copied
// Setup would still point into the original's buffers.
Setup ParamsOf(const nlohmann::json& v) {
  Setup s;
  s.info = HexField(v, "info");
  // Without a psk both spans stay empty, which KeySchedule demands in the modes that take none.
  if (v.contains("psk")) {
    s.psk = HexField(v, "psk");
    s.psk_id = HexField(v, "psk_id");
  }
  // The file's numbers are the enum values themselves, so mode 3 becomes kAuthPsk with no table.
  s.params.Aead = static_cast<HpkeAead>(v.at("aead_id").get<int>());
  s.params.Mode = static_cast<HpkeMode>(v.at("mode").get<int>());
  s.params.Info = s.info;
  s.params.Psk = s.psk;
  s.params.PskId = s.psk_id;
  return s;
}

bool UsesSender(const nlohmann::json& v) { return v.at("mode").get<int>() >= 2; }

// Runs one vector through sender and receiver: every encryption (sealed by
// the sender, opened by the receiver, in sequence) and every export.
void CheckVector(const nlohmann::json& v, HpkeSender& sender, HpkeContext& receiver) {
  const nlohmann::json& encryptions = v.at("encryptions");
  for (size_t i = 0; i < encryptions.size(); ++i) {
    SCOPED_TRACE("encryption " + std::to_string(i));
    const nlohmann::json& e = encryptions[i];
    // Appendix A prints sequence numbers 0, 1, 2, 4, 255, 256: the gaps are
    // messages that were sealed but not printed.
    const size_t seq = e.contains("sequence number") ? e.at("sequence number").get<size_t>() : i;
    const Bytes aad = HexField(e, "aad"), pt = HexField(e, "pt");
    // Starts just after the previous printed number. From 2 to 4 it sends one filler, for 3; from
    // 4 to 255 it sends 250, for 5 to 254. With no printed numbers, seq equals i and the loop does
    // not run.
    for (size_t skipped = (i == 0 ? 0 : encryptions[i - 1].value("sequence number", i - 1) + 1); skipped < seq;
         ++skipped) {
      // Empty messages are enough, because the nonce depends on the count of messages and not on
      // their content. Opening each filler keeps the receiver's counter level with the sender's.
      const Bytes filler = sender.Context.Seal({}, {});
      ASSERT_TRUE(receiver.Open({}, filler).has_value());
    }
    const Bytes ct = sender.Context.Seal(aad, pt);
    ASSERT_EQ(ToHex(ct), e.at("ct").get<std::string>());
    const auto opened = receiver.Open(aad, ct);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(ToHex(opened->span()), ToHex(pt));
  }
  // Exports can be checked after the messages because Export ignores the sequence number.
  for (const nlohmann::json& x : v.at("exports")) {
    const Bytes context = HexField(x, "exporter_context");
    const size_t length = x.at("L").get<size_t>();
    EXPECT_EQ(ToHex(sender.Context.Export(context, length).span()), x.at("exported_value").get<std::string>());
    EXPECT_EQ(ToHex(receiver.Export(context, length).span()), x.at("exported_value").get<std::string>());
  }
}

void RunVectorFile(const std::string& file, size_t want_vectors) {
  const nlohmann::json doc = testing::SourceJson("core/data/adapters/primitives/testdata/" + file);
  const nlohmann::json& vectors = doc.at("vectors");
  // Without the count, a file with an empty vector list would pass with nothing checked.
  ASSERT_EQ(vectors.size(), want_vectors);
  for (const nlohmann::json& v : vectors) {
    SCOPED_TRACE(file + " mode " + std::to_string(v.at("mode").get<int>()));
    // The code under test has this KEM and KDF built in, so a vector of another suite could not
    // match.
    ASSERT_EQ(v.at("kem_id").get<int>(), 0x20);
    ASSERT_EQ(v.at("kdf_id").get<int>(), 1);
    Setup s = ParamsOf(v);
    const HpkeKeyPair ephemeral = PairOf(v, "skEm", "pkEm");
    const HpkeKeyPair recipient = PairOf(v, "skRm", "pkRm");
    std::optional<HpkeKeyPair> sender_pair;
    if (UsesSender(v)) sender_pair = PairOf(v, "skSm", "pkSm");
    // One private and one public key are compared, so both the derivation and the step from
    // private to public are covered.
    if (v.contains("ikmE")) {
      // DeriveKeyPair gives the printed keys.
      EXPECT_EQ(ToHex(HpkeDeriveKeyPair(HexField(v, "ikmE")).Private.bytes()), ToHex(ephemeral.Private.bytes()));
      EXPECT_EQ(ToHex(HpkeDeriveKeyPair(HexField(v, "ikmR")).Public), ToHex(recipient.Public));
    }

    Result<HpkeSender> sender =
        HpkeSetupSender(s.params, recipient.Public, ephemeral, sender_pair ? &sender_pair->Private : nullptr);
    ASSERT_TRUE(sender.ok()) << sender.error().Message();
    EXPECT_EQ(ToHex(sender->Enc), ToHex(ephemeral.Public));
    // Uses the enc the sender produced, as a real receiver would, and the sender's public key
    // where the sender used the private one.
    Result<HpkeContext> receiver = HpkeSetupReceiver(s.params, sender->Enc, recipient.Private,
                                                     sender_pair ? &sender_pair->Public : nullptr);
    ASSERT_TRUE(receiver.ok()) << receiver.error().Message();
    // Key and base nonce are read from the sender and the exporter secret from the receiver, so
    // both schedules are held against printed values.
    if (v.contains("key")) {
      EXPECT_EQ(ToHex(sender->Context.key()), v.at("key").get<std::string>());
      EXPECT_EQ(ToHex(sender->Context.base_nonce()), v.at("base_nonce").get<std::string>());
      EXPECT_EQ(ToHex(receiver->exporter_secret()), v.at("exporter_secret").get<std::string>());
    }
    // A fatal assertion inside returns from CheckVector only; the loop then goes on to the next
    // vector.
    CheckVector(v, *sender, *receiver);
  }
}

TEST(HpkeTest, Aes256GcmSuiteBaseAndAuthVectors) { RunVectorFile("hpke.json", 2); }

TEST(HpkeTest, Rfc9180AppendixA1AllFourModes) { RunVectorFile("hpke_rfc9180_a1.json", 4); }

TEST(HpkeTest, RefusesWrongSenderWrongKeysAndMisusedPsk) {
  // Different fill bytes give four different but repeatable key pairs.
  const HpkeKeyPair recipient = HpkeDeriveKeyPair(Bytes(32, 1));
  const HpkeKeyPair sender = HpkeDeriveKeyPair(Bytes(32, 2));
  const HpkeKeyPair other = HpkeDeriveKeyPair(Bytes(32, 3));
  const HpkeKeyPair ephemeral = HpkeDeriveKeyPair(Bytes(32, 4));
  HpkeParams auth;
  auth.Mode = HpkeMode::kAuth;
  Result<HpkeSender> s = HpkeSetupSender(auth, recipient.Public, ephemeral, &sender.Private);
  ASSERT_TRUE(s.ok());
  const Bytes ct = s->Context.Seal({}, models::BytesOf("hello"));

  // Another claimed sender or another recipient key: same enc, other keys.
  Result<HpkeContext> wrong_sender = HpkeSetupReceiver(auth, s->Enc, recipient.Private, &other.Public);
  // Setup succeeds with a wrong key, since any nonzero exchange result is accepted. The mismatch
  // changes the shared secret and so appears only when Open checks the tag.
  ASSERT_TRUE(wrong_sender.ok());
  EXPECT_FALSE(wrong_sender->Open({}, ct).has_value());
  Result<HpkeContext> wrong_recipient = HpkeSetupReceiver(auth, s->Enc, other.Private, &sender.Public);
  ASSERT_TRUE(wrong_recipient.ok());
  EXPECT_FALSE(wrong_recipient->Open({}, ct).has_value());

  // A small-order enc, a psk outside the psk modes, none inside them, and
  // auth without a sender.
  const Bytes zero(32, 0);
  // An all-zero enc gives an all-zero exchange result, so AppendDh fails on the first exchange.
  EXPECT_EQ(HpkeSetupReceiver(auth, std::span<const uint8_t, 32>(zero), recipient.Private, &sender.Public).error(),
            ErrHpkeSetup);
  const Bytes psk(32, 9), psk_id = models::BytesOf("id");
  HpkeParams base_with_psk;
  base_with_psk.Psk = psk;
  base_with_psk.PskId = psk_id;
  // Here the psk and its id agree with each other, so it is the mode check that refuses them.
  EXPECT_EQ(HpkeSetupSender(base_with_psk, recipient.Public, ephemeral, nullptr).error(), ErrHpkeSetup);
  HpkeParams psk_without;
  psk_without.Mode = HpkeMode::kPsk;
  EXPECT_EQ(HpkeSetupSender(psk_without, recipient.Public, ephemeral, nullptr).error(), ErrHpkeSetup);
  // Refused on the null sender before any exchange is computed.
  EXPECT_EQ(HpkeSetupSender(auth, recipient.Public, ephemeral, nullptr).error(), ErrHpkeSetup);
}

}  // namespace
}  // namespace hollvane::adapters::primitives
