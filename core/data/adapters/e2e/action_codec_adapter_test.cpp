/*
 * Pins the byte layout and the refusals of the action codec. The tests start from valid fixtures,
 * check lengths and fields at computed offsets, and rebuild the inputs of several digests by hand,
 * so that a change in the codec's field order or prefixes shows up even if the codec stays
 * consistent with itself. Refusal cases alter a valid input and compare the error. Sizes are
 * asserted before slicing, because the slice helper does no bounds check.
 */
#include "core/data/adapters/e2e/action_codec_adapter.h"

#include <gtest/gtest.h>

#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/account_fixtures.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::adapters::e2e {
namespace {

using models::ActionBinding;
using models::ActionTarget;
using models::Bytes;

// The default fill is nonzero because the codec refuses a token of zero bytes; another fill gives
// a different token.
models::SessionToken Token(uint8_t fill = 0x5E) {
  std::array<uint8_t, 32> bytes{};
  bytes.fill(fill);
  return models::SessionToken(bytes);
}

// The caller must make sure that at + n does not pass the end of b.
Bytes Slice(const Bytes& b, size_t at, size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST(ActionCodecAdapterTest, BindingTranscriptAndContext) {
  const ActionCodecAdapter codec;
  for (uint8_t purpose : {1, 3, 4, 5, 6}) {
    SCOPED_TRACE(int{purpose});
    const ActionBinding b = testing::ValidActionBinding(purpose);
    Result<Bytes> bytes = codec.BindingBytes(b);
    ASSERT_TRUE(bytes.ok());
    const size_t o = b.Origin.size(), h = b.Handle.size(), c = (purpose == 1 || purpose == 4) ? 16 : 0;
    ASSERT_EQ(bytes->size(), 299 + o + h + c);
    // Fourteen bytes are the 8-byte magic, the u16 version and the two u16 string lengths. Offsets
    // from base hold for any origin and handle: the purpose, for example, follows the account id,
    // action id and nonce at 8 + 16 + 32 = 56.
    const size_t base = 14 + o + h;
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "HLVNACTX");
    EXPECT_EQ((*bytes)[base + 56], purpose);
    EXPECT_EQ(Slice(*bytes, base + 145, 4), (Bytes{0, 0, 0, 2}));  // key epoch
    EXPECT_EQ(Slice(*bytes, base + 229, 4), (Bytes{0, 0, 0, static_cast<uint8_t>(c)}));
    // For purposes without a credential operation c is 0, and this compares two empty slices.
    EXPECT_EQ(Slice(*bytes, base + 233, c), Bytes(c, 7));
    EXPECT_EQ(Slice(*bytes, base + 233 + c, 4), (Bytes{0, 1, 0, 3}));  // profile 1, auth key 3

    Result<ReauthContext> context = codec.Context(b);
    ASSERT_TRUE(context.ok());
    EXPECT_EQ(std::string(context->begin(), context->begin() + 23), "hollvane/auth/reauth/v1");
    EXPECT_EQ((*context)[23], 0);
    const auto digest = primitives::Sha256(*bytes);
    // The digest starts at 24, after 23 label bytes and the zero byte.
    EXPECT_EQ(Bytes(context->begin() + 24, context->end()), Bytes(digest.begin(), digest.end()));
  }

  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(ActionBinding&);
  };
  // The 301 s row moves both expiry times together, so they stay equal to each other.
  const Case refused[] = {
      {"purpose 2", [](ActionBinding& b) { b.Purpose = 2; }},
      {"lives 301 s", [](ActionBinding& b) { b.ExpiresAt = b.CreatedAt + 301; b.AuthorityExpiresAt = b.ExpiresAt; }},
      {"credential operation on purpose 5", [](ActionBinding& b) { b.CredentialOperationID = Bytes(16, 1); }},
      {"handle in capitals", [](ActionBinding& b) { b.Handle = "Ann.lee"; }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // A fresh binding for each row keeps one row's change from leaking into the next.
    ActionBinding b = testing::ValidActionBinding();
    c.change(b);
    EXPECT_EQ(codec.BindingBytes(b).error(), consts::ErrRequestInvalid);
    EXPECT_EQ(codec.Context(b).error(), consts::ErrRequestInvalid);
  }
}

TEST(ActionCodecAdapterTest, TargetTranscriptsPerPurpose) {
  const ActionCodecAdapter codec;
  struct Case {
    uint8_t purpose;
    size_t payload;
  };
  // "ann.lee" is 7 bytes; the start-over key set's transcript is 600 bytes.
  const Case cases[] = {{1, 356}, {3, 110}, {4, 16 + 2 + 4 + 600 + 2 + 7}, {5, 2 + 7}, {6, 376 + 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.purpose});
    const ActionTarget t = testing::ValidActionTarget(c.purpose);
    Result<Bytes> bytes = codec.TargetBytes(t);
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    // The 43 bytes before the payload are the magic (8), version (2), purpose (1) and four i64
    // values (32).
    ASSERT_EQ(bytes->size(), 43 + c.payload);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "HLVNACTT");
    EXPECT_EQ(Slice(*bytes, 8, 3), (Bytes{0, 1, c.purpose}));
    // Four big-endian i64 values from the fixture: account id 7, auth revision 4, keys revision 5
    // and expected recovery generation 1.
    EXPECT_EQ(Slice(*bytes, 11, 32), (Bytes{0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 4,
                                            0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(*codec.TargetDigest(t), primitives::Sha256(*bytes));
  }
  // The start-over payload carries the whole key-set transcript.
  const ActionTarget start_over = testing::ValidActionTarget(4);
  const Bytes bytes = *codec.TargetBytes(start_over);
  // The key set's length follows the 16-byte operation id and the u16 auth key id, hence 18 bytes
  // into the payload; 0x0258 is 600.
  EXPECT_EQ(Slice(bytes, 43 + 18, 4), (Bytes{0, 0, 0x02, 0x58}));
  EXPECT_EQ(Slice(bytes, 43 + 22, 600), *KeySetTranscript(start_over.StartOver->KeySet));

  // Validation comes first; a start-over key set may fail with its own error.
  ActionTarget no_part = testing::ValidActionTarget(5);
  // Validation has to catch the missing part, since building the payload would dereference it.
  no_part.Delete = nullptr;
  EXPECT_EQ(codec.TargetBytes(no_part).error(), consts::ErrRequestInvalid);
  ActionTarget bad_key_set = testing::ValidActionTarget(4);
  // The part is copied and swapped in, so the object held by the fixture's pointer is not edited.
  auto part = std::make_shared<models::ActionStartOverTarget>(*bad_key_set.StartOver);
  part->KeySet.Record.resize(191);
  bad_key_set.StartOver = part;
  // Asked through TargetDigest, to show that the key set's own error passes unchanged through
  // TargetBytes as well.
  const auto* format = errors::As<consts::RecoveryFormatError>(codec.TargetDigest(bad_key_set).error());
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->Field, "record");
}

TEST(ActionCodecAdapterTest, IdempotencyKeyRuleInEveryOperation) {
  const ActionCodecAdapter codec;
  const ActionTarget target = testing::ValidActionTarget(5);
  const Bytes action(16, 1);
  struct Case {
    const char* name;
    std::string key;
    bool ok;
  };
  // The rows sit on both sides of the limits: 128 bytes pass and 129 fail, '!' and '~' pass while
  // the space just below and 0x7F just above fail.
  const Case cases[] = {
      {"128 printable bytes", std::string(64, '!') + std::string(64, '~'), true},
      {"one byte", "k", true},
      {"empty", "", false},
      {"129 bytes", std::string(129, 'a'), false},
      {"a space", "key one", false},
      {"a tab", "key\tone", false},
      {"a byte above ~", "key\x7F", false},
      {"UTF-8", "ключ", false},
  };
  // All other arguments are valid, so the key alone decides the outcome in the three operations.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codec.RequestKeyHash(c.key).ok(), c.ok);
    EXPECT_EQ(codec.PrepareScope(7, Token(), c.key).ok(), c.ok);
    EXPECT_EQ(codec.CommitFingerprint(target, action, Token(), c.key).ok(), c.ok);
  }
  // u16 length, then the key; no label.
  EXPECT_EQ(*codec.RequestKeyHash("abc"), primitives::Sha256(Bytes{0, 3, 'a', 'b', 'c'}));
}

