/*
 * Exercises the sealed-document adapter through its public interface, with real keys and the
 * system's random source. The fixture builds one adapter and a recipient and sender pair, and its
 * Seal and Open helpers supply those keys so that each test varies only what it is about. The
 * tests cover a round trip, a table of refusals with their exact errors, damage at each byte and
 * length, and reading the sender without opening.
 */
#include "core/data/adapters/e2e/hpke_adapter.h"

#include <gtest/gtest.h>

#include "testing/crypto_fixtures.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using models::Key;
using testing::KeyOf;
using testing::Outcome;

// 46 bytes long, which the decompressed-limit cases depend on: a limit of 46 opens the document
// and 45 refuses it.
const std::string kDoc = R"({"schema":4,"grant":"photos","albums":[1,2,3]})";

class HpkeAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto hpke = NewHpkeAdapter("hollvane", "HLVN", primitives::SystemRandom());
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences a missing
    // adapter.
    ASSERT_TRUE(hpke.ok());
    hpke_ = *hpke;
    recipient_pk_ = hpke_->PublicKey(recipient_);
    sender_pk_ = hpke_->PublicKey(sender_);
  }
  // A failed seal is recorded and gives empty bytes, so the calling test goes on without
  // dereferencing an error result.
  Bytes Seal(uint8_t kind = 0x10, const std::string& doc = kDoc) {
    Result<Bytes> sealed = hpke_->Seal(kind, models::TextBytes(doc), recipient_pk_, sender_);
    EXPECT_TRUE(sealed.ok()) << sealed.error().Message();
    return sealed.ok() ? *sealed : Bytes();
  }
  // Both default limits are 1 MiB, far above what kDoc needs, so limits matter only in the cases
  // that pass their own.
  Result<Document> Open(const Bytes& sealed, uint8_t kind = 0x10, DocumentLimits limits = {1 << 20, 1 << 20}) {
    return hpke_->Open(kind, sealed, recipient_, sender_pk_, limits);
  }

  std::shared_ptr<IHpkeAdapter> hpke_;
  // Initialized before SetUp runs, which derives both public keys from them.
  const Key recipient_ = KeyOf(0x72), sender_ = KeyOf(0x73);
  primitives::X25519PublicKey recipient_pk_{}, sender_pk_{};
};

TEST_F(HpkeAdapterTest, SealedDocumentsOpenUnchangedForTheirRecipientFromTheirSender) {
  const Bytes sealed = Seal();
  // Pins the stored layout: magic, version 1, kind. A change here would make containers that
  // already exist unreadable.
  EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + 6), (Bytes{'H', 'L', 'V', 'N', 1, 0x10}));
  EXPECT_EQ(Bytes(sealed.begin() + 38, sealed.begin() + 70), Bytes(sender_pk_.begin(), sender_pk_.end()));
  Result<Document> doc = Open(sealed);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_EQ(doc->Schema, 4);
  EXPECT_EQ(std::string(doc->JSON.begin(), doc->JSON.end()), kDoc);
  EXPECT_NE(Seal(), sealed);  // a fresh ephemeral key and nonce prefix each time
  // 0xFF is the highest kind a byte can hold. The same kind must be given to both calls, since it
  // is checked in the header and is part of the HPKE info.
  EXPECT_TRUE(Open(Seal(0xFF), 0xFF).ok());

  // The recipient's own key pair: the public key is RFC 7748's.
  const Bytes alice = testing::Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto pk = hpke_->PublicKey(Key(std::span<const uint8_t, 32>(alice.data(), 32)));
  EXPECT_EQ(testing::ToHex(pk), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST_F(HpkeAdapterTest, RefusalsOfSealAndOpen) {
  const Bytes sealed = Seal();
  const Key stranger = KeyOf(0x74);
  const auto stranger_pk = hpke_->PublicKey(stranger);
  Bytes small_order_enc = sealed;  // enc replaced by the identity point
  std::fill(small_order_enc.begin() + 6, small_order_enc.begin() + 38, 0);
  // It has the right length, so it passes the recipient_pk check and reaches HPKE setup, unlike
  // the 31-byte key in the table.
  const Bytes zero_pk(32, 0);
  Bytes longer = sealed;
  longer.push_back(0);
  // The ciphertext limit counts the whole container, header included: a limit equal to this size
  // opens it, and the copy with one more byte is refused for its length, before authentication
  // could refuse it.
  const auto size = static_cast<int64_t>(sealed.size());

  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string want;
  };
  // Each expected string names the container and the field, so a case fails if the right input is
  // refused by the wrong check. Several cases break two rules at once to fix the order of the
  // checks.
  const Case cases[] = {
      {"another expected sender",
       [&] { return Outcome(hpke_->Open(0x10, sealed, recipient_, stranger_pk, {1 << 20, 1 << 20})); },
       "auth:sealed document"},
      // With a small-order enc, HPKE would fail "shared secret": the sender
      // check comes first.
      {"another sender is refused before any HPKE work",
       [&] { return Outcome(hpke_->Open(0x10, small_order_enc, recipient_, stranger_pk, {1 << 20, 1 << 20})); },
       "auth:sealed document"},
      {"small-order enc", [&] { return Outcome(Open(small_order_enc)); }, "field:sealed document/shared secret"},
      {"another recipient",
       [&] { return Outcome(hpke_->Open(0x10, sealed, stranger, sender_pk_, {1 << 20, 1 << 20})); },
       "auth:sealed document"},
      {"expected sender of 31 bytes",
       [&] { return Outcome(hpke_->Open(0x10, sealed, recipient_, Bytes(31, 1), {1 << 20, 1 << 20})); },
       "field:sealed document/sender_pk"},
      {"opened as another kind", [&] { return Outcome(Open(sealed, 0x11)); }, "field:sealed document/kind"},
      {"opened as kind 0x0f", [&] { return Outcome(Open(sealed, 0x0F)); },
       "e2e: kind 0x0f is the format's own, sealed kinds start at 0x10"},
      {"exactly the ciphertext limit", [&] { return Outcome(Open(sealed, 0x10, {size, 1 << 20})); }, "ok"},
      {"one byte past the ciphertext limit", [&] { return Outcome(Open(longer, 0x10, {size, 1 << 20})); },
       "field:sealed document/length"},
      {"exactly the decompressed limit",
       [&] { return Outcome(Open(sealed, 0x10, {1 << 20, static_cast<int64_t>(kDoc.size())})); }, "ok"},
      {"one byte past the decompressed limit",
       [&] { return Outcome(Open(sealed, 0x10, {1 << 20, static_cast<int64_t>(kDoc.size()) - 1})); },
       "field:sealed document/decompressed size"},
      {"no limits", [&] { return Outcome(Open(sealed, 0x10, {0, 1 << 20})); },
       "e2e: a document is read only with both of its limits"},
      {"seal kind 0x0f", [&] { return Outcome(hpke_->Seal(0x0F, models::TextBytes(kDoc), recipient_pk_, sender_)); },
       "e2e: kind 0x0f is the format's own, sealed kinds start at 0x10"},
      {"seal kind 2", [&] { return Outcome(hpke_->Seal(0x02, models::TextBytes(kDoc), recipient_pk_, sender_)); },
       "e2e: kind 0x02 is the format's own, sealed kinds start at 0x10"},
      {"seal to 31 bytes", [&] { return Outcome(hpke_->Seal(0x10, models::TextBytes(kDoc), Bytes(31, 9), sender_)); },
       "field:sealed document/recipient_pk"},
      {"seal to a small-order key",
       [&] { return Outcome(hpke_->Seal(0x10, models::TextBytes(kDoc), zero_pk, sender_)); },
       "field:sealed document/shared secret"},
      {"seal a document without a schema",
       [&] { return Outcome(hpke_->Seal(0x10, models::TextBytes("{}"), recipient_pk_, sender_)); },
       "field:sealed document/schema"},
      {"the document rules come before the kind",
       [&] { return Outcome(hpke_->Seal(0x01, models::TextBytes("[]"), recipient_pk_, sender_)); },
       "field:sealed document/json"},
  };
  // The lambdas capture locals by reference and run here, while those locals are still alive.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.want);
  }
}

