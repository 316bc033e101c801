/*
 * Runs the three ways into a protected library against a real migrated database, with a fake
 * Argon2 that records its calls and can be slowed down. The fixture builds one gate and hands it
 * to the unlock, recovery and accept use cases, so what one of them grants shows in the others and
 * in ReadMaster. Most tests first protect the library through the repository, which leaves the
 * gate closed, and then try keys, generations and orders of calls. Account 7 is the fixture's own;
 * 8 and 9 stand for other accounts.
 */
#include "core/usecases/library/library_access_unlock_use_case.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/library_access_repository.h"
#include "testing/account_key_hierarchy.h"
#include "testing/db_fixtures.h"
#include "testing/e2e_fixtures.h"
#include "testing/account_db_fixture.h"
#include "testing/manual_clock.h"

namespace hollvane::usecases {
namespace {

constexpr char kUnlockPassword[] = "correct horse battery staple";

// A migrated library database, protected by a key hierarchy made here, and
// the gate with its three ways in.
class LibraryUnlockTest : public testing::AccountDbTest {
 protected:
  void SetUp() override {
    AccountDbTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the lines below would go on with a database that was not set up.
    if (HasFatalFailure()) return;
    repo_ = std::make_shared<repositories::LibraryAccessRepository>(db_);
    crypto_ = testing::NewAccountKeyCrypto(argon2_.Func());
    h_ = testing::MakeAccountKeyHierarchy(crypto_, kUnlockPassword);
    check_ = std::make_shared<AccountMasterKeyCheckUseCase>(crypto_.kek, crypto_.hpke);
    read_ = std::make_shared<LibraryAccessReadUseCase>(repo_);
    unlock_ = std::make_shared<LibraryAccessUnlockUseCase>(read_, crypto_.kek, check_);
    recover_ = std::make_shared<LibraryAccessRecoverUseCase>(read_, crypto_.kek, crypto_.bip39, check_);
    // Built without an app state, so this accept use case never treats a protection as released.
    accept_ = std::make_shared<LibraryAccessAcceptUseCase>(read_, check_);
  }

  // Protects the library with `keys` as registration will; the new generation.
  int64_t Protect(const models::AccountKeySet& keys) {
    // Expects generation 1, the one a new library has, so it works once per test. It bypasses the
    // gate, which therefore neither grants access nor holds a key afterwards.
    Result<models::LibraryAccess> stored = repo_->Replace(Context(), 1, keys);
    EXPECT_TRUE(stored.ok()) << stored.error().Message();
    return stored.ok() ? stored->Generation : 0;
  }
  // Reads through the gate, so on a guest library it also grants access. Zero stands for a failed
  // read.
  int64_t ReadGeneration() {
    Result<models::LibraryAccess> got = read_->Execute(Context());
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() ? got->Generation : 0;
  }