TEST(ActionCodecAdapterTest, ScopeAndFingerprints) {
  const ActionCodecAdapter codec;
  const models::SessionToken token = Token();
  Bytes prepare = models::BytesOf("hollvane/auth/action-prepare/v1");
  for (uint8_t b : {0, 0, 0, 0, 0, 0, 0, 7}) prepare.push_back(b);
  const auto token_hash = token.Hash();
  prepare.insert(prepare.end(), token_hash.begin(), token_hash.end());
  // The characters are written as int because a braced list in a range-for must have a single
  // element type.
  for (int b : {0, 2, int{'k'}, int{'1'}}) prepare.push_back(static_cast<uint8_t>(b));
  // Label 31, account id 8, token hash 32 and key length 2 make 73; the key "k1" adds 2.
  ASSERT_EQ(prepare.size(), 73u + 2);
  EXPECT_EQ(*codec.PrepareScope(7, token, "k1"), primitives::Sha256(prepare));
  EXPECT_EQ(codec.PrepareScope(0, token, "k1").error(), consts::ErrRequestInvalid);
  EXPECT_EQ(codec.PrepareScope(7, models::SessionToken(), "k1").error(), consts::ErrRequestInvalid);

  // Different fill values make a swap of two fields change the digest.
  const Bytes action(16, 1), attempt(16, 2), ke3(64, 3);
  Bytes finish = models::BytesOf("hollvane/auth/action-finish/v1");
  for (const Bytes* part : {&action, &attempt, &ke3}) finish.insert(finish.end(), part->begin(), part->end());
  // 30 label bytes + 16 + 16 + 64.
  ASSERT_EQ(finish.size(), 126u);
  EXPECT_EQ(*codec.FinishFingerprint(action, attempt, ke3), primitives::Sha256(finish));
  EXPECT_EQ(codec.FinishFingerprint(action, attempt, Bytes(63, 3)).error(), consts::ErrRequestInvalid);
  EXPECT_EQ(codec.FinishFingerprint(Bytes(15, 1), attempt, ke3).error(), consts::ErrRequestInvalid);

  const ActionTarget rotate = testing::ValidActionTarget(6);
  const models::Bytes32 commit = *codec.CommitFingerprint(rotate, action, token, "k1");
  EXPECT_EQ(*codec.CommitFingerprint(rotate, action, token, "k1"), commit);
  Bytes expected = models::BytesOf("hollvane/auth/action-commit/v1");
  // Writes the high length byte as 0, so it serves only strings shorter than 256 bytes.
  auto text16 = [&](std::string_view s) {
    expected.push_back(0);
    expected.push_back(static_cast<uint8_t>(s.size()));
    expected.insert(expected.end(), s.begin(), s.end());
  };
  text16("POST");
  text16("/auth/v2/credentials/rotate-keys");
  text16("k1");
  expected.insert(expected.end(), action.begin(), action.end());
  expected.insert(expected.end(), token_hash.begin(), token_hash.end());
  const Bytes transcript = *codec.TargetBytes(rotate);
  // Big-endian u32 length: the rotation transcript has 43 + 383 = 426 bytes, written as 0, 0, 1,
  // 0xAA.
  for (int i = 3; i >= 0; --i) expected.push_back(static_cast<uint8_t>(transcript.size() >> (8 * i)));
  expected.insert(expected.end(), transcript.begin(), transcript.end());
  EXPECT_EQ(commit, primitives::Sha256(expected));

  // Changing the target, the action id or the token in turn must change the fingerprint.
  EXPECT_NE(*codec.CommitFingerprint(testing::ValidActionTarget(5), action, token, "k1"), commit);
  EXPECT_NE(*codec.CommitFingerprint(rotate, attempt, token, "k1"), commit);
  EXPECT_NE(*codec.CommitFingerprint(rotate, action, Token(0x5F), "k1"), commit);
  EXPECT_EQ(codec.CommitFingerprint(rotate, Bytes(17, 1), token, "k1").error(), consts::ErrRequestInvalid);
}

}  // namespace
}  // namespace hollvane::adapters::e2e
