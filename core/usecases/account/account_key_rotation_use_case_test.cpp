// Key rotation end to end: proven with the real OPAQUE reauthentication
// against the fake account service over 127.0.0.1, staged sealed into a
// migrated library database, accepted into the library protection and the
// test session's keyring, with a backup re-key that records what it saw.
#include "core/usecases/account/account_key_rotation_use_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/account_change_rig.h"

namespace hollvane::usecases {
namespace {

using testing::FakeFault;

constexpr char kRotationHandle[] = "ann.lee";
constexpr char kRotationPath[] = "/auth/v2/credentials/rotate-keys";
// Each proof attempt, accepted or refused, sends one request here, so the tests count these to
// tell a reused proof from a new one.
constexpr char kRotationPreparePath[] = "/auth/v2/actions/prepare";

// Each test gets an account of its own at key epoch 1, protected in the library and signed in. The
// recorded backup calls add up over all rotations of one test, so call numbers and counts there
// span several attempts.
class AccountKeyRotationTest : public testing::AccountChangeRig {
 protected:
  void SetUp() override {
    AccountChangeRig::SetUp();
    // A fatal assertion or a skip in the base SetUp only returns from that function, so without
    // this check the lines below would run on a half-built rig.
    if (IsSkipped() || HasFatalFailure()) return;
    h_ = ProtectedAccount(kRotationHandle);
    rotate_ = Rotation(rekey_);
  }

  // The initializer is positional: its entries must stay in the order of the fields of Deps. A
  // null `rekey` is allowed and stands for a computer without a backup.
  std::shared_ptr<AccountRotateKeysUseCase> Rotation(std::shared_ptr<IBackupManifestRekeyUseCase> rekey) {
    return std::make_shared<AccountRotateKeysUseCase>(AccountRotateKeysUseCase::Deps{
        gate_, client_, chain_.snapshot, prove_, pending_, master_, crypto_.kek, crypto_.hpke, keyring_,
        chain_.accept, recovery_, crypto_.bip39, random_, ids_, clock_, auth_, backup_lock_, std::move(rekey)});
  }
  // The form as the wizard fills it, the asked words typed back as given.
  AccountRotateKeysForm Form(const AccountRotateKeys& keys) {
    // Positional too: account, handle, typed confirmation, current password, then the answers,
    // which stay empty until the loop fills them.
    AccountRotateKeysForm f{h_.Keys.AccountID, kRotationHandle, kRotationHandle, testing::kSignInRigPassword, {}};
    for (size_t i = 0; i < 3; ++i) {
      // Ask() gives positions counted from 1, so word 24 is at index 23. Forgotten keys have no
      // words; the check then leaves the answers empty instead of indexing into nothing.
      if (!keys.Words().empty()) f.Answers[i] = keys.Words()[static_cast<size_t>(keys.Ask()[i] - 1)];
    }
    return f;
  }
  // Builds the key set from what the service holds at the moment of the call, in the type the
  // library stores, so that Equal can compare the two sides. Call it again after a commit, as an
  // earlier result does not follow.
  models::AccountKeySet ServiceKeys() {
    const testing::FakeAccount a = *service_.Account(kRotationHandle);
    models::AccountKeySet k;
    k.AccountID = a.ID;
    k.PublicKey = a.PublicKey;
    k.KeyEpoch = a.KeyEpoch;
    k.KeysRevision = a.KeysRevision;
    k.Password = a.PasswordWrap;
    k.Recovery = a.RecoveryWrap;
    k.Secrets = a.SecretsWrap;
    k.PreviousMaster = a.PreviousMasterWrap;
    return k;
  }
  // Nothing reached the rotation's path and nothing is stored or changed here.
  void ExpectNothingChanged() {
    // Fits only while the account is still at epoch 1, so call it before any commit in a test.
    // Requests to the prepare path are deliberately not looked at: a wrong password is refused
    // there, after a request was made.
    EXPECT_TRUE(service_.RequestsTo(kRotationPath).empty());
    EXPECT_FALSE(StoredRecord().has_value());
    EXPECT_EQ(service_.Account(kRotationHandle)->KeyEpoch, 1u);
    EXPECT_TRUE(Library().Keys.Equal(h_.Keys));
  }

