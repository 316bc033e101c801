/*
 * Runs the key-wrap adapter through real wraps and unwraps, with a recording Argon2id put in place
 * of the slow one, and checks what each call returns or which error it names. The fixture hands
 * out new adapters that share one recorder and one key-stretching lock, so a count of recorded
 * calls covers every adapter a test makes. Most refusals are compared as short strings from
 * Outcome, such as "ok", "auth:" with the wrap's name, or "field:" with the wrap and the failing
 * field. The damage tests start from a good wrap, change one thing and expect the first check that
 * change trips. The last two tests cover the lock under threads and a random source that fails.
 */
#include "core/data/adapters/e2e/kek_adapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/data/adapters/async/async_adapter.h"
#include "testing/crypto_fixtures.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using models::Key;
using testing::KeyOf;
using testing::Outcome;

// Writes Argon2id parameters into a password wrap's header.
void SetParams(Bytes& wrap, uint32_t memory, uint8_t iterations, uint8_t lanes) {
  // Big-endian, highest byte first: i = 0 shifts by 24 and i = 3 by 0, so 262144 (0x00040000) is
  // stored as 00 04 00 00 in bytes 2 to 5.
  for (int i = 0; i < 4; ++i) wrap[2 + i] = static_cast<uint8_t>(memory >> (8 * (3 - i)));
  wrap[6] = iterations;
  wrap[7] = lanes;
}

class KekAdapterTest : public ::testing::Test {
 protected:
  // Each call builds a separate adapter. Wraps made by one open with another because the keys
  // depend on the prefix and the key or password given, not on the instance.
  std::shared_ptr<IKekAdapter> Kek(std::string prefix = "hollvane") {
    Result<std::shared_ptr<IKekAdapter>> kek =
        NewKekAdapter(std::move(prefix), primitives::SystemRandom(), argon2_.Func(), lock_);
    EXPECT_TRUE(kek.ok()) << kek.error().Message();
    return *kek;
  }
  // Costs one recorded stretching, which tests that count calls have to allow for.
  Bytes PasswordWrap(const std::string& password, uint32_t epoch = 7) {
    Result<Bytes> wrap = Kek()->WrapMasterWithPassword(master_, epoch, password);
    EXPECT_TRUE(wrap.ok());
    return *wrap;
  }

  testing::FakeArgon2 argon2_;
  // Handed to every adapter of the fixture, and taken directly by the lock test to play a second
  // holder.
  std::shared_ptr<IAsyncAdapter> lock_ = NewAsyncAdapter();
  const Key master_ = KeyOf(0x4D);
};

TEST_F(KekAdapterTest, ConstructionChecksPrefixThenEachPartInOrder) {
  struct Case {
    const char* name;
    std::string prefix;
    bool random, argon2, lock;
    std::string want;
  };
  // The rows with missing parts also lack every later part, so the message shows which check comes
  // first: with all three absent the random source is named, not Argon2id or the lock. The
  // accepted prefix sits on the upper limit: 26 letters, one hyphen and 5 digits make 32.
  const Case cases[] = {
      {"empty prefix", "", true, true, true, "e2e: prefix must be 1-32 characters, got 0"},
      {"33 characters", std::string(33, 'a'), true, true, true, "e2e: prefix must be 1-32 characters, got 33"},
      {"upper case", "Hollvane", true, true, true, "e2e: prefix \"Hollvane\" may hold only a-z, 0-9 and -"},
      {"underscore", "holl_vane", true, true, true, "e2e: prefix \"holl_vane\" may hold only a-z, 0-9 and -"},
      {"prefix before the rest", "", false, false, false, "e2e: prefix must be 1-32 characters, got 0"},
      {"no random source", "hollvane", false, false, false, "e2e: no source of randomness"},
      {"no Argon2id", "hollvane", true, false, false, "e2e: no Argon2id"},
      {"no lock", "hollvane", true, true, false, "e2e: no async adapter"},
      {"32 characters of every kind", "abcdefghijklmnopqrstuvwxyz-01239", true, true, true, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A default-built Argon2idFunc has no target and a null pointer has no object; these are the
    // two forms of "missing" the factory must refuse.
    auto kek = NewKekAdapter(c.prefix, c.random ? primitives::SystemRandom() : nullptr,
                             c.argon2 ? argon2_.Func() : Argon2idFunc(), c.lock ? lock_ : nullptr);
    EXPECT_EQ(Outcome(kek), c.want);
  }
}

TEST_F(KekAdapterTest, PasswordWrapOpensWithItsPasswordOnlyAndReportsItsParameters) {
  const Bytes wrap = PasswordWrap("correct horse", 7);
  ASSERT_EQ(wrap.size(), 88u);
  // Version 1, kind 1, then 256 MiB as 262144 KiB, which is 00 04 00 00 in big-endian, then 3
  // iterations and 4 lanes.
  EXPECT_EQ(Bytes(wrap.begin(), wrap.begin() + 8), (Bytes{1, 1, 0x00, 0x04, 0x00, 0x00, 3, 4}));
  Result<PasswordUnwrap> opened = Kek()->UnwrapMasterWithPassword(wrap, "correct horse");
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_TRUE(opened->Master == master_);
  EXPECT_EQ(opened->Epoch, 7u);
  EXPECT_EQ(opened->Params, (models::Argon2idParams{262144, 3, 4}));
  EXPECT_EQ(Kek()->PasswordParams(), opened->Params);
  // The first recorded call came from making the wrap and the second from opening it, so calls[1]
  // shows what the unwrap asked for. The failing unwrap further down would add a third, hence the
  // copy is taken here.
  const auto calls = argon2_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].Time, 3u);
  EXPECT_EQ(calls[1].MemoryKiB, 262144u);
  EXPECT_EQ(calls[1].Threads, 4u);
  EXPECT_EQ(calls[1].Length, 32u);

  // Only the case of the last letter differs. A wrong password still goes through stretching and
  // is noticed only when the tag fails, so the error is the same as for damage.
  EXPECT_EQ(Outcome(Kek()->UnwrapMasterWithPassword(wrap, "correct horsE")), "auth:password wrap");
  // Two wraps of one key under one password share nothing but the layout.
  EXPECT_NE(PasswordWrap("correct horse", 7), wrap);
}

