// Account deletion end to end: proven with the real OPAQUE reauthentication
// against the fake account service over 127.0.0.1, staged sealed under its
// one-off key into a migrated library database, sent and settled by the real
// pending store, and forgotten in the test session's keyring.
#include "core/usecases/account/account_delete_use_case.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "core/usecases/account/account_read_use_case.h"
#include "testing/account_change_rig.h"

namespace hollvane::usecases {
namespace {

using testing::FakeFault;
using testing::FakeFaultSpec;

constexpr char kDeleteHandle[] = "ann.lee";
// The staged record holds only "/account" as its path; the "/auth/v2" in front is added on the way
// out, so requests are looked up by the full route.
constexpr char kDeleteRoute[] = "/auth/v2/account";
constexpr char kDeleteLoginStart[] = "/auth/v2/login/start";

// Signs a protected account in on the rig and builds the deletion over the rig's own gate, client,
// pending store and keyring, so that each test can read back what a deletion left there.
// ExpectForgotten and ExpectKept are the two endings; the pending record is checked by the tests
// themselves, because a refusal leaves none while a lost answer leaves one.
class AccountDeleteTest : public testing::AccountChangeRig {
 protected:
  void SetUp() override {
    AccountChangeRig::SetUp();
    // A skip or fatal failure in the base set-up only returns from that function, so without this
    // check the lines below would run on a half-built rig.
    if (IsSkipped() || HasFatalFailure()) return;
    h_ = ProtectedAccount(kDeleteHandle);
    // These writes are what a deletion has to undo. Without them the empty-state checks in
    // ExpectForgotten would pass even if nothing had been cleared.
    ASSERT_FALSE(state_->Set(Context(), kAccountCurrentKey, std::to_string(h_.Keys.AccountID)));
    ASSERT_FALSE(state_->Set(Context(), kAccountSignatureKey, "Ann"));
    ASSERT_FALSE(state_->Set(Context(), kAccountNativeHandleKey, kDeleteHandle));
    ASSERT_TRUE(client_->Intent(Context(), true).ok());
    delete_ = std::make_shared<AccountDeleteUseCase>(AccountDeleteUseCase::Deps{
        gate_, client_, chain_.snapshot, prove_, pending_, crypto_.kek, random_, ids_, clock_});
  }

  // Both defaults are right, so a test passes only the argument it wants to vary.
  AccountDeleteOutcome Delete(const std::string& confirm = kDeleteHandle,
                              const std::string& password = testing::kSignInRigPassword) {
    return delete_->Execute(Context(), h_.Keys.AccountID, kDeleteHandle, confirm, password);
  }
  // The route alone does not tell a deletion from another method on the same path, hence the
  // filter. The order of the recorded requests is kept, so index 0 is the first attempt.
  std::vector<testing::RecordedRequest> DeleteRequests() {
    std::vector<testing::RecordedRequest> sent;
    for (const testing::RecordedRequest& r : service_.RequestsTo(kDeleteRoute)) {
      if (r.method == "DELETE") sent.push_back(r);
    }
    return sent;
  }
  // The account is forgotten here; the library keeps its protection and
  // opens with the same password.
  void ExpectForgotten() {
    // Settled as deleted: its storage tokens go (by its handle), and its
    // protection of the library is released for a new account.
    EXPECT_EQ(SettledDeleted(), (std::vector<std::pair<int64_t, std::string>>{{h_.Keys.AccountID, kDeleteHandle}}));
    EXPECT_EQ(StateOf(kAccountDeletedKey), std::to_string(h_.Keys.AccountID));
    EXPECT_FALSE(NewKeyringRepository()->Session().has_value());
    EXPECT_FALSE(keyring_->Master(h_.Keys.AccountID).has_value());
    EXPECT_EQ(StateOf(kAccountCurrentKey), "");
    EXPECT_EQ(StateOf(kAccountSignatureKey), "");
    EXPECT_EQ(StateOf(kAccountNativeHandleKey), "") << "no later unlock signs the deleted account in";
    EXPECT_FALSE(client_->Read(Context())->AutoSignIn);
    // Deleting the account ends the sign-in, not the protection: the library still holds exactly
    // the keys it was given at set-up.
    EXPECT_TRUE(Library().Keys.Equal(h_.Keys));
    // A new read use case over the same access store stands for the next start of the program,
    // with nothing carried over from an earlier unlock. Execute returns an Error, so false means
    // that the password opened the library.
    auto next_run = std::make_shared<LibraryAccessReadUseCase>(access_);
    EXPECT_FALSE(LibraryAccessUnlockUseCase(next_run, crypto_.kek, check_)
                     .Execute(Context(), Library().Generation, testing::kSignInRigPassword));
  }
  // The counterpart of ExpectForgotten. It speaks only of this computer: after a lost answer it
  // holds even though the service has already deleted the account.
  void ExpectKept() {
    EXPECT_TRUE(SettledDeleted().empty());
    EXPECT_EQ(StateOf(kAccountDeletedKey), "");
    EXPECT_TRUE(NewKeyringRepository()->Session().has_value());
    EXPECT_EQ(StateOf(kAccountCurrentKey), std::to_string(h_.Keys.AccountID));
    EXPECT_EQ(StateOf(kAccountNativeHandleKey), kDeleteHandle);
    EXPECT_TRUE(client_->Read(Context())->AutoSignIn);
  }