  std::shared_ptr<repositories::LibraryAccessRepository> repo_;
  testing::FakeArgon2 argon2_;
  testing::AccountKeyCrypto crypto_;
  testing::AccountKeyHierarchy h_;
  std::shared_ptr<AccountMasterKeyCheckUseCase> check_;
  std::shared_ptr<LibraryAccessReadUseCase> read_;
  std::shared_ptr<LibraryAccessUnlockUseCase> unlock_;
  std::shared_ptr<LibraryAccessRecoverUseCase> recover_;
  std::shared_ptr<LibraryAccessAcceptUseCase> accept_;
};

TEST_F(LibraryUnlockTest, MasterKeyCheckAcceptsOnlyTheKeyOfItsOwnSet) {
  // Same password but account 8, so its key material differs from the fixture's while the password
  // gives no hint of it.
  const testing::AccountKeyHierarchy other = testing::MakeAccountKeyHierarchy(crypto_, kUnlockPassword, 8);
  struct Case {
    const char* name;
    std::function<void(models::AccountKeySet&, models::MasterKey&)> change;
    bool ok;
  };
  const Case cases[] = {
      {"its own key", [](auto&, auto&) {}, true},
      {"the key at another epoch", [](auto&, models::MasterKey& m) { m.Epoch = 2; }, false},
      {"another account's public key", [&](models::AccountKeySet& k, auto&) { k.PublicKey = other.Keys.PublicKey; },
       false},
      {"another account's secrets", [&](models::AccountKeySet& k, auto&) { k.Secrets = other.Keys.Secrets; }, false},
      {"another master key", [&](auto&, models::MasterKey& m) { m = other.Master; }, false},
      {"a short public key", [](models::AccountKeySet& k, auto&) { k.PublicKey.resize(31); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The change is made to copies, so one row cannot spoil the fixture's keys for the next.
    models::AccountKeySet keys = h_.Keys;
    models::MasterKey master = h_.Master;
    c.change(keys, master);
    Error err = check_->Execute(keys, master);
    if (c.ok) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_TRUE(errors::Is(err, consts::ErrKeyWrapsMismatch)) << (err ? err.Message() : "no error");
    }
  }
}

TEST_F(LibraryUnlockTest, OpenAccountPasswordTellsAWrongPasswordFromWrapsThatDoNotMatch) {
  Result<models::MasterKey> opened = OpenAccountPassword(*crypto_.kek, *check_, kUnlockPassword, h_.Keys);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(opened->Key, h_.Master.Key);

  Result<models::MasterKey> wrong = OpenAccountPassword(*crypto_.kek, *check_, "wrong password", h_.Keys);
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(errors::Is(wrong.error(), consts::ErrEncryptionPasswordWrong));

  models::AccountKeySet mixed = h_.Keys;
  // The password wrap is still account 7's and opens with the right password; the foreign secrets
  // are then what the master key check must refuse, with a different error from a wrong password.
  mixed.Secrets = testing::MakeAccountKeyHierarchy(crypto_, kUnlockPassword, 8).Keys.Secrets;
  Result<models::MasterKey> mismatch = OpenAccountPassword(*crypto_.kek, *check_, kUnlockPassword, mixed);
  ASSERT_FALSE(mismatch.ok());
  EXPECT_TRUE(errors::Is(mismatch.error(), consts::ErrKeyWrapsMismatch)) << mismatch.error().Message();
}

TEST_F(LibraryUnlockTest, TheRightPasswordOrPhraseUnlocksAndHoldsTheMasterKey) {
  const int64_t generation = Protect(h_.Keys);
  // Both rounds use the same record and gate. The Lock near the end of a round is what lets the
  // next one start with access not granted.
  for (bool by_phrase : {false, true}) {
    SCOPED_TRACE(by_phrase ? "phrase" : "password");
    ASSERT_EQ(ReadGeneration(), generation);
    EXPECT_FALSE(read_->Granted());
    Error err = by_phrase ? recover_->Execute(Context(), generation, h_.Phrase)
                          : unlock_->Execute(Context(), generation, kUnlockPassword);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(read_->Granted());
    Result<models::MasterKey> held = read_->ReadMaster(Context(), h_.Keys.AccountID, generation);
    ASSERT_TRUE(held.ok()) << held.error().Message();
    EXPECT_EQ(held->Key, h_.Master.Key);
    EXPECT_EQ(held->Epoch, 1u);
    // Another account or an older generation does not get the key.
    EXPECT_TRUE(errors::Is(read_->ReadMaster(Context(), 8, generation).error(), consts::ErrAccountLocked));
    // The account is right here and the generation is one too low, so this covers the generation
    // rule by itself; the line before covers the account rule.
    EXPECT_TRUE(errors::Is(read_->ReadMaster(Context(), 7, generation - 1).error(), consts::ErrAccountLocked));

    read_->Lock();
    EXPECT_FALSE(read_->Granted());
    EXPECT_TRUE(errors::Is(read_->ReadMaster(Context(), 7, generation).error(), consts::ErrAccountLocked));
    // A new read of the protected record does not grant again.
    ReadGeneration();
    EXPECT_FALSE(read_->Granted());
  }
  // The phrase wrote nothing: the password still opens the library.
  EXPECT_FALSE(unlock_->Execute(Context(), generation, kUnlockPassword));
}

TEST_F(LibraryUnlockTest, RefusedUnlocksSaySoAndGrantNothing) {
  const int64_t generation = Protect(h_.Keys);
  std::string words = h_.Phrase;
  const std::string first = words.substr(0, words.find(' '));
  // Another first word changes the key but not the checksum word. A random
  // phrase can still match by chance (1 in 256), so the first candidate the
  // checksum refuses is taken, and the case never depends on luck.
  std::string unchecked;
  for (const char* other : {"abandon", "ability", "able", "about", "above"}) {
    // The tail starts at the first space, so words 2 to 24 keep their places. A candidate equal to
    // the phrase's own first word parses without error and the loop moves on.
    unchecked = other + words.substr(words.find(' '));
    Result<models::Key> parsed = crypto_.bip39->ParsePhrase(unchecked);
    if (!parsed.ok() && errors::Is(parsed.error(), consts::ErrPhraseChecksum)) break;
  }
  // Made for the same account number, 7, but with fresh keys. The phrase is well formed and passes
  // its checksum, so the refusal has to come from the recovery wrap.
  const std::string other_phrase = testing::MakeAccountKeyHierarchy(crypto_, "x", 7).Phrase;

  struct Case {
    const char* name;
    bool phrase;
    std::string text;
    int64_t generation;
    std::function<bool(const Error&)> want;
  };
  // Captures the target by value, because the returned predicate is called long after this
  // lambda's argument is gone. The phrase errors below are matched by type instead, with
  // errors::As.
  auto is = [](Error target) { return [target](const Error& e) { return errors::Is(e, target); }; };
  // Each row breaks one thing: the 25-word phrase repeats a valid word, so its length alone is
  // wrong, and the old generation comes with the right password.
  const Case cases[] = {
      {"wrong password", false, "not the password", generation, is(consts::ErrEncryptionPasswordWrong)},
      {"accented letter", false, "caf\xc3\xa9 latte", generation, is(consts::ErrEncryptionPasswordCharacters)},
      {"tab", false, "with\ttab", generation, is(consts::ErrEncryptionPasswordCharacters)},
      {"old generation", false, kUnlockPassword, generation - 1, is(consts::ErrLibraryAccessChanged)},
      {"23 words", true, h_.Phrase.substr(0, h_.Phrase.rfind(' ')), generation,
       [](const Error& e) { return errors::As<consts::PhraseLengthError>(e) != nullptr; }},
      {"25 words", true, h_.Phrase + " " + first, generation,
       [](const Error& e) { return errors::As<consts::PhraseLengthError>(e) != nullptr; }},
      {"misspelt word", true, "zzzz" + h_.Phrase.substr(h_.Phrase.find(' ')), generation,
       [](const Error& e) { return errors::As<consts::PhraseWordError>(e) != nullptr; }},
      {"wrong checksum", true, unchecked, generation, is(consts::ErrPhraseChecksum)},
      {"another account's phrase", true, other_phrase, generation, is(consts::ErrRecoveryPhraseWrong)},
  };
  ReadGeneration();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = c.phrase ? recover_->Execute(Context(), c.generation, c.text)
                         : unlock_->Execute(Context(), c.generation, c.text);
    ASSERT_TRUE(err);
    EXPECT_TRUE(c.want(err)) << err.Message();
    EXPECT_FALSE(read_->Granted());
  }
  // Non-ASCII is refused before the stretching runs.
  const size_t calls = argon2_.calls().size();
  EXPECT_TRUE(unlock_->Execute(Context(), generation, "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"));
  EXPECT_EQ(argon2_.calls().size(), calls);
}

TEST_F(LibraryUnlockTest, AHandEditedRecordIsRefusedAndNeverUnlocked) {
  const int64_t generation = Protect(h_.Keys);
  models::AccountKeySet keys = h_.Keys;
  keys.Password[0] = 9;  // a wrap version this build does not read
  auto json = keys.MarshalJSON();
  ASSERT_TRUE(json.ok());
  // Writes the key set past the repository and leaves the generation column alone, so the unlock
  // below is refused for the record's content and not for a moved generation.
  ASSERT_FALSE(db_->Execute(Context(), "UPDATE library_access SET key_set = ?", {models::BytesOf(*json)}));
  Result<models::LibraryAccess> read = read_->Execute(Context());
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(errors::Is(read.error(), consts::ErrLibraryAccessInvalid)) << read.error().Message();
  // Unlock reads the record again through Begin, so the damage is caught there too, even with the
  // right password and generation.
  Error err = unlock_->Execute(Context(), generation, kUnlockPassword);
  EXPECT_TRUE(errors::Is(err, consts::ErrLibraryAccessInvalid)) << (err ? err.Message() : "no error");
  EXPECT_FALSE(read_->Granted());
}

TEST_F(LibraryUnlockTest, UnlockOfAGuestLibraryOrAfterCloseIsRefused) {
  EXPECT_EQ(ReadGeneration(), 1);
  // Generation 1 is the current one, so the refusal comes from the mode: a guest record has no
  // wrap to open.
  EXPECT_TRUE(errors::Is(unlock_->Execute(Context(), 1, kUnlockPassword), consts::ErrLibraryAccessChanged));
  read_->Close();
  // The same call as before Close now gives a different error: the closed gate is reported ahead
  // of the unsuitable record.
  EXPECT_TRUE(errors::Is(unlock_->Execute(Context(), 1, kUnlockPassword), consts::ErrLibraryAccessClosed));
  EXPECT_TRUE(errors::Is(read_->Execute(Context()).error(), consts::ErrLibraryAccessClosed));
  EXPECT_FALSE(read_->Granted());
}

TEST_F(LibraryUnlockTest, ACancelDuringTheDerivationVoidsTheUnlock) {
  const int64_t generation = Protect(h_.Keys);
  // The derivation lingers for 300 ms and Cancel comes after about 100, which leaves time for
  // Begin to run first and some 200 ms before the key is ready. A Cancel before Begin would void
  // nothing and the unlock would succeed.
  argon2_.set_linger(std::chrono::milliseconds(300));
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    read_->Cancel();
  });
  Error err = unlock_->Execute(Context(), generation, kUnlockPassword);
  t.join();
  EXPECT_TRUE(errors::Is(err, context_errors::ErrCanceled)) << (err ? err.Message() : "no error");
  EXPECT_FALSE(read_->Granted());
}

