// Start over end to end: the new credential prepared and the action proven
// with the real OPAQUE exchanges against the fake account service over
// 127.0.0.1, staged sealed into a migrated library database, continued by the
// real pending store, which signs in with the new password and publishes
// into the library protection and the test session's keyring.
#include "core/usecases/account/account_start_over_use_case.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/account_change_rig.h"

namespace hollvane::usecases {
namespace {

using testing::FakeFault;

constexpr char kStartOverHandle[] = "ann.lee";
constexpr char kStartOverNewPassword[] = "violet quartz harbour lantern 1987";
// The use case names the path without the /auth/v2 prefix, but the fake service records and
// matches requests with it, so faults and lookups in these tests need the full route.
constexpr char kStartOverRoute[] = "/auth/v2/account/start-over";

// Puts the use case on top of the rig's gate, client, pending store and fake service. Tests call
// start_over_ for the change itself and pending_ directly to resume one, and both work on the same
// stored record because the use case is given that very pending_.
class AccountStartOverTest : public testing::AccountChangeRig {
 protected:
  void SetUp() override {
    AccountChangeRig::SetUp();
    // A skip or fatal failure inside the base SetUp only returns from that function, so without
    // this check the lines below would go on with a rig that is not fully set up.
    if (IsSkipped() || HasFatalFailure()) return;
    h_ = ProtectedAccount(kStartOverHandle);
    // Deps is filled by position, so these values must follow the order in which the struct
    // declares its members; a dependency added there needs its value at the same place here.
    start_over_ = std::make_shared<AccountStartOverUseCase>(AccountStartOverUseCase::Deps{
        gate_, client_, chain_.snapshot, prepare_, prove_, pending_, crypto_.kek, crypto_.hpke, recovery_,
        crypto_.bip39, random_,
        std::make_shared<PasswordStrengthCheckUseCase>(std::make_shared<adapters::zxcvbn::PasswordGuessAdapter>()),
        state_, ids_, clock_});
  }

  // Builds a form that passes every check for these keys, with the handle confirmed and the words
  // answered; a test then spoils the one field it is about.
  AccountStartOverForm Form(const AccountStartOver& keys) {
    AccountStartOverForm f{h_.Keys.AccountID, kStartOverHandle, kStartOverHandle, kStartOverNewPassword,
                           testing::kSignInRigPassword, {}};
    for (size_t i = 0; i < 3; ++i) {
      // Ask counts words from one, so a position of 5 reads Words()[4]. Forgotten keys have no
      // words, and the guard then leaves the answers empty instead of indexing an empty list.
      if (!keys.Words().empty()) f.Answers[i] = keys.Words()[static_cast<size_t>(keys.Ask()[i] - 1)];
    }
    return f;
  }
  // Returns the sign-in's error, so the result reads the opposite way from the name:
  // EXPECT_FALSE(SignsInWith(p)) means that p does sign in.
  Error SignsInWith(const std::string& password) {
    return login_->Execute(Context(), {kStartOverHandle, password}, nullptr).error();
  }
  // Looks at the commit route, the stored record, the service's account and the library in turn.
  // The epoch of 1 is that of the fresh account, so this holds only as long as no start over has
  // succeeded in the same test.
  void ExpectNothingChanged() {
    EXPECT_TRUE(service_.RequestsTo(kStartOverRoute).empty());
    EXPECT_FALSE(StoredRecord().has_value());
    EXPECT_EQ(service_.Account(kStartOverHandle)->KeyEpoch, 1u);
    EXPECT_TRUE(Library().Keys.Equal(h_.Keys));
  }