  // The keys the account started with. They are not updated by a rotation, so a library equal to
  // h_.Keys means that nothing was accepted on this computer.
  testing::AccountKeyHierarchy h_;
  std::shared_ptr<AccountRotateKeysUseCase> rotate_;
};

TEST_F(AccountKeyRotationTest, TheNewKeysAreCommittedAndBecomeThisComputersKeys) {
  AccountRotateKeys keys = rotate_->Begin();
  // Both keys are copied before Execute, because a successful commit zeroes them in `keys` and the
  // comparisons below would then be made against empty keys.
  const models::Key next_master = keys.MasterKey();
  const models::Key next_recovery = keys.Recovery();
  AccountRotateKeysForm form = Form(keys);
  // Typed back with spaces and capitals, and one word by its first four letters.
  form.Answers[0] = "  " + form.Answers[0] + " ";
  // The lambda takes unsigned char because toupper is undefined for negative values, which a plain
  // char may hold.
  std::transform(form.Answers[1].begin(), form.Answers[1].end(), form.Answers[1].begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // A reference into the state's own words, so it may be used only until Execute wipes them.
  const std::string& third = keys.Words()[static_cast<size_t>(keys.Ask()[2] - 1)];
  // The first four letters are enough to identify a word of the BIP39 list. A word of three or
  // four letters stays whole.
  if (third.size() > 4) form.Answers[2] = third.substr(0, 4);

  // An Error converts to true when it holds a failure, so ASSERT_FALSE here and below means that
  // the call succeeded.
  ASSERT_FALSE(rotate_->Execute(Context(), keys, form));

  const models::AccountKeySet committed = ServiceKeys();
  EXPECT_EQ(committed.KeyEpoch, 2u);
  EXPECT_EQ(committed.KeysRevision, 2);
  EXPECT_EQ(service_.Account(kRotationHandle)->AuthRevision, 2);
  // Every wrap opens with the new keys; the old master stays reachable.
  auto by_password = crypto_.kek->UnwrapMasterWithPassword(committed.Password, testing::kSignInRigPassword);
  // The result is dereferenced next, so a failed unwrap has to end the test here.
  ASSERT_TRUE(by_password.ok());
  EXPECT_TRUE(by_password->Master == next_master);
  EXPECT_EQ(by_password->Epoch, 2u);
  auto by_recovery = crypto_.kek->UnwrapMasterWithRecovery(committed.Recovery, next_recovery);
  ASSERT_TRUE(by_recovery.ok());
  EXPECT_TRUE(by_recovery->Key == next_master);
  // The service stores the old master only wrapped under the new one: whoever can open the new
  // master, by password or by recovery key, reaches the old one from it.
  auto previous = crypto_.kek->UnwrapPreviousMasterV2(committed.PreviousMaster, next_master);
  ASSERT_TRUE(previous.ok());
  EXPECT_TRUE(*previous == h_.Master.Key);
  // The two sets of secrets are sealed under different masters, so each is opened with its own:
  // the starting set with h_.Master, the committed one with the new key.
  auto old_secrets = crypto_.kek->UnwrapAccountSecrets(h_.Keys.Secrets, h_.Master.Key);
  auto new_secrets = crypto_.kek->UnwrapAccountSecrets(committed.Secrets, next_master);
  ASSERT_TRUE(old_secrets.ok() && new_secrets.ok());
  EXPECT_TRUE(new_secrets->Secrets.NameKey == old_secrets->Secrets.NameKey);
  EXPECT_FALSE(new_secrets->Secrets.X25519Private == old_secrets->Secrets.X25519Private);
  // The public key is derived again from the unwrapped private key. If the service held one that
  // did not belong to it, whatever is sealed to the account could not be opened.
  const auto public_key = crypto_.hpke->PublicKey(new_secrets->Secrets.X25519Private);
  EXPECT_EQ(committed.PublicKey, models::Bytes(public_key.begin(), public_key.end()));

  // This computer: protection, held key and session at the new state.
  EXPECT_TRUE(Library().Keys.Equal(committed));
  // Looked up by the committed key set, so a key still held for the old epoch would not do.
  std::optional<models::MasterKey> held = HeldMaster(committed);
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->Key == next_master);
  // Asks a newly made repository instead of keyring_, so the new revision must have been stored
  // and not just kept in the memory of the one the rotation used.
  EXPECT_EQ(testing::AccountSignInRig::NewKeyringRepository()->Session()->AuthRevision, 2);
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_TRUE(keys.Words().empty()) << "the rotation state is wiped after the commit";

  // One key for the proof and the commit.
  ASSERT_EQ(service_.RequestsTo(kRotationPath).size(), 1u);
  EXPECT_EQ(service_.RequestsTo(kRotationPath)[0].Header("Idempotency-Key"),
            service_.RequestsTo(kRotationPreparePath).back().Header("Idempotency-Key"));
  // The backup: under the current epoch before, under the new one after,
  // both while no backup could start.
  const std::vector<testing::RecordingBackupRekey::Call> rekeys = rekey_->Calls();
  ASSERT_EQ(rekeys.size(), 2u);
  EXPECT_EQ(rekeys[0].Epoch, 1u);
  EXPECT_TRUE(rekeys[0].Master == h_.Master.Key);
  EXPECT_EQ(rekeys[1].Epoch, 2u);
  // The first call left the manifests sealed under epoch 1. The wrap gives the second call the way
  // from the new master back to that key.
  EXPECT_TRUE(rekeys[1].PreviousMasterWrap);
  EXPECT_TRUE(rekeys[1].Master == next_master);
  EXPECT_TRUE(rekeys[0].LockHeld && rekeys[1].LockHeld);
  // Taking the lock shows that Execute gave it back. The returned function must be called to
  // release it again.
  Result<adapters::UnlockFunc> free_again = backup_lock_->Lock(Context());
  ASSERT_TRUE(free_again.ok());
  (*free_again)();
}

// The epochs go 1, 2, 3. The wrap committed at epoch 3 opens to the master of epoch 2 and not to
// that of epoch 1, which is why the backup has to be brought to the current epoch before each
// change.
TEST_F(AccountKeyRotationTest, EachRotationWrapsOnlyTheMasterJustBeforeIt) {
  AccountRotateKeys first = rotate_->Begin();
  const models::Key first_master = first.MasterKey();
  ASSERT_FALSE(rotate_->Execute(Context(), first, Form(first)));
  AccountRotateKeys second = rotate_->Begin();
  const models::Key second_master = second.MasterKey();
  // Runs on the session whose auth revision the first rotation moved.
  ASSERT_FALSE(rotate_->Execute(Context(), second, Form(second)));

  const models::AccountKeySet committed = ServiceKeys();
  EXPECT_EQ(committed.KeyEpoch, 3u);
  auto previous = crypto_.kek->UnwrapPreviousMasterV2(committed.PreviousMaster, second_master);
  ASSERT_TRUE(previous.ok());
  EXPECT_TRUE(*previous == first_master);
  EXPECT_FALSE(*previous == h_.Master.Key);
  EXPECT_TRUE(Library().Keys.Equal(committed));
}

TEST_F(AccountKeyRotationTest, RefusalsBeforeTheChangeIsStaged) {
  // `change` spoils a form that would otherwise commit, so the wanted error can come only from
  // what the case alters.
  struct Case {
    const char* name;
    std::function<void(AccountRotateKeys&, AccountRotateKeysForm&)> change;
    Error want;
  };
  const Case cases[] = {
      {"empty password, everything else wrong too",
       [](auto&, auto& f) {
         // Three checks would fail here at once. Getting the password's error shows that an empty
         // password is refused before the handle and the words are compared.
         f.Current.clear();
         f.Confirm = "bob";
         f.Answers = {"x", "y", "z"};
       },
       consts::ErrReauthenticationRequired},
      {"typed handle of another account", [](auto&, auto& f) { f.Confirm = "ann.le"; }, consts::ErrConfirmHandleMismatch},
      {"a word wrong", [](auto&, auto& f) { f.Answers[1] = "zzzz"; }, consts::ErrRecoveryWordsMismatch},
      // Four letters name a word, so three of a longer one do not; a
      // three-letter word is cut to two.
      {"the start of a word",
       [](auto&, auto& f) {
         std::string& answer = f.Answers[0];
         answer = answer.substr(0, std::min<size_t>(3, answer.size() - 1));
       },
       consts::ErrRecoveryWordsMismatch},
      {"state forgotten", [](auto& k, auto&) { k.Forget(); }, consts::ErrRecoveryWordsMismatch},
      {"reserved handle",
       [](auto&, auto& f) {
         // Both fields change together, so that the confirmation matches (\"@Admin\" counts as
         // \"admin\") and the refusal comes from the rule on handles, which is checked after it.
         f.Handle = "admin";
         f.Confirm = "@Admin";
       },
       consts::ErrHandleInvalid},
      {"another account signed in", [](auto&, auto& f) { f.Account += 1; }, consts::ErrAccountChangedDuringKeyChange},
      {"wrong password", [](auto&, auto& f) { f.Current = "wrong horse battery staple"; },
       consts::ErrOpaqueCredentialsInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New keys for each case, because one of the cases wipes its state.
    AccountRotateKeys keys = rotate_->Begin();
    AccountRotateKeysForm form = Form(keys);
    c.change(keys, form);
    Error err = rotate_->Execute(Context(), keys, form);
    EXPECT_TRUE(errors::Is(err, c.want)) << (err ? err.Message() : "no error");
    ExpectNothingChanged();
  }
  // A failed attempt keeps its keys and words: the same state commits.
  AccountRotateKeys keys = rotate_->Begin();
  AccountRotateKeysForm form = Form(keys);
  form.Current = "wrong horse battery staple";
  ASSERT_TRUE(rotate_->Execute(Context(), keys, form));
  // Taken between the failed attempt and the successful one, since the second wipes the state. The
  // key the service ends up with must be this one and not one made anew for the retry.
  const models::Key kept = keys.MasterKey();
  ASSERT_FALSE(rotate_->Execute(Context(), keys, Form(keys)));
  EXPECT_TRUE(crypto_.kek->UnwrapMasterWithPassword(ServiceKeys().Password, testing::kSignInRigPassword)->Master ==
              kept);
}

TEST_F(AccountKeyRotationTest, APasswordCheckedBeforeTheWordsCarriesTheCommit) {
  AccountRotateKeys keys = rotate_->Begin();
  // Only the password is wrong. Prove does not look at the answers, so they play no part in this
  // refusal.
  AccountRotateKeysForm wrong = Form(keys);
  wrong.Current = "wrong horse battery staple";
  EXPECT_TRUE(errors::Is(rotate_->Prove(Context(), keys, wrong), consts::ErrOpaqueCredentialsInvalid));
  EXPECT_EQ(keys.Proven(), nullptr) << "a refused password leaves no proof";
  ExpectNothingChanged();

  ASSERT_FALSE(rotate_->Prove(Context(), keys, Form(keys)));
  ASSERT_NE(keys.Proven(), nullptr);
  // Counted after both Prove calls, so it includes the refused one. An unchanged count after
  // Execute means that the commit made no proof of its own.
  const size_t proofs = service_.RequestsTo(kRotationPreparePath).size();
  EXPECT_TRUE(service_.RequestsTo(kRotationPath).empty()) << "a check commits nothing";
  EXPECT_FALSE(StoredRecord().has_value());

  // Typed back a minute later: the commit presents the proof made then.
  clock_->Advance(std::chrono::seconds(60));
  ASSERT_FALSE(rotate_->Execute(Context(), keys, Form(keys)));
  EXPECT_EQ(service_.RequestsTo(kRotationPreparePath).size(), proofs);
  ASSERT_EQ(service_.RequestsTo(kRotationPath).size(), 1u);
  // The last prepare request is still the one from Prove, so equal headers show that the request
  // key was fixed then and kept with the proof for the commit.
  EXPECT_EQ(service_.RequestsTo(kRotationPath)[0].Header("Idempotency-Key"),
            service_.RequestsTo(kRotationPreparePath).back().Header("Idempotency-Key"));
  EXPECT_EQ(ServiceKeys().KeyEpoch, 2u);
  EXPECT_TRUE(Library().Keys.Equal(ServiceKeys()));
}

TEST_F(AccountKeyRotationTest, AProofThatNoLongerFitsIsMadeAgainAtTheCommit) {
  struct Case {
    const char* name;
    std::chrono::seconds later;
    std::string password;  // typed at the commit
    Error want;
  };
  // The order matters: the first case commits and moves the account to epoch 2, and the second
  // starts from there and is refused. After 250 seconds the proof has too little left for
  // kProofMargin, while the test above still reuses one after 60.
  const Case cases[] = {
      {"its life nearly over", std::chrono::seconds(250), testing::kSignInRigPassword, Error()},
      {"another password at the commit", std::chrono::seconds(10), "wrong horse battery staple",
       consts::ErrOpaqueCredentialsInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRotateKeys keys = rotate_->Begin();
    ASSERT_FALSE(rotate_->Prove(Context(), keys, Form(keys)));
    // Read after Prove, so the one request more that is expected below is the one Execute makes.
    const size_t proofs = service_.RequestsTo(kRotationPreparePath).size();
    clock_->Advance(c.later);
    AccountRotateKeysForm form = Form(keys);
    // The kept proof was made with the right password. Were the two passwords not compared, it
    // would carry a commit whose form holds a wrong one.
    form.Current = c.password;
    Error err = rotate_->Execute(Context(), keys, form);
    if (c.want) {
      EXPECT_TRUE(errors::Is(err, c.want)) << (err ? err.Message() : "no error");
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    EXPECT_EQ(service_.RequestsTo(kRotationPreparePath).size(), proofs + 1) << "proven again";
  }
  EXPECT_EQ(ServiceKeys().KeyEpoch, 2u) << "only the first case commits";
}

TEST_F(AccountKeyRotationTest, AKeySetAtTheLastEpochIsNeverRotated) {
  // The epoch is an unsigned 32-bit number: one more than UINT32_MAX would wrap round to 0, so
  // there is no next epoch to rotate to.
  testing::AccountKeyHierarchy last =
      testing::MakeAccountKeyHierarchy(crypto_, testing::kSignInRigPassword, h_.Keys.AccountID, UINT32_MAX, 1);
  // Replaces the keys at the service only. The refusal therefore rests on the key set read from
  // there, not on the library's copy, which is still at epoch 1.
  PutKeys(kRotationHandle, last);
  AccountRotateKeys keys = rotate_->Begin();
  Error err = rotate_->Execute(Context(), keys, Form(keys));
  EXPECT_TRUE(errors::Is(err, consts::ErrKeyWrapsMismatch)) << (err ? err.Message() : "no error");
  // ExpectNothingChanged does not fit here, as it wants epoch 1 at the service. The empty prepare
  // path shows in addition that the epoch is checked before a proof is asked for.
  EXPECT_TRUE(service_.RequestsTo(kRotationPath).empty());
  EXPECT_TRUE(service_.RequestsTo(kRotationPreparePath).empty());
  EXPECT_FALSE(StoredRecord().has_value());
}

TEST_F(AccountKeyRotationTest, ALostAnswerIsResentWithTheSameKeyAndCompletedByTheResumeCheck) {
  // The service applies the change and then drops the connection, so the client cannot tell
  // whether its request took effect.
  service_.Inject("POST", kRotationPath, {FakeFault::kDropAfterCommit});
  AccountRotateKeys keys = rotate_->Begin();
  const models::Key next_master = keys.MasterKey();
  Error err = rotate_->Execute(Context(), keys, Form(keys));
  ASSERT_TRUE(err);
  EXPECT_FALSE(keys.Words().empty()) << "kept for a later attempt";
  // The service applied it; this computer does not know yet.
  EXPECT_EQ(service_.Account(kRotationHandle)->KeyEpoch, 2u);
  std::optional<models::AccountPending> stored = StoredRecord();
  ASSERT_TRUE(stored.has_value());
  // Still ready to send, because no receipt arrived. In this phase the resume check sends the
  // stored request again.
  EXPECT_EQ(stored->Phase, models::PendingPhaseReadyToSend);
  EXPECT_TRUE(Library().Keys.Equal(h_.Keys));
  // Every other change waits for it.
  AccountRotateKeys other = rotate_->Begin();
  // A second rotation has to be refused while the outcome of the first is open, as the keys it
  // would start from may already have been replaced.
  EXPECT_TRUE(errors::Is(rotate_->Execute(Context(), other, Form(other)), consts::ErrRegistrationAnswerUnknown));

  AccountInfoOutcome resumed = pending_->Execute(Context(), testing::kSignInRigPassword);
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  EXPECT_TRUE(resumed.Info.Status.Unlocked);
  const std::vector<testing::RecordedRequest> sent = service_.RequestsTo(kRotationPath);
  ASSERT_EQ(sent.size(), 2u);
  // The same key and the same body let the service recognise the repeat and answer for the change
  // it already made. With a new key it would be a second request against keys that have moved on.
  EXPECT_EQ(sent[1].Header("Idempotency-Key"), sent[0].Header("Idempotency-Key"));
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_EQ(service_.Account(kRotationHandle)->KeyEpoch, 2u) << "applied once";
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_TRUE(Library().Keys.Equal(ServiceKeys()));
  EXPECT_TRUE(HeldMaster(ServiceKeys())->Key == next_master);
  // Execute stopped before its second re-seal, so the last call, for epoch 2, was made by the
  // resume check, which takes the backup lock as well.
  const std::vector<testing::RecordingBackupRekey::Call> rekeys = rekey_->Calls();
  ASSERT_FALSE(rekeys.empty());
  EXPECT_EQ(rekeys.back().Epoch, 2u);
  EXPECT_TRUE(rekeys.back().LockHeld);
}

TEST_F(AccountKeyRotationTest, AReceiptOfAnotherStateLeavesTheRecordForTheResumeCheck) {
  // The answer arrives, but its receipt does not match the change that was sent. It proves neither
  // success nor refusal, so the record must stay.
  service_.Inject("POST", kRotationPath, {FakeFault::kWrongAccount});
  AccountRotateKeys keys = rotate_->Begin();
  Error err = rotate_->Execute(Context(), keys, Form(keys));
  EXPECT_TRUE(errors::Is(err, consts::ErrAccountChangedDuringKeyChange)) << (err ? err.Message() : "no error");
  std::optional<models::AccountPending> stored = StoredRecord();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Phase, models::PendingPhaseReadyToSend) << "no receipt recorded";
  EXPECT_TRUE(Library().Keys.Equal(h_.Keys));
  // The one call is the re-seal under epoch 1, made before staging. A second one would put the
  // manifests under a master that this computer has not accepted.
  EXPECT_EQ(rekey_->Calls().size(), 1u) << "the backup is not re-sealed under keys not yet accepted";

  AccountRotateKeys next = rotate_->Begin();
  err = rotate_->Execute(Context(), next, Form(next));
  EXPECT_TRUE(errors::Is(err, consts::ErrRegistrationAnswerUnknown)) << (err ? err.Message() : "no error");
}

TEST_F(AccountKeyRotationTest, ARotationOnAnotherDeviceMeanwhileEndsThisOneAndChangesNothingHere) {
  service_.Inject("POST", kRotationPath, {FakeFault::kStallBeforeHeader});
  AccountRotateKeys keys = rotate_->Begin();
  // The other device's set has epoch 2 as well, the same number this rotation is about to commit,
  // but a different master. The epoch alone would not tell the two apart.
  testing::AccountKeyHierarchy elsewhere =
      testing::MakeAccountKeyHierarchy(crypto_, testing::kSignInRigPassword, h_.Keys.AccountID, 2, 2);
  // Wraps the starting master under the other device's new one, so that its set looks like a real
  // rotation from the same epoch 1.
  elsewhere.Keys.PreviousMaster = crypto_.kek->WrapPreviousMasterV2(h_.Master.Key, elsewhere.Master.Key);
  Error err;
  // The second function runs while the commit request is held at the service, after the proof and
  // the staging. `err` is captured by reference and is read only once RunHeldAt has returned.
  RunHeldAt(
      kRotationPath, [&] { err = rotate_->Execute(Context(), keys, Form(keys)); },
      [&] { PutKeys(kRotationHandle, elsewhere); });

  EXPECT_TRUE(errors::Is(err, consts::ErrAccountKeysChanged)) << (err ? err.Message() : "no error");
  EXPECT_TRUE(ServiceKeys().Equal(elsewhere.Keys)) << "the other device's keys stay";
  // Unlike a lost answer, this refusal is definite: the change was not applied, so the record can
  // be cleared.
  EXPECT_FALSE(StoredRecord().has_value()) << "a stale change does not block the next one";
  EXPECT_TRUE(Library().Keys.Equal(h_.Keys));
  EXPECT_FALSE(keys.Words().empty());
}

TEST_F(AccountKeyRotationTest, AKeyringThatGoesAwayHalfWayDoesNotStopTheRotation) {
  service_.Inject("POST", kRotationPath, {FakeFault::kStallBeforeHeader});
  AccountRotateKeys keys = rotate_->Begin();
  const models::Key next_master = keys.MasterKey();
  Error err;
  RunHeldAt(
      kRotationPath, [&] { err = rotate_->Execute(Context(), keys, Form(keys)); },
      [&] { keyring_adapter_->Vanish(); });

  ASSERT_FALSE(err) << err.Message();
  // The keys live in memory for this run; the session too.
  EXPECT_TRUE(HeldMaster(ServiceKeys())->Key == next_master);
  // Here keyring_ itself is asked, because with the keyring gone the new revision exists only in
  // its memory. A newly made repository could not know it.
  EXPECT_EQ(keyring_->Session()->AuthRevision, 2);
  EXPECT_FALSE(keyring_->Kept());
  EXPECT_TRUE(Library().Keys.Equal(ServiceKeys()));
  EXPECT_FALSE(StoredRecord().has_value());
}

TEST_F(AccountKeyRotationTest, BackupReKeyFailures) {
  {
    SCOPED_TRACE("before the change: nothing is staged or sent");
    // Calls are counted from 1 over the whole test, not per attempt.
    rekey_->fail_call = 1;
    AccountRotateKeys keys = rotate_->Begin();
    Error err = rotate_->Execute(Context(), keys, Form(keys));
    EXPECT_TRUE(err && err.Message().find("backup storage unavailable") != std::string::npos)
        << (err ? err.Message() : "no error");
    ExpectNothingChanged();
  }
  SCOPED_TRACE("after the change: committed here, the record kept for the resume check");
  // The failed attempt above used call 1. This one makes call 2 before the change and call 3 after
  // it, so the failure falls behind the commit.
  rekey_->fail_call = 3;  // the second call of this attempt
  AccountRotateKeys keys = rotate_->Begin();
  Error err = rotate_->Execute(Context(), keys, Form(keys));
  EXPECT_NE(errors::As<consts::AccountCommitPendingError>(err), nullptr) << (err ? err.Message() : "no error");
  std::optional<models::AccountPending> stored = StoredRecord();
  ASSERT_TRUE(stored.has_value());
  // The receipt is already recorded in this phase, so what remains can be finished here without
  // asking the service to commit again.
  EXPECT_EQ(stored->Phase, models::PendingPhaseServerCommitted);
  // The library takes the new keys even though the second re-seal failed: that failure holds back
  // only the clearing of the record.
  EXPECT_TRUE(Library().Keys.Equal(ServiceKeys()));

  AccountInfoOutcome resumed = pending_->Execute(Context(), testing::kSignInRigPassword);
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  EXPECT_EQ(service_.RequestsTo(kRotationPath).size(), 1u) << "a recorded receipt is never sent again";
  // Call 1 failed, call 2 was the re-seal under epoch 1, call 3 failed after the commit, and call
  // 4 is the resume check making up for it.
  EXPECT_EQ(rekey_->Calls().size(), 4u);
  EXPECT_EQ(rekey_->Calls().back().Epoch, 2u);
  EXPECT_FALSE(StoredRecord().has_value());
}

TEST_F(AccountKeyRotationTest, WithoutABackupTheRotationCommitsAlone) {
  std::shared_ptr<AccountRotateKeysUseCase> rotate = Rotation(nullptr);
  AccountRotateKeys keys = rotate->Begin();
  ASSERT_FALSE(rotate->Execute(Context(), keys, Form(keys)));
  EXPECT_EQ(ServiceKeys().KeyEpoch, 2u);
  EXPECT_TRUE(Library().Keys.Equal(ServiceKeys()));
  // rekey_ was not handed to this use case. The check makes sure that it is not reached by another
  // way, such as the publishing step.
  EXPECT_TRUE(rekey_->Calls().empty());
}

TEST_F(AccountKeyRotationTest, ARunningBackupKeepsTheRotationWaitingUntilItIsCancelled) {
  // The test plays the running backup by holding the lock itself. It gives it back only after
  // Execute has returned, so Execute never gets it.
  Result<adapters::UnlockFunc> backup_running = backup_lock_->Lock(Context());
  ASSERT_TRUE(backup_running.ok());
  // The deadline is what ends the wait: Execute runs on this thread, and the lock is released only
  // after it, so without a limit the test would hang.
  auto [ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(100));
  AccountRotateKeys keys = rotate_->Begin();
  Error err = rotate_->Execute(ctx, keys, Form(keys));
  (*backup_running)();
  EXPECT_TRUE(errors::Is(err, context_errors::ErrDeadlineExceeded)) << (err ? err.Message() : "no error");
  // No proof was asked for, which shows that the lock is taken before the password is proven. A
  // proof made first would use up its life while waiting.
  EXPECT_TRUE(service_.RequestsTo(kRotationPreparePath).empty());
  ExpectNothingChanged();
}

}  // namespace
}  // namespace hollvane::usecases
