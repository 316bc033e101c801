// Password recovery end to end: the recovery phrase proven to the fake
// account service over real sockets, the new credential staged sealed into a
// migrated library database, committed under the recovery grant, signed in
// with the real OPAQUE exchange and published into the real keyring of the
// test session.
#include "core/usecases/account/account_password_recover_use_case.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "testing/account_key_change_rig.h"
#include "testing/fake_account_internal.h"

namespace hollvane::usecases {
namespace {

using testing::FakeFault;
using testing::FakeFaultSpec;
using testing::kKeyChangeNewPassword;
using testing::kSignInRigPassword;
using testing::fake_account::kFakeNow;

// Runs password recovery against the fake account service and checks three places after each
// attempt: the requests and revisions at the service, the key set in the local library, and the
// session in the keyring. The fixture registers one account with a known phrase and builds the
// recoverer on the rig's shared parts; a test then puts the library in its starting state,
// executes, and compares. Two shared checks describe a finished recovery. Refusals are told apart
// by how far the request sequence got: proof, keys, prepare or commit. The paths below are the
// full ones the service sees.
constexpr char kRecoverHandle[] = "ann.lee";
constexpr char kRecoverCommitPath[] = "/auth/v2/credentials/commit";
constexpr char kRecoverPreparePath[] = "/auth/v2/credentials/prepare";
constexpr char kRecoverProofPath[] = "/auth/v2/recovery/proof";

// The space added at the end flushes the last word, so the loop needs no extra step after it. Runs
// of blanks give no empty words.
std::vector<std::string> RecoverPhraseWords(const std::string& phrase) {
  std::vector<std::string> words;
  std::string word;
  for (char c : phrase + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// The separator is empty while nothing has been written, so the phrase gets single spaces between
// words and none in front.
std::string RecoverPhraseOf(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

class AccountPasswordRecoverTest : public testing::AccountKeyChangeRig {
 protected:
  void SetUp() override {
    AccountKeyChangeRig::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone. Without this
    // check the registration below would run on a rig that is not set up.
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = RegisterWithPhrase(kRecoverHandle);
    recoverer_ = Recoverer(keys_);
  }

  // The chain is a parameter so that a test can put another keyring behind the continuation; the
  // gate, service client, library and clock stay the rig's own.
  std::shared_ptr<AccountPasswordRecoverUseCase> Recoverer(const testing::KeyChangeChain& chain) {
    return std::make_shared<AccountPasswordRecoverUseCase>(gate_, client_, prepare_, chain.pending, crypto_.kek, check_,
                                                           recovery_, crypto_.bip39, library_, local_recover_,
                                                           strength_, state_, ids_, clock_, auth_, service_.Origin());
  }

  // The library now holds the account's new key set: the new password wrap,
  // every other wrap as it was, keys revision plus one.
  void ExpectLibraryHoldsTheRecoveredKeys() {
    const models::AccountKeySet keys = Library().Keys;
    EXPECT_EQ(Library().Mode, models::LibraryModeProtected);
    EXPECT_FALSE(models::SameBytes(keys.Password, ann_.Keys.Password));
    EXPECT_TRUE(models::SameBytes(keys.Recovery, ann_.Keys.Recovery));
    EXPECT_TRUE(models::SameBytes(keys.Secrets, ann_.Keys.Secrets));
    EXPECT_TRUE(models::SameBytes(keys.PublicKey, ann_.Keys.PublicKey));
    // Recovery gives the same master key a new password wrap, so the epoch stands still while the
    // keys revision moves by one, for example from 1 to 2.
    EXPECT_EQ(keys.KeyEpoch, ann_.Keys.KeyEpoch);
    EXPECT_EQ(keys.KeysRevision, ann_.Keys.KeysRevision + 1);
    // The helper returns an Error, so false means the unlock succeeded. Together with the next
    // line this shows that the new password replaced the old one and was not added beside it.
    EXPECT_FALSE(NextRunUnlock(kKeyChangeNewPassword));
    EXPECT_TRUE(errors::Is(NextRunUnlock(kSignInRigPassword), consts::ErrEncryptionPasswordWrong));
    // The same phrase keeps working.
    EXPECT_FALSE(NextRunRecover(ann_.Phrase));
    EXPECT_FALSE(StoredRecord().has_value());
  }
  // Signed in here with the new credential.
  void ExpectSignedInAfterRecovery(repositories::IAccountKeyringRepository& keyring) {
    std::optional<models::AuthSession> session = keyring.Session();
    // A fatal assertion in a helper leaves just the helper, but it does keep the lines below from
    // reading an empty optional.
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->AccountID, ann_.Keys.AccountID);
    // Equal revisions show that the session was earned with the new credential, after the commit
    // raised the service's count.
    EXPECT_EQ(session->AuthRevision, service_.Account(kRecoverHandle)->AuthRevision);
    EXPECT_TRUE(service_.SessionLive(session->Access));
  }

  testing::AccountKeyHierarchy ann_;
  std::shared_ptr<AccountPasswordRecoverUseCase> recoverer_;
};

// The handle is typed with an at sign and capitals and must still reach the account registered in
// lower case. The library starts locked, so the phrase has to open it before the new keys can be
// published.
TEST_F(AccountPasswordRecoverTest, ALockedLibraryIsOpenedWithThePhraseAndThenOpensWithTheNewPassword) {
  ProtectLibrary(ann_.Keys);
  ASSERT_FALSE(library_->Granted());

  // Nobody is signed in: the typed handle is not compared with an account.
  Error err = recoverer_->Execute(Context(), 0, ann_.Phrase, kKeyChangeNewPassword, "@Ann.Lee");
  ASSERT_FALSE(err) << err.Message();

  EXPECT_TRUE(library_->Granted());
  ExpectLibraryHoldsTheRecoveredKeys();
  ExpectSignedInAfterRecovery(*keyring_);
  const testing::FakeAccount at_service = *service_.Account(kRecoverHandle);
  // Registration leaves both revisions at 1, and one commit makes each 2. The recovery generation
  // stays 1 because the phrase and its wrap are not replaced.
  EXPECT_EQ(at_service.AuthRevision, 2);
  EXPECT_EQ(at_service.KeysRevision, 2);
  EXPECT_EQ(at_service.RecoveryGeneration, 1);
  EXPECT_TRUE(models::SameBytes(at_service.RecoveryWrap, ann_.Keys.Recovery));
  EXPECT_TRUE(models::SameBytes(at_service.PasswordWrap, Library().Keys.Password));
  // The commit went out under the recovery grant, with the key of its
  // preparation.
  const auto commits = service_.RequestsTo(kRecoverCommitPath);
  // Fatal, because the next line indexes the first commit.
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].Header("Idempotency-Key"),
            service_.RequestsTo(kRecoverPreparePath).at(0).Header("Idempotency-Key"));
}

// Where the recovery starts from: a guest library with nobody signed in, or
// the account signed in with its library open.
struct RecoverStart {
  const char* name;
  bool signed_in;
  // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const RecoverStart& c, std::ostream* os) { *os << c.name; }
};

class AccountPasswordRecoverStartTest : public AccountPasswordRecoverTest,
                                        public ::testing::WithParamInterface<RecoverStart> {};

TEST_P(AccountPasswordRecoverStartTest, TheLibraryEndsProtectedByTheNewKeys) {
  int64_t account_id = 0;
  if (GetParam().signed_in) {
    // Signing in also opens the library, so this case has no locked library for the phrase to
    // open. The account's ID is then passed on, which turns on the comparison with the challenge's
    // account.
    AccountInfoOutcome signed_in = keys_.sign_in.sign_in->Execute(Context(), kRecoverHandle, kSignInRigPassword);
    ASSERT_FALSE(signed_in.Err) << signed_in.Err.Message();
    ASSERT_TRUE(library_->Granted());
    account_id = ann_.Keys.AccountID;
  } else {
    ASSERT_EQ(Library().Mode, models::LibraryModeGuest);
  }
  Error err = recoverer_->Execute(Context(), account_id, ann_.Phrase, kKeyChangeNewPassword, kRecoverHandle);
  ASSERT_FALSE(err) << err.Message();
  ExpectLibraryHoldsTheRecoveredKeys();
  ExpectSignedInAfterRecovery(*keyring_);
}

// The names become part of the test names, where GoogleTest does not accept spaces, hence the
// joined words.
INSTANTIATE_TEST_SUITE_P(Starts, AccountPasswordRecoverStartTest,
                         ::testing::Values(RecoverStart{"GuestLibrary", false}, RecoverStart{"SignedIn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountPasswordRecoverTest, BadInputIsRefusedBeforeAnyRequest) {
  const std::vector<std::string> words = RecoverPhraseWords(ann_.Phrase);
  // The cases below cut, extend and index this list, so they hold only if the phrase really has 24
  // words.
  ASSERT_EQ(words.size(), 24u);
  std::vector<std::string> short_one(words.begin(), words.end() - 1);
  std::vector<std::string> long_one = words;
  long_one.push_back(words[0]);
  std::vector<std::string> unknown = words;
  // Index 4 is the fifth word, and the error counts from 1, so the case expects position 5.
  unknown[4] = "qwzx";
  // Another first word changes the key but not the checksum word; the first
  // candidate the checksum refuses is taken, so the case never depends on luck.
  std::vector<std::string> checksum = words;
  for (const char* other : {"abandon", "ability", "able", "about", "above"}) {
    checksum[0] = other;
    // The last word of a 24-word phrase carries 8 checksum bits, so a changed first word still
    // passes about once in 256 times. A candidate equal to the original first word passes too, and
    // the loop moves on to the next.
    Result<models::Key> parsed = crypto_.bip39->ParsePhrase(RecoverPhraseOf(checksum));
    if (!parsed.ok() && errors::Is(parsed.error(), consts::ErrPhraseChecksum)) break;
  }

  struct Case {
    const char* name;
    std::string phrase;
    std::string handle = kRecoverHandle;
    std::string password = kKeyChangeNewPassword;
    std::function<bool(const Error&)> want;
    // False for the last two cases: their phrase is valid and the fault lies in the handle or the
    // password, which CheckPhrase does not see.
    bool phrase_error = true;  // CheckPhrase gives the same error
  };
  auto words_counted = [](int n) {
    // The count is captured by value because the returned check outlives this call.
    return [n](const Error& e) {
      const auto* length = errors::As<consts::PhraseLengthError>(e);
      return length != nullptr && length->Words == n;
    };
  };
  // Each case has a single fault, so the expected error does not depend on the order in which the
  // inputs are checked.
  const Case cases[] = {
      {"23 words", RecoverPhraseOf(short_one), kRecoverHandle, kKeyChangeNewPassword, words_counted(23)},
      {"25 words", RecoverPhraseOf(long_one), kRecoverHandle, kKeyChangeNewPassword, words_counted(25)},
      {"a word not in the list", RecoverPhraseOf(unknown), kRecoverHandle, kKeyChangeNewPassword,
       [](const Error& e) {
         const auto* word = errors::As<consts::PhraseWordError>(e);
         return word != nullptr && word->Position == 5;
       }},
      {"a wrong checksum", RecoverPhraseOf(checksum), kRecoverHandle, kKeyChangeNewPassword,
       [](const Error& e) { return errors::Is(e, consts::ErrPhraseChecksum); }},
      {"a handle that is no name", ann_.Phrase, "@", kKeyChangeNewPassword,
       [](const Error& e) { return errors::Is(e, consts::ErrHandleInvalid); }, false},
      {"a weak new password", ann_.Phrase, kRecoverHandle, "annlee123",
       [](const Error& e) { return errors::Is(e, consts::ErrEncryptionPasswordWeak); }, false},
  };
  // Taken before the loop, so requests made while setting up do not count against the cases.
  const size_t requests = service_.Requests().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = recoverer_->Execute(Context(), 0, c.phrase, c.password, c.handle);
    EXPECT_TRUE(c.want(err)) << err.Message();
    Error checked = recoverer_->CheckPhrase(c.phrase);
    if (c.phrase_error) {
      EXPECT_TRUE(c.want(checked)) << checked.Message();
    } else {
      EXPECT_FALSE(checked) << checked.Message();
    }
  }
  EXPECT_EQ(service_.Requests().size(), requests);
  EXPECT_FALSE(StoredRecord().has_value());
}

TEST_F(AccountPasswordRecoverTest, ARefusedRecoveryStagesNothingAndLeavesTheLibraryLocked) {
  // This phrase has a valid checksum but belongs to keys made here and not registered, so the
  // service is the one to refuse it.
  const testing::AccountKeyHierarchy stranger = testing::MakeAccountKeyHierarchy(crypto_, kSignInRigPassword);
  struct Case {
    const char* name;
    // A function and not a value, so that the second account is registered when its own case runs
    // and not while the table is built.
    std::function<models::AccountKeySet()> library;  // the keys protecting the locked library
    int64_t account_id;
    std::string phrase;
    Error want;
    // Shows where the attempt stopped. A challenge for the wrong account is refused before the
    // proof is sent, hence 0. In the other two cases the proof goes out once, and either the
    // service refuses it or the local library's recovery wrap does not open afterwards.
    size_t proofs;  // requests to the recovery proof
  };
  const Case cases[] = {
      // A valid phrase that is not the account's: the service refuses it.
      {"another key's phrase", [&] { return ann_.Keys; }, 0, stranger.Phrase, consts::ErrOpaqueCredentialsInvalid, 1},
      {"the challenge names another account than the signed-in one", [&] { return ann_.Keys; }, ann_.Keys.AccountID + 1,
       ann_.Phrase, consts::ErrAccountChangedDuringKeyChange, 0},
      {"a locked library of another account", [&] { return RegisterWithPhrase("bob.stone").Keys; }, 0, ann_.Phrase,
       consts::ErrRecoveryPhraseWrong, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtectLibrary(c.library());
    // The request log runs on across the cases, so each one is measured against the count at its
    // start.
    const size_t proofs = service_.RequestsTo(kRecoverProofPath).size();
    Error err = recoverer_->Execute(Context(), c.account_id, c.phrase, kKeyChangeNewPassword, kRecoverHandle);
    EXPECT_TRUE(errors::Is(err, c.want)) << err.Message();
    EXPECT_EQ(service_.RequestsTo(kRecoverProofPath).size(), proofs + c.proofs);
    // The total is checked here, not a difference, because none of the cases may get as far as
    // preparing a credential.
    EXPECT_TRUE(service_.RequestsTo(kRecoverPreparePath).empty());
    EXPECT_FALSE(StoredRecord().has_value());
    EXPECT_FALSE(library_->Granted());
    // The locked library must keep its old password after a refused recovery.
    EXPECT_FALSE(NextRunUnlock(kSignInRigPassword));
  }
  EXPECT_EQ(service_.Account(kRecoverHandle)->AuthRevision, 1);
}

TEST_F(AccountPasswordRecoverTest, AGrantExpiringThisSecondIsRefusedAndOneSecondLaterServes) {
  ProtectLibrary(ann_.Keys);
  // The fake's challenges live until kFakeNow + 600; the grant only until
  // the second the client reads it in.
  clock_->Advance(FromUnixSeconds(kFakeNow + 100) - clock_->Now());
  // The clock now stands at kFakeNow + 100 and the grant ends at kFakeNow + 100, so no time is
  // left and it counts as expired.
  service_.RecoveryGrantLifetime(100);
  Error err = recoverer_->Execute(Context(), 0, ann_.Phrase, kKeyChangeNewPassword, kRecoverHandle);
  EXPECT_TRUE(errors::Is(err, consts::ErrRecoveryGrantInvalid)) << err.Message();
  // The grant's expiry is checked before it is used to read the account's keys.
  EXPECT_TRUE(service_.RequestsTo("/auth/v2/recovery/keys").empty());
  EXPECT_FALSE(library_->Granted());

  // The grant now ends at kFakeNow + 101, one second after the clock, which is enough.
  service_.RecoveryGrantLifetime(101);
  err = recoverer_->Execute(Context(), 0, ann_.Phrase, kKeyChangeNewPassword, kRecoverHandle);
  ASSERT_FALSE(err) << err.Message();
  ExpectLibraryHoldsTheRecoveredKeys();
}

TEST_F(AccountPasswordRecoverTest, ACommitWhoseAnswerIsLostIsResentWithTheSameKeyAndCompleted) {
  ProtectLibrary(ann_.Keys);
  // The service applies the commit and then drops the connection, so the client cannot tell
  // success from failure.
  service_.Inject("POST", kRecoverCommitPath, FakeFaultSpec(FakeFault::kDropAfterCommit));

  Error lost = recoverer_->Execute(Context(), 0, ann_.Phrase, kKeyChangeNewPassword, kRecoverHandle);
  ASSERT_TRUE(lost);
  EXPECT_TRUE(errors::Is(lost, consts::ErrRegistrationAnswerUnknown)) << lost.Message();
  // The service took the new credential; this computer does not know yet.
  EXPECT_EQ(service_.Account(kRecoverHandle)->AuthRevision, 2);
  std::optional<models::AccountPending> kept = StoredRecord();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->Phase, models::PendingPhaseReadyToSend);
  // The record holds the path without the service's version prefix, unlike the constants at the
  // top.
  EXPECT_EQ(kept->Path, "/credentials/commit");
  EXPECT_TRUE(library_->Granted());  // opened with the phrase for this run
  // The new keys are not published yet, so a later run still opens the library with the old
  // password.
  EXPECT_FALSE(NextRunUnlock(kSignInRigPassword));

  // The resume check sends the same request again and finishes it.
  AccountInfoOutcome resumed = keys_.pending->Execute(Context(), kKeyChangeNewPassword);
  // The new password is the right one here, because the stored record already carries the key set
  // wrapped with it.
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  const auto commits = service_.RequestsTo(kRecoverCommitPath);
  ASSERT_EQ(commits.size(), 2u);
  // The same key and the same body let the service recognise the repeat, so the revision below
  // stays at 2 and does not become 3.
  EXPECT_EQ(commits[1].Header("Idempotency-Key"), commits[0].Header("Idempotency-Key"));
  EXPECT_EQ(commits[1].body, commits[0].body);
  EXPECT_EQ(service_.Account(kRecoverHandle)->AuthRevision, 2);  // applied once
  ExpectLibraryHoldsTheRecoveredKeys();
  ExpectSignedInAfterRecovery(*keyring_);
}

TEST_F(AccountPasswordRecoverTest, AKeyringThatGoesAwayMidwayLeavesTheAccountSignedInForThisRun) {
  // This keyring can be made to disappear during a request. The chain built on it replaces the
  // rig's own, so the session has to be looked up in this repository and not in the fixture's.
  auto gone = std::make_shared<testing::VanishingKeyringAdapter>(keyring_service_);
  auto keyring = std::make_shared<repositories::AccountKeyringRepository>(gone);
  auto recoverer = Recoverer(KeyChange(keyring));
  ProtectLibrary(ann_.Keys);
  // Holds the commit in flight, which gives a fixed moment for the keyring to vanish: after
  // staging and before the new session is published.
  service_.Inject("POST", kRecoverCommitPath, FakeFaultSpec(FakeFault::kStallBeforeHeader));

  Error err;
  RunHeldAt(kRecoverCommitPath, [&] { err = recoverer->Execute(Context(), 0, ann_.Phrase, kKeyChangeNewPassword, kRecoverHandle); }, [&] { gone->Vanish(); });

  ASSERT_FALSE(err) << err.Message();
  ExpectLibraryHoldsTheRecoveredKeys();
  ExpectSignedInAfterRecovery(*keyring);  // held in memory
  // The session and keys work for this run but were not kept by the system's keyring.
  EXPECT_FALSE(keyring->Kept());
}

}  // namespace
}  // namespace hollvane::usecases