  testing::AccountKeyHierarchy h_;
  std::shared_ptr<AccountStartOverUseCase> start_over_;
};

TEST_F(AccountStartOverTest, TheAccountGetsNewKeysAndPasswordAndThisComputerUsesThem) {
  AccountStartOver keys = start_over_->Begin();
  // Copied before Execute, because success wipes keys and there would be nothing left to compare
  // with.
  const models::Key next_master = keys.MasterKey();
  const models::Key next_recovery = keys.Recovery();
  AccountStartOverForm form = Form(keys);
  // Blanks, the leading @ and capitals must not matter: this still has to count as ann.lee.
  form.Confirm = "  @Ann.Lee ";

  ASSERT_FALSE(start_over_->Execute(Context(), keys, form));

  const testing::FakeAccount a = *service_.Account(kStartOverHandle);
  EXPECT_EQ(a.ID, h_.Keys.AccountID);
  // The account began at epoch 1, so 2 shows exactly one step, the old epoch plus one.
  EXPECT_EQ(a.KeyEpoch, 2u);
  EXPECT_EQ(a.KeysRevision, 2);
  EXPECT_EQ(a.AuthRevision, 2);
  EXPECT_EQ(a.RecoveryGeneration, 2);
  EXPECT_TRUE(a.PreviousMasterWrap.empty()) << "nothing of the old hierarchy opens with the new keys";
  const auto recovery_public_key = recovery_->PublicKey(next_recovery);
  EXPECT_EQ(a.RecoveryPublicKey, models::Bytes(recovery_public_key.begin(), recovery_public_key.end()));
  // Opening the service's wrap with the new password and finding the master key from Begin shows
  // that the key the user was given words for is the one committed.
  auto by_password = crypto_.kek->UnwrapMasterWithPassword(a.PasswordWrap, kStartOverNewPassword);
  ASSERT_TRUE(by_password.ok());
  EXPECT_TRUE(by_password->Master == next_master);
  // Each set is opened with its own master key. Comparing the contents, not the wraps, matters:
  // the same secrets sealed again under a new key would also give a different wrap.
  auto old_secrets = crypto_.kek->UnwrapAccountSecrets(h_.Keys.Secrets, h_.Master.Key);
  auto new_secrets = crypto_.kek->UnwrapAccountSecrets(a.SecretsWrap, next_master);
  ASSERT_TRUE(old_secrets.ok() && new_secrets.ok());
  EXPECT_FALSE(new_secrets->Secrets.NameKey == old_secrets->Secrets.NameKey);
  EXPECT_FALSE(new_secrets->Secrets.X25519Private == old_secrets->Secrets.X25519Private);

  // Only the new password signs in now.
  EXPECT_FALSE(SignsInWith(kStartOverNewPassword));
  EXPECT_TRUE(errors::Is(SignsInWith(testing::kSignInRigPassword), consts::ErrOpaqueCredentialsInvalid));
  // This computer is signed in with the new keys.
  EXPECT_EQ(Library().Keys.KeyEpoch, 2u);
  EXPECT_EQ(Library().Keys.Password, a.PasswordWrap);
  std::optional<models::MasterKey> held = HeldMaster(Library().Keys);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->Key == next_master);
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_TRUE(keys.Words().empty()) << "the start-over state is wiped after the commit";
  // One request key for the preparation, the proof and the commit.
  const std::vector<testing::RecordedRequest> sent = service_.RequestsTo(kStartOverRoute);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Idempotency-Key"),
            service_.RequestsTo("/auth/v2/credentials/prepare").back().Header("Idempotency-Key"));
  EXPECT_EQ(sent[0].Header("Idempotency-Key"),
            service_.RequestsTo("/auth/v2/actions/prepare").back().Header("Idempotency-Key"));
  EXPECT_TRUE(rekey_->Calls().empty()) << "a start over leaves the backup alone";
}