// The same password can reach the adapter in different Unicode forms, depending on the keyboard or
// platform. Normalising before stretching makes them one password; changing that step would shut
// out accounts whose password has such characters.
TEST_F(KekAdapterTest, PasswordIsTakenInNfkc) {
  // Full-width "Ｐａｓｓ" and a ligature open the wrap made with "Pass" + "fi".
  const Bytes wrap = PasswordWrap("Passfi");
  EXPECT_TRUE(Kek()->UnwrapMasterWithPassword(wrap, "\xEF\xBC\xB0\xEF\xBD\x81\xEF\xBD\x93\xEF\xBD\x93\xEF\xAC\x81").ok());
}

// The parameters come from a header that cannot be authenticated until the key has been stretched,
// so their ranges must be checked first. Otherwise a damaged header could demand almost 4 TiB of
// memory or 255 passes.
TEST_F(KekAdapterTest, PasswordWrapParametersAreCheckedBeforeAnyStretching) {
  struct Case {
    const char* name;
    uint32_t memory;
    uint8_t iterations, lanes;
    std::string want;  // what opening gives; "auth" means the check let it through to stretching
  };
  // The rows sit on both sides of each limit: memory 65536 to 1048576 KiB (64 MiB to 1 GiB),
  // iterations 1 to 8, lanes 1 to 16. Two rows break several fields at once to fix the order
  // memory, iterations, lanes.
  const Case cases[] = {
      {"memory below", 65535, 3, 4, "field:password wrap/memory_kib"},
      {"memory above", 1048577, 3, 4, "field:password wrap/memory_kib"},
      {"iterations 0", 262144, 0, 4, "field:password wrap/iterations"},
      {"iterations 9", 262144, 9, 4, "field:password wrap/iterations"},
      {"lanes 0", 262144, 3, 0, "field:password wrap/lanes"},
      {"lanes 17", 262144, 3, 17, "field:password wrap/lanes"},
      {"memory checked first", 0, 0, 0, "field:password wrap/memory_kib"},
      {"iterations before lanes", 262144, 0, 0, "field:password wrap/iterations"},
      {"lowest accepted", 65536, 1, 1, "auth"},
      {"highest accepted", 1048576, 8, 16, "auth"},
  };
  const Bytes wrap = PasswordWrap("pw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes changed = wrap;
    SetParams(changed, c.memory, c.iterations, c.lanes);
    // Taken just before the call, so the difference afterwards tells whether this one unwrap
    // reached Argon2id, whatever earlier rows added.
    const size_t before = argon2_.calls().size();
    const std::string got = Outcome(Kek()->UnwrapMasterWithPassword(changed, "pw"));
    if (c.want == "auth") {
      // The header is associated data, so the changed parameters fail the tag.
      EXPECT_EQ(got, "auth:password wrap");
      EXPECT_EQ(argon2_.calls().size(), before + 1);
    } else {
      EXPECT_EQ(got, c.want);
      // An unchanged count proves the refusal came before any memory was spent on stretching.
      EXPECT_EQ(argon2_.calls().size(), before);
    }
  }
}