TEST_F(HpkeAdapterTest, EveryAlteredByteAndEveryTruncationIsRefused) {
  const Bytes sealed = Seal();
  for (size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE(i);
    // A fresh copy each time, so exactly one byte differs from the valid container.
    Bytes bad = sealed;
    // Flipping this bit always changes the byte and leads to a known error: version 1 becomes
    // 0x41, which reads as newer, and kind 0x10 becomes 0x50, which is not the kind asked for.
    bad[i] ^= 0x40;
    // From byte 6 on no field has a format check of its own: an altered sender key fails the
    // comparison, and other changes fail when the body is authenticated.
    const std::string want = i < 4 ? "field:sealed document/magic" : i == 4 ? "newer:sealed document"
                             : i == 5 ? "field:sealed document/kind"
                                      : "auth:sealed document";
    const std::string got = Outcome(Open(bad));
    // An altered enc may happen to be a small-order point, which HPKE
    // refuses outright.
    if (i >= 6 && i < 38 && got == "field:sealed document/shared secret") continue;
    EXPECT_EQ(got, want);
  }
  // Starts at 0, so the empty container is covered too.
  for (size_t n = 0; n < sealed.size(); ++n) {
    SCOPED_TRACE("cut to " + std::to_string(n));
    const Bytes cut(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string got = Outcome(Open(cut));
    // The shortest acceptable length is 77 header bytes plus a 16-byte tag, 93 in all. Cuts to 0
    // to 3 bytes fail on the magic, 4 to 92 on the length, and from 93 on the cut is only noticed
    // by authentication.
    EXPECT_EQ(got, n < 77 + 16 ? (n < 4 ? "field:sealed document/magic" : "field:sealed document/length")
                               : "auth:sealed document");
  }
}

TEST_F(HpkeAdapterTest, SenderReadsTheHeaderEvenOfADamagedContainer) {
  Bytes sealed = Seal();
  // Breaks the end of the body, which Open would refuse, and leaves the header whole.
  sealed[sealed.size() - 1] ^= 1;
  Result<primitives::X25519PublicKey> sender = hpke_->Sender(0x10, sealed);
  ASSERT_TRUE(sender.ok());
  EXPECT_EQ(*sender, sender_pk_);
  EXPECT_EQ(Outcome(hpke_->Sender(0x0F, sealed)), "e2e: kind 0x0f is the format's own, sealed kinds start at 0x10");
  // 90 bytes still hold the entire header with the sender key, but Sender applies the same minimum
  // of 93 as Open.
  EXPECT_EQ(Outcome(hpke_->Sender(0x10, Bytes(sealed.begin(), sealed.begin() + 90))), "field:sealed document/length");
}

}  // namespace
}  // namespace hollvane::adapters::e2e