TEST_F(LibraryUnlockTest, AcceptProtectsAGuestLibraryAndThenOnlyContinuations) {
  ASSERT_EQ(ReadGeneration(), 1);
  // A guest record has no keys to continue, so the revision, epoch and held key rules are skipped.
  // The write moves the generation from 1 to 2, which the rows below rely on.
  ASSERT_FALSE(accept_->Execute(Context(), 1, h_.Keys, h_.Master));
  EXPECT_TRUE(read_->Granted());
  Result<models::LibraryAccess> stored = repo_->Read(Context());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Generation, 2);
  EXPECT_EQ(stored->Mode, models::LibraryModeProtected);
  EXPECT_TRUE(stored->Keys.Equal(h_.Keys));
  EXPECT_TRUE(read_->ReadMaster(Context(), 7, 2).ok());

  const testing::AccountKeyHierarchy other = testing::MakeAccountKeyHierarchy(crypto_, kUnlockPassword, 8);
  models::AccountKeySet older = h_.Keys;
  // The stored revision is 1, so 0 is a step back.
  older.KeysRevision = 0;
  models::AccountKeySet same_revision = h_.Keys;
  // Account, revision and epoch all match the stored set; the foreign recovery wrap makes Equal
  // false, and equal revisions must mean equal keys.
  same_revision.Recovery = other.Keys.Recovery;
  // Account 7, revision 2 and an unchanged epoch satisfy every continuation rule, which leaves the
  // refusal to a master key check.
  models::AccountKeySet wrong_master_same_epoch = other.Keys;
  wrong_master_same_epoch.AccountID = 7;
  wrong_master_same_epoch.KeysRevision = 2;
  struct Case {
    const char* name;
    int64_t generation;
    models::AccountKeySet keys;
    models::MasterKey master;
    Error want;
  };
  const Case cases[] = {
      {"old generation", 1, h_.Keys, h_.Master, consts::ErrLibraryAccessChanged},
      {"another account", 2, other.Keys, other.Master, consts::ErrLibraryAccessChanged},
      {"lower revision", 2, older, h_.Master, consts::ErrLibraryAccessChanged},
      {"same revision, other keys", 2, same_revision, h_.Master, consts::ErrLibraryAccessChanged},
      {"held key does not open the new set", 2, wrong_master_same_epoch, other.Master, consts::ErrKeyWrapsMismatch},
      {"master of another set", 2, h_.Keys, other.Master, consts::ErrKeyWrapsMismatch},
  };
  // The rows share one library, so each also proves that the refusal before it left generation 2
  // and the first keys in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = accept_->Execute(Context(), c.generation, c.keys, c.master);
    EXPECT_TRUE(errors::Is(err, c.want)) << (err ? err.Message() : "no error");
    Result<models::LibraryAccess> after = repo_->Read(Context());
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->Generation, 2);
    EXPECT_TRUE(after->Keys.Equal(h_.Keys));
  }
  // A library not opened in this run takes no new keys.
  read_->Lock();
  // Revision 2 with the same account, keys and master would be a valid continuation; after Lock it
  // fails because access is no longer granted.
  models::AccountKeySet newer = h_.Keys;
  newer.KeysRevision = 2;
  EXPECT_TRUE(errors::Is(accept_->Execute(Context(), 2, newer, h_.Master), consts::ErrLibraryAccessChanged));
}