  // The account as it was protected at set-up; later IDs and library keys are compared with it.
  testing::AccountKeyHierarchy h_;
  std::shared_ptr<AccountDeleteUseCase> delete_;
};

TEST_F(AccountDeleteTest, AConfirmedDeletionForgetsTheAccountAndKeepsTheLibraryProtected) {
  // Surrounding spaces, the at sign and capitals do not matter: this text still confirms
  // "ann.lee".
  AccountDeleteOutcome got = Delete("  @Ann.Lee ");
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_TRUE(got.Confirmed);
  EXPECT_FALSE(service_.Account(kDeleteHandle).has_value());
  EXPECT_FALSE(StoredRecord().has_value());
  ExpectForgotten();
  const std::vector<testing::RecordedRequest> sent = DeleteRequests();
  ASSERT_EQ(sent.size(), 1u);
  // The proof is prepared for one request key, and the deletion must carry that same key. The last
  // prepare request is the one that belongs to this deletion.
  EXPECT_EQ(sent[0].Header("Idempotency-Key"),
            service_.RequestsTo("/auth/v2/actions/prepare").back().Header("Idempotency-Key"));
}

// Each refusal has to come before anything is staged or sent. The first row gets two things wrong
// and expects the reauthentication error, which fixes the order: the empty password is noticed
// before the handle.
TEST_F(AccountDeleteTest, RefusalsLeaveTheAccountAlone) {
  struct Case {
    const char* name;
    // Added to the signed-in account's ID. With 1 the deletion is asked for an ID that is not
    // signed in, while handle and password stay right.
    int64_t account_offset;
    std::string confirm;
    std::string password;
    Error want;
  };
  const Case cases[] = {
      {"empty password, confirmation wrong too", 0, "bob", "", consts::ErrReauthenticationRequired},
      {"shortened handle", 0, "ann.le", testing::kSignInRigPassword, consts::ErrConfirmHandleMismatch},
      {"another account's handle", 0, "bob.lee", testing::kSignInRigPassword, consts::ErrConfirmHandleMismatch},
      {"another account signed in", 1, kDeleteHandle, testing::kSignInRigPassword,
       consts::ErrAccountChangedDuringKeyChange},
      {"wrong password", 0, kDeleteHandle, "wrong horse battery staple", consts::ErrOpaqueCredentialsInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountDeleteOutcome got =
        delete_->Execute(Context(), h_.Keys.AccountID + c.account_offset, kDeleteHandle, c.confirm, c.password);
    EXPECT_TRUE(errors::Is(got.Err, c.want)) << (got.Err ? got.Err.Message() : "no error");
    EXPECT_FALSE(got.Confirmed);
    // This holds for the wrong password too: it fails in the proof, and the proof comes before the
    // staging and the DELETE.
    EXPECT_TRUE(DeleteRequests().empty());
    EXPECT_FALSE(StoredRecord().has_value());
    EXPECT_TRUE(service_.Account(kDeleteHandle).has_value());
    ExpectKept();
  }
}

// Two deletions are each held at the service while their staged record is copied, and the copies
// are compared at the end. The first is made stale while it waits and the second goes through, so
// the test also shows that a failed deletion clears its own record.
TEST_F(AccountDeleteTest, TheStagedRecordOpensWithTheDeletionPasswordAloneAndEachDeletionHasItsOwnKey) {
  struct Staged {
    models::AccountPending stored;
    models::MasterKey key;
  };
  std::vector<Staged> seen;
  // An ASSERT in here leaves only the lambda, not the test. The check that two records were seen
  // catches a capture that stopped early.
  const auto capture = [&] {
    std::optional<models::AccountPending> stored = StoredRecord();
    ASSERT_TRUE(stored.has_value());
    // The wrap stored in the record and the sign-in password are enough to get its key; neither
    // the library nor the account's master key is needed.
    auto unwrapped = crypto_.kek->UnwrapMasterWithPassword(stored->KeyWrap, testing::kSignInRigPassword);
    ASSERT_TRUE(unwrapped.ok());
    seen.push_back({*stored, models::MasterKey{unwrapped->Master, unwrapped->Epoch}});
  };

  // The first attempt meets keys changed on another device and ends there.
  service_.Inject("DELETE", kDeleteRoute, {FakeFault::kStallBeforeHeader});
  AccountDeleteOutcome first;
  // The second function runs while the DELETE is stalled, when the record is already staged and
  // the service has not yet handled the request. Raising the keys revision by one at that moment
  // makes the revision the deletion was prepared for out of date.
  RunHeldAt(kDeleteRoute, [&] { first = Delete(); }, [&] {
    capture();
    testing::FakeAccount moved = *service_.Account(kDeleteHandle);
    ++moved.KeysRevision;
    service_.UpdateAccount(moved);
  });
  EXPECT_TRUE(errors::Is(first.Err, consts::ErrAccountKeysChanged)) << (first.Err ? first.Err.Message() : "none");
  EXPECT_FALSE(first.Confirmed);
  EXPECT_FALSE(StoredRecord().has_value()) << "a stale deletion does not block the next one";
  EXPECT_TRUE(service_.Account(kDeleteHandle).has_value());
  ExpectKept();

  service_.Inject("DELETE", kDeleteRoute, {FakeFault::kStallBeforeHeader});
  AccountDeleteOutcome second;
  // Nothing is changed during this hold, so the same request is accepted once it is let go.
  RunHeldAt(kDeleteRoute, [&] { second = Delete(); }, capture);
  ASSERT_FALSE(second.Err) << second.Err.Message();
  EXPECT_TRUE(second.Confirmed);

  // Stops here if a capture failed, since the code below reads both entries by index.
  ASSERT_EQ(seen.size(), 2u);
  for (const Staged& s : seen) {
    // The one-off key is a key of its own, so its epoch starts at 1 whatever epoch the account's
    // keys have reached.
    EXPECT_EQ(s.key.Epoch, 1u);
    EXPECT_TRUE(s.stored.Sealed);
    EXPECT_EQ(s.stored.Purpose, models::ActionDelete);
    EXPECT_EQ(s.stored.Keys.AccountID, h_.Keys.AccountID);
    EXPECT_GT(s.stored.Keys.KeysRevision, 0);
    // These fields can be read without opening the record. A deletion brings no new keys, so
    // beside the account ID and the keys revision they stay empty.
    EXPECT_TRUE(s.stored.Keys.PublicKey.empty() && s.stored.Keys.KeyEpoch == 0 && s.stored.Keys.Password.empty() &&
                s.stored.Keys.Recovery.empty() && s.stored.Keys.Secrets.empty());
    // Only the opened record shows the request itself: method, path, token and idempotency key.
    Result<models::AccountPending> plain = pending_->Open(s.stored, s.key);
    ASSERT_TRUE(plain.ok()) << plain.error().Message();
    EXPECT_EQ(plain->Method, "DELETE");
    EXPECT_EQ(plain->Path, "/account");
    EXPECT_FALSE(plain->Token.empty());
    EXPECT_FALSE(plain->IdempotencyKey.empty());
  }
  EXPECT_NE(seen[0].stored.ID, seen[1].stored.ID);
  EXPECT_FALSE(seen[0].key.Key == seen[1].key.Key);
  // Both wraps open with the same password, yet the keys differ: the key is made anew for each
  // deletion and not derived from the password, so the second key cannot open the first record.
  EXPECT_FALSE(pending_->Open(seen[0].stored, seen[1].key).ok());
}

// The service can no longer say whether it applied the request; the
// account-service path retries a 409 twice, so it says so thrice.
const FakeFaultSpec kDeleteOutcomeExpired{FakeFault::kStatus, 409, "operation-expired", "", 3};

// The keyring parameter is unused; it is there so that the function fits DeletionReport::arrange.
void ExpireDeletion(testing::FakeAccountService& service, testing::VanishingKeyringAdapter&) {
  service.Inject("DELETE", kDeleteRoute, kDeleteOutcomeExpired);
}
// After an expired outcome the account is tried with a sign-in, and the answer decides the ending.
// Refused, as here, the account is forgotten with the outcome reported as unknown; with
// ExpireDeletion alone the sign-in works and the account is kept as not deleted.
void ExpireDeletionAndRefuseSignIn(testing::FakeAccountService& service, testing::VanishingKeyringAdapter& keyring) {
  ExpireDeletion(service, keyring);
  service.Inject("POST", kDeleteLoginStart, FakeFaultSpec{FakeFault::kStatus, 401, "credentials-invalid"});
}
void LoseDeletionAnswer(testing::FakeAccountService& service, testing::VanishingKeyringAdapter&) {
  // The scripted route answers with a body, which a dropped connection loses.
  service.ScriptChange("DELETE", kDeleteRoute, std::nullopt);
  // The service applies the deletion and then drops the connection, so the account is gone there
  // while this side gets no answer.
  service.Inject("DELETE", kDeleteRoute, {FakeFault::kDropAfterCommit});
}

// How a deletion's ending is reported: accepted only after the service
// confirmed it, whatever else went wrong here.
struct DeletionReport {
  const char* name;
  // Runs before the deletion starts; when empty, the service and the keyring behave normally.
  std::function<void(testing::FakeAccountService&, testing::VanishingKeyringAdapter&)> arrange{};
  bool held_vanish = false;  // the keyring goes away while the deletion request is held
  bool confirmed = false;
  std::vector<Error> want{};  // each found in the error; none: no error
  // Expects an AccountCommitPendingError in the chain: the service has confirmed the deletion, but
  // the work on this computer is not finished.
  bool want_commit_pending = false;
  // What the fake service really holds at the end, which can differ from what this computer was
  // able to learn.
  bool deleted_at_service = false;
  bool forgotten = false;
  // Whether a pending record is still stored afterwards, for a later resume to finish.
  bool record_kept = false;
  // Lets GoogleTest name the case in its messages instead of printing the bytes of the struct.
  friend void PrintTo(const DeletionReport& c, std::ostream* os) { *os << c.name; }
};

class AccountDeletionReportTest : public AccountDeleteTest, public ::testing::WithParamInterface<DeletionReport> {};

TEST_P(AccountDeletionReportTest, OnlyAConfirmedDeletionIsReportedAsAccepted) {
  const DeletionReport& c = GetParam();
  if (c.arrange) c.arrange(service_, *keyring_adapter_);
  AccountDeleteOutcome got;
  if (c.held_vanish) {
    // The stall fixes the moment of the loss: the proof is made and the record staged, but the
    // answer has not come yet.
    service_.Inject("DELETE", kDeleteRoute, {FakeFault::kStallBeforeHeader});
    RunHeldAt(kDeleteRoute, [&] { got = Delete(); }, [&] { keyring_adapter_->Vanish(); });
  } else {
    got = Delete();
  }

  EXPECT_EQ(got.Confirmed, c.confirmed) << (got.Err ? got.Err.Message() : "no error");
  if (c.want.empty()) EXPECT_FALSE(got.Err) << got.Err.Message();
  for (const Error& want : c.want) {
    EXPECT_TRUE(errors::Is(got.Err, want)) << want.Message() << " not in " << (got.Err ? got.Err.Message() : "none");
  }
  // Checked in both directions, so an ending that must not claim a pending commit fails if it
  // does.
  EXPECT_EQ(errors::As<consts::AccountCommitPendingError>(got.Err) != nullptr, c.want_commit_pending);
  EXPECT_EQ(!service_.Account(kDeleteHandle).has_value(), c.deleted_at_service);
  EXPECT_EQ(StoredRecord().has_value(), c.record_kept);
  if (c.forgotten) {
    EXPECT_EQ(StateOf(kAccountCurrentKey), "");
    EXPECT_FALSE(client_->Read(Context())->AutoSignIn);
  } else {
    EXPECT_EQ(StateOf(kAccountCurrentKey), std::to_string(h_.Keys.AccountID));
  }
  // However the deletion settled, the account's storage tokens go with it.
  EXPECT_EQ(SettledDeleted().size(), c.forgotten ? 1u : 0u);
  EXPECT_TRUE(Library().Keys.Equal(h_.Keys)) << "the library keeps its protection";
}

// Fields left out keep their defaults, so each ending names only what it expects beyond "nothing
// happened". In the cases with an unknown outcome, deleted_at_service stays false because the
// injected 409 answers without deleting, even where the account is then forgotten here.
INSTANTIATE_TEST_SUITE_P(
    Endings, AccountDeletionReportTest,
    ::testing::Values(
        DeletionReport{.name = "Confirmed", .confirmed = true, .deleted_at_service = true, .forgotten = true},
        DeletionReport{.name = "ConfirmedButTheKeyringWentAwayBeforeForgetting",
                       .held_vanish = true,
                       .confirmed = true,
                       .want = {consts::ErrKeyringUnavailable},
                       .want_commit_pending = true,
                       .deleted_at_service = true,
                       .forgotten = true,
                       .record_kept = true},
        DeletionReport{.name = "OutcomeUnknownAndTheAccountNoLongerSignsIn",
                       .arrange = ExpireDeletionAndRefuseSignIn,
                       .want = {consts::ErrAccountDeletionUnknown},
                       .forgotten = true},
        DeletionReport{.name = "OutcomeUnknownWithTheKeyringGone",
                       .arrange =
                           [](testing::FakeAccountService& service, testing::VanishingKeyringAdapter& keyring) {
                             // Here the keyring is gone before the deletion starts, unlike the
                             // held case. The deletion still gets as far as the expired answer, so
                             // proving and staging do not depend on the keyring.
                             ExpireDeletionAndRefuseSignIn(service, keyring);
                             keyring.Vanish();
                           },
                       .want = {consts::ErrAccountDeletionUnknown, consts::ErrKeyringUnavailable},
                       .forgotten = true,
                       .record_kept = true},
        DeletionReport{.name = "OutcomeUnknownAndTheAccountStillSignsIn",
                       .arrange = ExpireDeletion,
                       .want = {consts::ErrAccountNotDeleted}},
        DeletionReport{.name = "AnswerLost",
                       .arrange = LoseDeletionAnswer,
                       .want = {consts::ErrRegistrationAnswerUnknown},
                       .deleted_at_service = true,
                       .record_kept = true}),
    [](const ::testing::TestParamInfo<DeletionReport>& info) { return std::string(info.param.name); });

// The first attempt is applied at the service but its answer is lost, so this computer must keep
// the account. The resume then sends the stored request again and settles it as an ordinary
// deletion.
TEST_F(AccountDeleteTest, ALostAnswerIsSettledByResendingUnderTheSameKey) {
  LoseDeletionAnswer(service_, *keyring_adapter_);
  AccountDeleteOutcome got = Delete();
  EXPECT_FALSE(got.Confirmed);
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown)) << (got.Err ? got.Err.Message() : "none");
  ExpectKept();

  // The password is needed again because the record is sealed under its one-off key, which only
  // the password unwraps.
  AccountInfoOutcome resumed = pending_->Execute(Context(), testing::kSignInRigPassword);
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  ExpectForgotten();
  EXPECT_FALSE(StoredRecord().has_value());
  const std::vector<testing::RecordedRequest> sent = DeleteRequests();
  // One request from the first attempt and one from the resume. The same key and body let the
  // service take the second as a repeat and not as a new deletion.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Header("Idempotency-Key"), sent[0].Header("Idempotency-Key"));
  EXPECT_EQ(sent[1].body, sent[0].body);
}

}  // namespace
}  // namespace hollvane::usecases
