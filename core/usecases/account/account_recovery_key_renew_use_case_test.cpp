// Recovery-key renewal end to end: proven with the current password against
// the fake account service over real sockets, staged sealed into a migrated
// library database, committed with PUT /account/recovery and accepted into
// the library's protection, with the session in the real keyring of the test
// session.
#include "core/usecases/account/account_recovery_key_renew_use_case.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/data/consts/errors.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "testing/account_key_change_rig.h"

namespace hollvane::usecases {
namespace {

using testing::FakeFault;
using testing::FakeFaultSpec;
using testing::kSignInRigPassword;

constexpr char kRenewHandle[] = "ann.lee";
constexpr char kRenewCommitPath[] = "/auth/v2/account/recovery";
constexpr char kRenewAccountPath[] = "/auth/v2/account";

std::string RenewPhraseOf(const RecoveryWords& words) {
  std::string out;
  for (const std::string& w : words.Words()) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The asked words, typed as given.
std::array<std::string, 3> RenewAnswers(const RecoveryWords& words) {
  std::array<std::string, 3> out;
  for (size_t i = 0; i < 3; ++i) out[i] = words.Words()[static_cast<size_t>(words.Ask()[i] - 1)];
  return out;
}

class AccountRecoveryKeyRenewTest : public testing::AccountKeyChangeRig {
 protected:
  void SetUp() override {
    AccountKeyChangeRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = Register(kRenewHandle);
    renewer_ = Renewer(keys_, keyring_);
  }

  std::shared_ptr<AccountRecoveryKeyRenewUseCase> Renewer(
      const testing::KeyChangeChain& chain, std::shared_ptr<repositories::IAccountKeyringRepository> keyring) {
    return std::make_shared<AccountRecoveryKeyRenewUseCase>(
        gate_, client_, chain.sign_in.snapshot, prove_, chain.pending, chain.master, crypto_.kek, std::move(keyring),
        chain.sign_in.accept, recovery_, crypto_.bip39, adapters::primitives::SystemRandom(), ids_, clock_, auth_);
  }
  // Signed in through `chain`: the library is protected by the account's
  // keys and open, and the session is stored.
  void SignIn(const testing::KeyChangeChain& chain) {
    AccountInfoOutcome out = chain.sign_in.sign_in->Execute(Context(), kRenewHandle, kSignInRigPassword);
    ASSERT_FALSE(out.Err) << out.Err.Message();
    ASSERT_TRUE(library_->Granted());
  }

  // The library is protected by the renewed key set: the new recovery wrap,
  // every other wrap as it was; the new words open it, the old ones no
  // longer, the password as before.
  void ExpectLibraryRenewedTo(const std::string& new_phrase) {
    const models::AccountKeySet keys = Library().Keys;
    EXPECT_FALSE(models::SameBytes(keys.Recovery, ann_.Keys.Recovery));
    EXPECT_TRUE(models::SameBytes(keys.Password, ann_.Keys.Password));
    EXPECT_TRUE(models::SameBytes(keys.Secrets, ann_.Keys.Secrets));
    EXPECT_EQ(keys.KeyEpoch, ann_.Keys.KeyEpoch);
    EXPECT_EQ(keys.KeysRevision, ann_.Keys.KeysRevision + 1);
    EXPECT_TRUE(errors::Is(NextRunRecover(ann_.Phrase), consts::ErrRecoveryPhraseWrong));
    EXPECT_FALSE(NextRunRecover(new_phrase));
    EXPECT_FALSE(NextRunUnlock(kSignInRigPassword));
    EXPECT_FALSE(StoredRecord().has_value());
  }
  // The old words still open the library; the new ones do not yet.
  void ExpectLibraryNotRenewed(const std::string& new_phrase) {
    EXPECT_TRUE(models::SameBytes(Library().Keys.Recovery, ann_.Keys.Recovery));
    EXPECT_FALSE(NextRunRecover(ann_.Phrase));
    EXPECT_TRUE(errors::Is(NextRunRecover(new_phrase), consts::ErrRecoveryPhraseWrong));
  }

  testing::AccountKeyHierarchy ann_;
  std::shared_ptr<AccountRecoveryKeyRenewUseCase> renewer_;
};

TEST_F(AccountRecoveryKeyRenewTest, TheNewWordsOpenTheLibraryAndTheOldOnesNoLonger) {
  SignIn(keys_);
  RecoveryWords words = renewer_->Begin();
  ASSERT_EQ(words.Words().size(), 24u);
  const std::string new_phrase = RenewPhraseOf(words);

  Error err = renewer_->Execute(Context(), ann_.Keys.AccountID, kSignInRigPassword, words, RenewAnswers(words));
  ASSERT_FALSE(err) << err.Message();

  ExpectLibraryRenewedTo(new_phrase);
  EXPECT_TRUE(words.Words().empty());
  EXPECT_TRUE(words.Recovery().IsZero());
  // The service holds the new recovery key; the session the renewal used is
  // behind its auth revision and gone from this computer.
  const testing::FakeAccount at_service = *service_.Account(kRenewHandle);
  EXPECT_EQ(at_service.RecoveryGeneration, 2);
  EXPECT_EQ(at_service.KeysRevision, 2);
  EXPECT_EQ(at_service.AuthRevision, 2);
  EXPECT_TRUE(models::SameBytes(at_service.RecoveryWrap, Library().Keys.Recovery));
  const auto public_key = recovery_->PublicKey(crypto_.bip39->ParsePhrase(new_phrase).value());
  EXPECT_TRUE(models::SameBytes(at_service.RecoveryPublicKey, models::Bytes(public_key.begin(), public_key.end())));
  EXPECT_FALSE(keyring_->Session().has_value());
  EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
}

TEST_F(AccountRecoveryKeyRenewTest, AnswersThatDoNotMatchSendNothingAndTheWordsStayValid) {
  SignIn(keys_);
  RecoveryWords words = renewer_->Begin();
  const std::array<std::string, 3> right = RenewAnswers(words);
  // A three-letter start of a word that is longer than that.
  size_t longer = 0;
  while (longer < 3 && right[longer].size() <= 3) ++longer;
  if (longer == 3) GTEST_SKIP() << "all three asked words have three letters";

  std::array<std::string, 3> wrong_word = right;
  wrong_word[1] = right[1] == "zoo" ? "zone" : "zoo";
  std::array<std::string, 3> three_letters = right;
  three_letters[longer] = right[longer].substr(0, 3);
  RecoveryWords none;  // holds no words at all

  struct Case {
    const char* name;
    std::string password;
    RecoveryWords* words;
    std::array<std::string, 3> answers;
    Error want;
  };
  Case cases[] = {
      {"a wrong word", kSignInRigPassword, &words, wrong_word, consts::ErrRecoveryWordsMismatch},
      {"three letters of a longer word", kSignInRigPassword, &words, three_letters, consts::ErrRecoveryWordsMismatch},
      {"words that are not 24", kSignInRigPassword, &none, right, consts::ErrRecoveryWordsMismatch},
      {"no password", "", &words, right, consts::ErrReauthenticationRequired},
  };
  const size_t requests = service_.Requests().size();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = renewer_->Execute(Context(), ann_.Keys.AccountID, c.password, *c.words, c.answers);
    EXPECT_TRUE(errors::Is(err, c.want)) << err.Message();
  }
  EXPECT_EQ(service_.Requests().size(), requests);
  ASSERT_EQ(words.Words().size(), 24u);

  // The same words, typed with spaces and capitals, and four letters of a
  // longer word, still do.
  const std::string new_phrase = RenewPhraseOf(words);
  std::array<std::string, 3> typed = right;
  for (std::string& answer : typed) {
    if (answer.size() > 4) answer = answer.substr(0, 4);
    for (char& ch : answer) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    answer = "  " + answer + " ";
  }
  Error err = renewer_->Execute(Context(), ann_.Keys.AccountID, kSignInRigPassword, words, typed);
  ASSERT_FALSE(err) << err.Message();
  ExpectLibraryRenewedTo(new_phrase);
}

TEST_F(AccountRecoveryKeyRenewTest, AWrongPasswordFailsAtTheProofWithNothingStaged) {
  SignIn(keys_);
  RecoveryWords words = renewer_->Begin();
  const std::string new_phrase = RenewPhraseOf(words);

  Error err = renewer_->Execute(Context(), ann_.Keys.AccountID, "not the password", words, RenewAnswers(words));
  EXPECT_TRUE(errors::Is(err, consts::ErrOpaqueCredentialsInvalid)) << err.Message();
  EXPECT_EQ(service_.RequestsTo(kRenewAccountPath).size(), 1u);
  EXPECT_TRUE(service_.RequestsTo(kRenewCommitPath).empty());
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_EQ(service_.Account(kRenewHandle)->RecoveryGeneration, 1);
  ExpectLibraryNotRenewed(new_phrase);
  EXPECT_EQ(words.Words().size(), 24u);
  EXPECT_TRUE(keyring_->Session().has_value());
}

TEST_F(AccountRecoveryKeyRenewTest, ACommitWhoseAnswerIsLostTakesOverOnlyOnceResumed) {
  SignIn(keys_);
  service_.Inject("PUT", kRenewCommitPath, FakeFaultSpec(FakeFault::kDropAfterCommit));
  RecoveryWords words = renewer_->Begin();
  const std::string new_phrase = RenewPhraseOf(words);

  Error lost = renewer_->Execute(Context(), ann_.Keys.AccountID, kSignInRigPassword, words, RenewAnswers(words));
  ASSERT_TRUE(lost);
  EXPECT_TRUE(errors::Is(lost, consts::ErrRegistrationAnswerUnknown)) << "told as unsettled: " << lost.Message();
  // The service took the new key; this computer has not accepted it yet.
  EXPECT_EQ(service_.Account(kRenewHandle)->RecoveryGeneration, 2);
  std::optional<models::AccountPending> kept = StoredRecord();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->Phase, models::PendingPhaseReadyToSend);
  EXPECT_EQ(kept->Path, "/account/recovery");
  EXPECT_EQ(words.Words().size(), 24u);
  ExpectLibraryNotRenewed(new_phrase);