// The account whose keys protect the library was deleted: once the library
// was opened in this run, another account's keys take over its protection.
TEST_F(LibraryUnlockTest, AcceptTakesAnotherAccountOnlyOverTheProtectionOfADeletedOne) {
  auto state = std::make_shared<repositories::AppStateRepository>(db_, std::make_shared<testing::ManualClock>());
  // Uses the fixture's gate but adds the app state, without which a recorded deletion would have
  // no effect.
  auto accept = std::make_shared<LibraryAccessAcceptUseCase>(read_, check_, state);
  const int64_t generation = Protect(h_.Keys);
  const testing::AccountKeyHierarchy next = testing::MakeAccountKeyHierarchy(crypto_, "another password", 9);

  // Not recorded as deleted, or another account recorded.
  ASSERT_FALSE(unlock_->Execute(Context(), generation, kUnlockPassword));
  EXPECT_TRUE(errors::Is(accept->Execute(Context(), generation, next.Keys, next.Master),
                         consts::ErrLibraryAccessChanged));
  ASSERT_FALSE(state->Set(Context(), kAccountDeletedKey, "8"));
  EXPECT_TRUE(errors::Is(accept->Execute(Context(), generation, next.Keys, next.Master),
                         consts::ErrLibraryAccessChanged));
  // Recorded, but the library is not open in this run.
  ASSERT_FALSE(state->Set(Context(), kAccountDeletedKey, "7"));
  read_->Lock();
  EXPECT_TRUE(errors::Is(accept->Execute(Context(), generation, next.Keys, next.Master),
                         consts::ErrLibraryAccessChanged));
  Result<models::LibraryAccess> kept = repo_->Read(Context());
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->Keys.Equal(h_.Keys));

  // Opened again: taken over, and the old password opens it no more.
  const int64_t reopened = ReadGeneration();
  ASSERT_FALSE(unlock_->Execute(Context(), reopened, kUnlockPassword));
  // Account 9 could not continue account 7's keys; it gets through because a released protection
  // skips those rules, including the one that the held key must open the new set.
  ASSERT_FALSE(accept->Execute(Context(), reopened, next.Keys, next.Master));
  Result<models::LibraryAccess> taken = repo_->Read(Context());
  ASSERT_TRUE(taken.ok());
  EXPECT_TRUE(taken->Keys.Equal(next.Keys));
  read_->Lock();
  // Reads the generation afresh, since the takeover moved it: the old one would be refused for
  // being stale and would prove nothing about the password.
  EXPECT_TRUE(unlock_->Execute(Context(), ReadGeneration(), kUnlockPassword));
  EXPECT_FALSE(unlock_->Execute(Context(), ReadGeneration(), "another password"));
}

}  // namespace
}  // namespace hollvane::usecases