// Each case starts from fresh keys and a valid form, applies its change and expects one particular
// error. The cases run against one account, which works because none of them may alter it.
TEST_F(AccountStartOverTest, RefusalsBeforeTheChangeIsStaged) {
  struct Case {
    const char* name;
    std::function<void(AccountStartOver&, AccountStartOverForm&)> change;
    Error want;
    bool contacted;  // the service was asked anything
  };
  const Case cases[] = {
      {"empty current password, everything else wrong too",
       [](auto&, auto& f) {
         // The handle and the new password are spoiled too, and the missing current password must
         // still win, which pins the order of the checks.
         f.Current.clear();
         f.Confirm = "bob";
         f.Password = "x";
       },
       consts::ErrReauthenticationRequired, false},
      {"typed handle of another account", [](auto&, auto& f) { f.Confirm = "ann.leo"; },
       consts::ErrConfirmHandleMismatch, false},
      {"a word wrong", [](auto&, auto& f) { f.Answers[2] = "nope"; }, consts::ErrRecoveryWordsMismatch, false},
      {"state forgotten", [](auto& k, auto&) { k.Forget(); }, consts::ErrRecoveryWordsMismatch, false},
      {"weak new password", [](auto&, auto& f) { f.Password = "annlee2024"; }, consts::ErrEncryptionPasswordWeak,
       false},
      {"another account signed in", [](auto&, auto& f) { f.Account += 1; }, consts::ErrAccountChangedDuringKeyChange,
       true},
      {"wrong current password", [](auto&, auto& f) { f.Current = "wrong horse battery staple"; },
       consts::ErrOpaqueCredentialsInvalid, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = service_.Requests().size();
    AccountStartOver keys = start_over_->Begin();
    AccountStartOverForm form = Form(keys);
    c.change(keys, form);
    Error err = start_over_->Execute(Context(), keys, form);
    EXPECT_TRUE(errors::Is(err, c.want)) << (err ? err.Message() : "no error");
    // Requests pile up over the cases, so only the growth since before counts. A refusal by the
    // form checks must send nothing at all, while a changed account or a wrong current password
    // shows only after the service was asked.
    EXPECT_EQ(service_.Requests().size() > before, c.contacted);
    ExpectNothingChanged();
  }
  // The same state commits after a failure before staging.
  AccountStartOver keys = start_over_->Begin();
  AccountStartOverForm form = Form(keys);
  form.Current = "wrong horse battery staple";
  ASSERT_TRUE(start_over_->Execute(Context(), keys, form));
  // Taken after the failed try and before the successful one, which wipes keys; the last check
  // then proves that the retry committed this key and not a new one.
  const models::Key kept = keys.MasterKey();
  ASSERT_FALSE(start_over_->Execute(Context(), keys, Form(keys)));
  EXPECT_TRUE(
      crypto_.kek->UnwrapMasterWithPassword(service_.Account(kStartOverHandle)->PasswordWrap, kStartOverNewPassword)
          ->Master == kept);
}

TEST_F(AccountStartOverTest, ALostAnswerIsResumedWithTheNewPasswordUnderTheSameKey) {
  // The service applies the change and then drops its answer, so the client cannot tell whether
  // the commit took place.
  service_.Inject("POST", kStartOverRoute, {FakeFault::kDropAfterCommit});
  AccountStartOver keys = start_over_->Begin();
  Error err = start_over_->Execute(Context(), keys, Form(keys));
  EXPECT_TRUE(errors::Is(err, consts::ErrRegistrationAnswerUnknown)) << (err ? err.Message() : "no error");
  EXPECT_FALSE(keys.Words().empty());
  EXPECT_EQ(service_.Account(kStartOverHandle)->KeyEpoch, 2u) << "the service applied it";
  ASSERT_TRUE(StoredRecord().has_value());
  // This computer keeps the old keys while the outcome is open, although the service is already at
  // epoch 2.
  EXPECT_TRUE(Library().Keys.Equal(h_.Keys));

  // The old password no longer signs in, and the record waits.
  AccountInfoOutcome resumed = pending_->Execute(Context(), testing::kSignInRigPassword);
  EXPECT_TRUE(errors::Is(resumed.Err, consts::ErrOpaqueCredentialsInvalid)) << resumed.Err.Message();
  // A wrong password must not cost the record, since the next resume still needs it.
  EXPECT_TRUE(StoredRecord().has_value());

  resumed = pending_->Execute(Context(), kStartOverNewPassword);
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  EXPECT_TRUE(resumed.Info.Status.Unlocked);
  const std::vector<testing::RecordedRequest> sent = service_.RequestsTo(kStartOverRoute);
  // The resume sends the commit a second time under the stored key. The service recognises the
  // repeat, which is why KeysRevision below is 2 and not 3.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Header("Idempotency-Key"), sent[0].Header("Idempotency-Key"));
  EXPECT_EQ(service_.Account(kStartOverHandle)->KeysRevision, 2) << "applied once";
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_EQ(Library().Keys.KeyEpoch, 2u);
}

TEST_F(AccountStartOverTest, AKeyChangeOnAnotherDeviceMeanwhileEndsTheStartOver) {
  // The stall holds the commit request open, giving the second function passed to RunHeldAt time
  // to change the account while Execute is waiting.
  service_.Inject("POST", kStartOverRoute, {FakeFault::kStallBeforeHeader});
  testing::AccountKeyHierarchy elsewhere =
      testing::MakeAccountKeyHierarchy(crypto_, testing::kSignInRigPassword, h_.Keys.AccountID, 2, 2);
  // Links the other device's master key to the old one, as an ordinary key change does and a start
  // over does not.
  elsewhere.Keys.PreviousMaster = crypto_.kek->WrapPreviousMasterV2(h_.Master.Key, elsewhere.Master.Key);
  AccountStartOver keys = start_over_->Begin();
  Error err;
  RunHeldAt(
      kStartOverRoute, [&] { err = start_over_->Execute(Context(), keys, Form(keys)); },
      [&] { PutKeys(kStartOverHandle, elsewhere); });

  EXPECT_TRUE(errors::Is(err, consts::ErrAccountKeysChanged)) << (err ? err.Message() : "no error");
  // Unlike a lost answer, this refusal is final, so the record is removed rather than kept for a
  // resume.
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_EQ(service_.Account(kStartOverHandle)->PasswordWrap, elsewhere.Keys.Password);
  EXPECT_FALSE(SignsInWith(testing::kSignInRigPassword)) << "the credential was not replaced";
  EXPECT_TRUE(Library().Keys.Equal(h_.Keys));
  EXPECT_FALSE(keys.Words().empty());
}

TEST_F(AccountStartOverTest, AKeyringThatGoesAwayHalfWayDoesNotStopTheStartOver) {
  service_.Inject("POST", kStartOverRoute, {FakeFault::kStallBeforeHeader});
  AccountStartOver keys = start_over_->Begin();
  const models::Key next_master = keys.MasterKey();
  Error err;
  // The keyring disappears while the commit is held, that is after staging but before the
  // continuation signs in and has a new session to store.
  RunHeldAt(
      kStartOverRoute, [&] { err = start_over_->Execute(Context(), keys, Form(keys)); },
      [&] { keyring_adapter_->Vanish(); });

  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(keyring_->Kept()) << "the new session lives in memory for this run";
  ASSERT_TRUE(keyring_->Session().has_value());
  // Revision 2 shows that this is the session made with the new credential and not the one held
  // before.
  EXPECT_EQ(keyring_->Session()->AuthRevision, 2);
  EXPECT_TRUE(HeldMaster(Library().Keys)->Key == next_master);
  EXPECT_FALSE(StoredRecord().has_value());
}

}  // namespace
}  // namespace hollvane::usecases