  AccountInfoOutcome resumed = keys_.pending->Execute(Context(), kSignInRigPassword);
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  const auto commits = service_.RequestsTo(kRenewCommitPath);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[1].Header("Idempotency-Key"), commits[0].Header("Idempotency-Key"));
  EXPECT_EQ(commits[1].body, commits[0].body);
  EXPECT_EQ(service_.Account(kRenewHandle)->RecoveryGeneration, 2);  // applied once
  ExpectLibraryRenewedTo(new_phrase);
}

// How the commit's answer ends a renewal that the local side never accepts.
struct RenewCommitEnding {
  const char* name;
  FakeFaultSpec fault;
  Error want;
  bool kept;               // the staged record stays for a resume
  int service_generation;  // the recovery generation at the service afterwards
  friend void PrintTo(const RenewCommitEnding& c, std::ostream* os) { *os << c.name; }
};

class AccountRecoveryKeyRenewEndingTest : public AccountRecoveryKeyRenewTest,
                                          public ::testing::WithParamInterface<RenewCommitEnding> {};

TEST_P(AccountRecoveryKeyRenewEndingTest, TheLibraryKeepsTheOldWords) {
  const RenewCommitEnding& c = GetParam();
  SignIn(keys_);
  service_.Inject("PUT", kRenewCommitPath, c.fault);
  RecoveryWords words = renewer_->Begin();
  const std::string new_phrase = RenewPhraseOf(words);

  Error err = renewer_->Execute(Context(), ann_.Keys.AccountID, kSignInRigPassword, words, RenewAnswers(words));
  if (c.want) {
    EXPECT_TRUE(errors::Is(err, c.want)) << err.Message();
  } else {
    EXPECT_TRUE(err);
  }
  EXPECT_EQ(StoredRecord().has_value(), c.kept);
  EXPECT_EQ(service_.Account(kRenewHandle)->RecoveryGeneration, c.service_generation);
  ExpectLibraryNotRenewed(new_phrase);
  EXPECT_EQ(words.Words().size(), 24u);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, AccountRecoveryKeyRenewEndingTest,
    ::testing::Values(
        // Applied, but the receipt names another account.
        RenewCommitEnding{"ReceiptOfAnotherAccount", FakeFaultSpec(FakeFault::kWrongAccount),
                          consts::ErrAccountChangedDuringKeyChange, true, 2},
        // A refused proof ends the request.
        RenewCommitEnding{"ProofRefused", FakeFaultSpec(FakeFault::kStatus, 401, "reauth-required"),
                          consts::ErrReauthenticationRequired, false, 1},
        // The service could not answer on any try: nobody knows yet.
        RenewCommitEnding{"ServiceUnavailable", FakeFaultSpec(FakeFault::kStatus, 503, "", "", 3), Error(), true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountRecoveryKeyRenewTest, AKeyringThatGoesAwayMidwayDoesNotStopTheLocalSide) {
  auto gone = std::make_shared<testing::VanishingKeyringAdapter>(keyring_service_);
  auto keyring = std::make_shared<repositories::AccountKeyringRepository>(gone);
  const testing::KeyChangeChain chain = KeyChange(keyring);
  SignIn(chain);
  auto renewer = Renewer(chain, keyring);
  service_.Inject("PUT", kRenewCommitPath, FakeFaultSpec(FakeFault::kStallBeforeHeader));
  RecoveryWords words = renewer->Begin();
  const std::string new_phrase = RenewPhraseOf(words);

  Error err;
  RunHeldAt(kRenewCommitPath, [&] { err = renewer->Execute(Context(), ann_.Keys.AccountID, kSignInRigPassword, words, RenewAnswers(words)); }, [&] { gone->Vanish(); });

  ASSERT_FALSE(err) << err.Message();
  ExpectLibraryRenewedTo(new_phrase);
  EXPECT_FALSE(keyring->Session().has_value());
  EXPECT_FALSE(keyring->Kept());
}

TEST_F(AccountRecoveryKeyRenewTest, ASecondRenewalWaitsForTheFirstBeforeCheckingAnything) {
  SignIn(keys_);
  service_.Inject("PUT", kRenewCommitPath, FakeFaultSpec(FakeFault::kStallBeforeHeader));
  RecoveryWords first = renewer_->Begin();
  RecoveryWords second = renewer_->Begin();
  Error first_err, second_err;
  std::atomic<bool> first_done{false}, second_done{false};
  std::thread one([&] {
    first_err = renewer_->Execute(Context(), ann_.Keys.AccountID, kSignInRigPassword, first, RenewAnswers(first));
    first_done = true;
  });
  ASSERT_TRUE(WaitForRequestTo(kRenewCommitPath));
  // Answers that would be refused at once, were the second not held back.
  std::thread two([&] {
    second_err = renewer_->Execute(Context(), ann_.Keys.AccountID, kSignInRigPassword, second, {"", "", ""});
    second_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_done);
  while (!first_done) {
    service_.ReleaseStalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  one.join();
  two.join();
  EXPECT_FALSE(first_err) << first_err.Message();
  EXPECT_TRUE(errors::Is(second_err, consts::ErrRecoveryWordsMismatch)) << second_err.Message();
}

}  // namespace
}  // namespace hollvane::usecases