// One damaged wrap of each kind, and each kind offered where another
// belongs: every refusal names the check that failed, and none gives a key.
TEST_F(KekAdapterTest, EveryDamagedOrMisplacedWrapIsRefusedWithItsCheck) {
  const auto kek = Kek();
  const Key recovery = KeyOf(0x52), previous = KeyOf(0x50);
  // Each key in this test is filled with a different byte, so a wrap opened under the wrong key,
  // or two secrets swapped, cannot pass by chance.
  const models::AccountSecrets secrets{KeyOf(0x58), KeyOf(0x4E)};
  const Bytes password = PasswordWrap("pw", 3);
  const Bytes recovery_wrap = kek->WrapMasterWithRecovery(master_, 3, recovery);
  const Bytes secrets_wrap = kek->WrapAccountSecrets(secrets, 3, master_);
  const Bytes previous_wrap = kek->WrapPreviousMaster(previous, 2, master_);
  // The sizes follow from the parts: 18 bytes of prefix (1 + 1 + 4 + 12), the keys, and a 16-byte
  // tag. One key gives 18 + 32 + 16 = 66, two give 18 + 64 + 16 = 98.
  ASSERT_EQ(recovery_wrap.size(), 66u);
  ASSERT_EQ(secrets_wrap.size(), 98u);
  ASSERT_EQ(previous_wrap.size(), 66u);

  auto open_password = [&](const Bytes& w) { return Outcome(kek->UnwrapMasterWithPassword(w, "pw")); };
  auto open_recovery = [&](const Bytes& w) { return Outcome(kek->UnwrapMasterWithRecovery(w, recovery)); };
  auto open_secrets = [&](const Bytes& w) { return Outcome(kek->UnwrapAccountSecrets(w, master_)); };
  auto open_previous = [&](const Bytes& w) { return Outcome(kek->UnwrapPreviousMaster(w, master_)); };
  // Takes the wrap by value and returns the changed copy, so the good wrap stays intact for later
  // rows and calls can be nested to change two bytes.
  auto with = [](Bytes w, size_t at, uint8_t v) {
    w[at] = v;
    return w;
  };
  // Cuts the wrap short or pads it with zeros; both must be refused, since the length has to match
  // exactly.
  auto resized = [](Bytes w, size_t n) {
    w.resize(n, 0);
    return w;
  };
  struct Case {
    const char* name;
    std::function<std::string(const Bytes&)> open;
    Bytes wrap;
    std::string want;
  };
  // Misplaced wraps fix the order of checks: a 66-byte recovery wrap offered as a 98-byte secrets
  // wrap is refused for its kind, so kind is looked at before length. Changing byte 5 turns epoch
  // 3 into 4 and fails the tag, which shows the epoch is authenticated. The row with mark 5 and
  // byte 1 set needs both bytes to match before the second layout is chosen; otherwise 5 is read
  // as a version above 1.
  const Case cases[] = {
      {"password: as made", open_password, password, "ok"},
      {"password: version 2", open_password, with(password, 0, 2), "newer:password wrap"},
      {"password: version 0", open_password, with(password, 0, 0), "field:password wrap/version"},
      {"password: kind 2", open_password, with(password, 1, 2), "field:password wrap/kind"},
      {"password: 87 bytes", open_password, resized(password, 87), "field:password wrap/length"},
      {"password: 89 bytes", open_password, resized(password, 89), "field:password wrap/length"},
      {"password: 1 byte", open_password, resized(password, 1), "field:password wrap/length"},
      {"password: empty", open_password, Bytes{}, "field:password wrap/length"},
      {"recovery: as made", open_recovery, recovery_wrap, "ok"},
      {"recovery: wrong key", [&](const Bytes& w) { return Outcome(kek->UnwrapMasterWithRecovery(w, master_)); },
       recovery_wrap, "auth:recovery wrap"},
      {"recovery wrap given as secrets", open_secrets, recovery_wrap, "field:secrets wrap/kind"},
      {"secrets wrap given as recovery", open_recovery, secrets_wrap, "field:recovery wrap/kind"},
      {"secrets: 97 bytes", open_secrets, resized(secrets_wrap, 97), "field:secrets wrap/length"},
      {"secrets: epoch changed", open_secrets, with(secrets_wrap, 5, 4), "auth:secrets wrap"},
      {"secrets: wrong master", [&](const Bytes& w) { return Outcome(kek->UnwrapAccountSecrets(w, recovery)); },
       secrets_wrap, "auth:secrets wrap"},
      {"previous: as made", open_previous, previous_wrap, "ok"},
      {"previous: newer version", open_previous, with(previous_wrap, 0, 2), "newer:previous master wrap"},
      {"previous: second-layout mark with byte 1 set takes the first layout", open_previous,
       with(with(previous_wrap, 0, 5), 1, 1), "newer:previous master wrap"},
      {"password wrap given as previous", open_previous, password, "field:previous master wrap/kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.open(c.wrap), c.want);
  }

  // Every single byte: the prefix bytes name their check, any other byte
  // fails authentication.
  struct Wrap {
    const char* name;
    Bytes bytes;
    std::function<std::string(const Bytes&)> open;
    std::string container;
  };
  const Wrap wraps[] = {{"recovery", recovery_wrap, open_recovery, "recovery wrap"},
                        {"secrets", secrets_wrap, open_secrets, "secrets wrap"},
                        {"previous", previous_wrap, open_previous, "previous master wrap"}};
  for (const Wrap& w : wraps) {
    for (size_t i = 0; i < w.bytes.size(); ++i) {
      SCOPED_TRACE(std::string(w.name) + " byte " + std::to_string(i));
      Bytes bad = w.bytes;
      bad[i] ^= 0x04;
      // Flipping bit 0x04 turns version 1 into 5, hence "newer". For the previous-master wrap byte
      // 1 is still 4 at that point, so it is not taken for the second layout. At byte 1 the kinds
      // 2, 3 and 4 become 6, 7 and 0, none of which fits.
      const std::string want = i == 0 ? "newer:" + w.container : i == 1 ? "field:" + w.container + "/kind"
                                                                        : "auth:" + w.container;
      EXPECT_EQ(w.open(bad), want);
    }
  }
}

TEST_F(KekAdapterTest, EpochWrapsRoundTripWithTheirEpochs) {
  const auto kek = Kek();
  const Key recovery = KeyOf(0x52), previous = KeyOf(0x50);
  Result<EpochKey> by_recovery = kek->UnwrapMasterWithRecovery(kek->WrapMasterWithRecovery(master_, 9, recovery), recovery);
  ASSERT_TRUE(by_recovery.ok());
  EXPECT_TRUE(by_recovery->Key == master_);
  EXPECT_EQ(by_recovery->Epoch, 9u);

  const models::AccountSecrets secrets{KeyOf(0x58), KeyOf(0x4E)};
  // The largest epoch fills all four bytes, so a field cut short or read as signed would show.
  Result<SecretsUnwrap> opened = kek->UnwrapAccountSecrets(kek->WrapAccountSecrets(secrets, 0xFFFFFFFF, master_), master_);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->Secrets.X25519Private == secrets.X25519Private);
  EXPECT_TRUE(opened->Secrets.NameKey == secrets.NameKey);
  EXPECT_EQ(opened->Epoch, 0xFFFFFFFFu);

  // Epoch 4 belongs to the previous key, not to master_, which only seals the wrap.
  Result<EpochKey> prev = kek->UnwrapPreviousMaster(kek->WrapPreviousMaster(previous, 4, master_), master_);
  ASSERT_TRUE(prev.ok());
  EXPECT_TRUE(prev->Key == previous);
  EXPECT_EQ(prev->Epoch, 4u);

  // Another prefix derives other keys: the same wrap does not open.
  EXPECT_EQ(Outcome(Kek("tqjnjcws-yhczuc-mzmbfqj-y7")->UnwrapMasterWithRecovery(
                kek->WrapMasterWithRecovery(master_, 9, recovery), recovery)),
            "auth:recovery wrap");
}

TEST_F(KekAdapterTest, SecondLayoutPreviousMasterWrap) {
  const auto kek = Kek();
  const Key previous = KeyOf(0x50);
  const Bytes wrap = kek->WrapPreviousMasterV2(previous, master_);
  ASSERT_EQ(wrap.size(), 66u);
  EXPECT_EQ(wrap[0], 5);
  EXPECT_EQ(wrap[1], 0);
  Result<EpochKey> either = kek->UnwrapPreviousMaster(wrap, master_);
  ASSERT_TRUE(either.ok()) << either.error().Message();
  EXPECT_TRUE(either->Key == previous);
  // This layout has no room for an epoch, so 0 means "not stored" and must not be used as the
  // key's epoch.
  EXPECT_EQ(either->Epoch, 0u);
  Result<Key> direct = kek->UnwrapPreviousMasterV2(wrap, master_);
  ASSERT_TRUE(direct.ok());
  EXPECT_TRUE(*direct == previous);
  EXPECT_EQ(Outcome(kek->UnwrapPreviousMasterV2(wrap, previous)), "auth:previous master wrap");
  // The KEK is fixed by the new master key alone, whatever the prefix.
  EXPECT_TRUE(Kek("other")->DerivePreviousMasterKEK(master_) == kek->DerivePreviousMasterKEK(master_));
  EXPECT_TRUE(Kek("other")->UnwrapPreviousMasterV2(wrap, master_).ok());

  // Flips the lowest bit of each byte in turn: mark 5 becomes 4 and reserved 0 becomes 1, each
  // caught by its own check, and a change in the IV, ciphertext or tag fails the Poly1305 check.
  // The second-layout call is used directly because UnwrapPreviousMaster would send a changed mark
  // to the first layout.
  for (size_t i = 0; i < wrap.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes bad = wrap;
    bad[i] ^= 0x01;
    const std::string want = i == 0 ? "field:previous master wrap/kind"
                             : i == 1 ? "field:previous master wrap/reserved"
                                      : "auth:previous master wrap";
    EXPECT_EQ(Outcome(kek->UnwrapPreviousMasterV2(bad, master_)), want);
  }
  Bytes shorter = wrap;
  shorter.resize(65);
  EXPECT_EQ(Outcome(kek->UnwrapPreviousMasterV2(shorter, master_)), "field:previous master wrap/length");
}

TEST_F(KekAdapterTest, NewKeysAreDrawnInOrder) {
  auto random = std::make_shared<testing::ScriptedRandom>();
  Bytes script;
  // Four runs of 32 equal bytes, 128 in all, so each key shows which draw it came from. Swapping
  // two draws would change which key gets which fill.
  for (uint8_t fill : {1, 2, 3, 4}) script.insert(script.end(), 32, fill);
  random->Queue(script);
  auto kek = NewKekAdapter("hollvane", random, argon2_.Func(), lock_);
  ASSERT_TRUE(kek.ok());
  const AccountKeys keys = (*kek)->NewAccountKeys();
  EXPECT_TRUE(keys.Master == KeyOf(1));
  EXPECT_TRUE(keys.Recovery == KeyOf(2));
  EXPECT_TRUE(keys.Secrets.X25519Private == KeyOf(3));
  EXPECT_TRUE(keys.Secrets.NameKey == KeyOf(4));
  // Both keys come from the system source; two equal 32-byte draws are too unlikely to make this
  // check fail by chance.
  EXPECT_NE(Kek()->NewMasterKey(), Kek()->NewMasterKey());
}

TEST_F(KekAdapterTest, StretchingWaitsForTheSharedLockAndNeverOverlaps) {
  // Each fake stretching now takes 30 ms, long enough that runs not kept apart by the lock would
  // overlap and raise max_running above 1.
  argon2_.set_linger(std::chrono::milliseconds(30));
  // Another holder of the key-stretching lock (the OPAQUE client) first.
  Result<UnlockFunc> held = lock_->Lock(Context::Background());
  ASSERT_TRUE(held.ok());
  const auto kek = Kek();
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { EXPECT_TRUE(kek->WrapMasterWithPassword(master_, 1, "pw").ok()); });
  }
  // Twice the linger, so a thread that ignored the held lock would very likely have started, and
  // even finished, its stretching before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(argon2_.calls().empty());  // all three wait for the holder
  (*held)();
  // Joining comes before the counts, which are final only once all three wraps are done, and the
  // threads use kek by reference.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(argon2_.calls().size(), 3u);
  EXPECT_EQ(argon2_.max_running(), 1);
}

// NewMasterKey returns a bare Key with no way to report an error, so a failing source has to end
// the process rather than yield a weak key.
TEST(KekAdapterDeathTest, ARandomSourceThatRunsDryStopsTheProcess) {
  auto random = std::make_shared<testing::ScriptedRandom>();
  // Set before the adapter is built; construction still succeeds, so the failure shows only at the
  // first draw.
  random->Fail("entropy pool gone");
  testing::FakeArgon2 argon2;
  auto kek = NewKekAdapter("hollvane", random, argon2.Func(), NewAsyncAdapter());
  ASSERT_TRUE(kek.ok());
  // EXPECT_DEATH runs the call in a child process and matches the text against its standard error,
  // so the test itself lives on.
  EXPECT_DEATH((void)(*kek)->NewMasterKey(), "e2e: the source of randomness ran dry: entropy pool gone");
}

}  // namespace
}  // namespace hollvane::adapters::e2e
