// Completion of a stored account request end to end: staged sealed into a
// migrated library database, sent to the fake account service over real
// sockets, signed in with the real OPAQUE exchange, the service's keys read
// and published into the real keyring of the test session.
#include "core/usecases/account/account_pending_use_case.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/account/account_read_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "testing/account_key_hierarchy.h"
#include "testing/account_registration.h"
#include "testing/account_session_rig.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::usecases {
namespace {

using namespace std::chrono_literals;
using testing::FakeFault;
using testing::FakeFaultSpec;

constexpr char kCompletionPassword[] = "correct horse battery staple";
constexpr char kCompletionHandle[] = "ann.lee";
// The fake service sees full paths with the /auth/v2 prefix, while a staged record carries just
// the part behind it, such as /credentials/rotate-keys. Both spellings of a route have to be
// changed together.
constexpr char kCompletionRotatePath[] = "/auth/v2/credentials/rotate-keys";
constexpr char kCompletionCommitPath[] = "/auth/v2/credentials/commit";
constexpr char kCompletionRegisterPath[] = "/auth/v2/register/finish";
constexpr char kCompletionDeletePath[] = "/auth/v2/account";
// The service cannot tell any more whether the request was applied; the
// account-service path retries a 409 twice, so the answer is given thrice.
const FakeFaultSpec kCompletionOutcomeExpired{FakeFault::kStatus, 409, "operation-expired", "", 3};
// The same body goes into the staged rotation, password change, registration and deletion. What
// the service makes of a request is scripted by each test, not derived from this text.
constexpr char kCompletionBody[] = R"({"action_id":"AAAAAAAAAAAAAAAAAAAAAA==","action_grant":"grant"})";

// The backup re-key as the completion of a rotation sees it: what it was
// handed, whether the backup operation lock was held meanwhile, and a failure
// on demand.
class CompletionRekeyProbe final : public IBackupManifestRekeyUseCase {
 public:
  // Takes the lock adapter that the pending use case also holds. With an adapter of its own the
  // probe would find its lock free and lock_was_held would say nothing about the rotation.
  explicit CompletionRekeyProbe(std::shared_ptr<adapters::IAsyncAdapter> lock) : lock_(std::move(lock)) {}
  // Records what it was handed before deciding on the result, so a failed call counts too: a
  // failure followed by a repeat leaves calls at 2.
  Error Execute(const Context&, const models::AccountKeySet& keys, const models::MasterKey& master) override {
    std::lock_guard<std::mutex> guard(mu_);
    ++calls;
    epoch = keys.KeyEpoch;
    key = master.Key;
    // A backup starting now must wait for the rotation.
    auto [ctx, cancel] = Context().WithTimeout(50ms);
    // A lock held by the caller makes this wait until the 50 ms are over, and that failed attempt
    // is the evidence that the rotation holds it. Without the timeout the probe would wait on the
    // caller that is waiting for it.
    Result<adapters::UnlockFunc> other = lock_->Lock(ctx);
    lock_was_held = !other.ok();
    // A lock that could be taken is given back at once, so the probe does not itself block the
    // later backups it stands for.
    if (other.ok()) (*other)();
    return fail ? errors::New("storage unavailable") : Error();
  }
  // Guards the recorded values while Execute runs. The tests set fail before a call and read the
  // rest after it has returned, without taking the mutex.
  std::mutex mu_;
  int calls = 0;
  uint32_t epoch = 0;
  models::Key key;
  bool lock_was_held = false;
  bool fail = false;

 private:
  std::shared_ptr<adapters::IAsyncAdapter> lock_;
};

// The key sets a test moves the service between: the account as registered,
// the rotation the stored request expects, and a rotation made on another
// device.
enum class CompletionServiceKeys { kRegistered, kExpected, kOther };

// Wires the use cases around one pending store, with the key crypto, the lock and the state shared
// between them. A test scripts the service, stages a record with Start() and Stage(), runs it
// through pending_, then compares the stored record, library, keyring and recorded requests.
class AccountPendingCompletionTest : public testing::AccountSessionRig {
 protected:
  void SetUp() override {
    AccountSessionRig::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so without
    // this check the wiring below would go on with a rig that is half built.
    if (IsSkipped() || HasFatalFailure()) return;
    crypto_ = testing::NewAccountKeyCrypto(argon2_.Func());
    adapters::opaque::OpaqueStretchOptions stretch;
    stretch.Params = {64, 1, 1};
    opaque_ = adapters::opaque::NewOpaqueClientAdapter(service_.Origin(), adapters::NewAsyncAdapter(), stretch).value();
    check_ = std::make_shared<AccountMasterKeyCheckUseCase>(crypto_.kek, crypto_.hpke);
    login_ = std::make_shared<AccountLoginUseCase>(auth_, opaque_, clock_);
    snapshot_ = std::make_shared<AccountAuthSnapshotReadUseCase>(auth_, keyring_, client_, refresh_, clock_);
    accept_ = std::make_shared<LibraryAccessAcceptUseCase>(library_, check_);
    publish_ = std::make_shared<AccountPublishUseCase>(gate_, accept_, keyring_, state_, client_, crypto_.kek);
    cipher_ = *adapters::e2e::NewOwnerDocumentAdapter(kPendingDocumentContext, kPendingDocumentMagic,
                                                      adapters::primitives::SystemRandom());
    // The probe and pending_ get the same backup_lock_, which is what lets the probe notice that
    // the lock is taken during a rotation.
    rekey_ = std::make_shared<CompletionRekeyProbe>(backup_lock_);
    pending_ = std::make_shared<AccountPendingUseCase>(gate_, client_, library_, cipher_, crypto_.kek, check_, login_,
                                                       snapshot_, publish_, state_, keyring_, clock_, backup_lock_,
                                                       rekey_, auth_, [this](int64_t id, const std::string& handle) {
                                                         // Collects each settled deletion instead of acting
                                                         // on it. The mutex is taken because the callback
                                                         // need not run on the thread of the test.
                                                         std::lock_guard<std::mutex> lock(settled_mu_);
                                                         settled_deleted_.emplace_back(id, handle);
                                                       });

    // Puts the account on the service under the real OPAQUE registration, so later sign-ins with
    // kCompletionPassword go through the full exchange. The result is the key state that both
    // rotations below start from.
    registered_ = testing::RegisterFakeAccount(service_, *auth_, *opaque_, crypto_, kCompletionHandle,
                                               kCompletionPassword);
    // Both calls produce epoch 2 at keys revision 2, but with different keys. That gives the tests
    // a foreign rotation that cannot be told from the expected one by its numbers, just by
    // comparing the keys.
    expected_ = NextEpoch(registered_);
    other_ = NextEpoch(registered_);
    session_ = service_.IssueSession(kCompletionHandle);
    // Leaves the library as the rig made it when the fixture asks for that. The service account,
    // the key sets and the session are ready by then in either case.
    if (!protect_library_) return;
    Result<models::LibraryAccess> stored = access_->Replace(Context(), 1, registered_.Keys);
    ASSERT_TRUE(stored.ok()) << stored.error().Message();
    // An Error is true when it holds a failure, so ASSERT_FALSE demands success here and in the
    // tests below. The unlock names the generation that Replace has just returned.
    ASSERT_FALSE(LibraryAccessUnlockUseCase(library_, crypto_.kek, check_)
                     .Execute(Context(), stored->Generation, kCompletionPassword));
  }

  // The rotation of `from` to epoch 2 at keys revision 2, with the wrap of
  // `from`'s master.
  testing::AccountKeyHierarchy NextEpoch(const testing::AccountKeyHierarchy& from) {
    // Account ID and password are carried over, so after a rotation the account still signs in
    // with kCompletionPassword and the new password wrap opens with it as well.
    testing::AccountKeyHierarchy next =
        testing::MakeAccountKeyHierarchy(crypto_, kCompletionPassword, from.Keys.AccountID, 2, 2);
    // The old master is wrapped under the new one, in that argument order. It links epoch 2 back
    // to epoch 1 for whoever holds the new master.
    next.Keys.PreviousMaster = crypto_.kek->WrapPreviousMasterV2(from.Master.Key, next.Master.Key);
    return next;
  }
  const testing::AccountKeyHierarchy& Hierarchy(CompletionServiceKeys which) const {
    return which == CompletionServiceKeys::kRegistered ? registered_ : which == CompletionServiceKeys::kExpected ? expected_ : other_;
  }
  // The service's account holding `keys`, credential unchanged.
  testing::FakeAccount AccountWith(const models::AccountKeySet& keys) {
    // Starts from what the service holds at the time of the call and exchanges the keys. The
    // handle must still exist there, and a change made with PutFakeAccountKeys has to come before
    // this to be included.
    return testing::FakeAccountWithKeys(*service_.Account(kCompletionHandle), keys);
  }

  // A credential change of the registered account expecting `keys` (and
  // the registered revisions) once applied.
  models::AccountPending CredentialChange(const models::AccountOperation& op, const models::AccountKeySet& keys,
                                          const std::string& path, models::ActionPurpose purpose,
                                          int64_t auth_revision = 1) {
    // Describes the account as it should look once the request is applied. Completion compares the
    // service's answer with this, so it needs the revisions after the change, not those before it.
    models::NativeAccount expected;
    expected.KeySet() = keys;
    expected.AuthRevision = auth_revision;
    expected.RecoveryGeneration = 1;
    // The revision goes in both here and in the expected account: a rotation keeps the default 1,
    // a password change passes 2. The fixed idempotency key lets a test recognise the request by
    // its header on the service.
    return AccountCredentialPending(auth_revision, session_.Access, "request-key-of-the-proof", kCompletionHandle,
                                    "POST",
                                    {op, expected, path, purpose, models::BytesOf(kCompletionBody), ids_, *clock_});
  }
  // Stages a rotation to the expected keys, sealed under their master.
  models::AccountPending StageRotation() {
    const models::AccountOperation op = Start();
    // The record is built from the same operation that Stage receives below, so both refer to one
    // started operation.
    models::AccountPending plain =
        CredentialChange(op, expected_.Keys, "/credentials/rotate-keys", models::ActionRotateKeys);
    // The record is sealed under the new master, whose password wrap is part of the expected keys,
    // so the typed password is enough to open it later. EXPECT is used because ASSERT cannot
    // return from a function with a result.
    EXPECT_FALSE(pending_->Stage({op, plain, expected_.Master}));
    return plain;
  }

  // Unwraps the result first and then the stored value. A forgotten entry is expected to read as
  // the empty string, which the deletion checks build on.
  std::string StateOf(const char* key) { return state_->Get(Context(), key).value().value; }

  // SetUp reads this flag, so a derived fixture has to change it in its constructor; a change in
  // the test body would come too late.
  bool protect_library_ = true;  // by the registered keys, unlocked
  testing::FakeArgon2 argon2_;
  testing::AccountKeyCrypto crypto_;
  std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque_;
  std::shared_ptr<AccountMasterKeyCheckUseCase> check_;
  std::shared_ptr<AccountLoginUseCase> login_;
  std::shared_ptr<AccountAuthSnapshotReadUseCase> snapshot_;
  std::shared_ptr<LibraryAccessAcceptUseCase> accept_;
  std::shared_ptr<AccountPublishUseCase> publish_;
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> cipher_;
  // One adapter for the use case, the probe and the test that checks afterwards that the lock is
  // free.
  std::shared_ptr<adapters::IAsyncAdapter> backup_lock_ = adapters::NewAsyncAdapter();
  std::shared_ptr<CompletionRekeyProbe> rekey_;
  std::shared_ptr<AccountPendingUseCase> pending_;
  // The accounts the pending store settled as deleted, with their handles.
  std::mutex settled_mu_;
  std::vector<std::pair<int64_t, std::string>> settled_deleted_;
  adapters::IdempotencyKeyAdapter ids_;
  testing::AccountKeyHierarchy registered_, expected_, other_;
  // Issued by the service during SetUp. Its access token goes into the staged requests, but this
  // fixture does not put the session into the keyring.
  models::AuthSession session_;
};

// How one resumed rotation ends, by what the service holds and answers.
struct CompletionEnding {
  // Becomes part of the test's name, so it has to be unique in the suite and made of letters,
  // digits and underscores.
  const char* name;
  CompletionServiceKeys before;                   // the service's keys when the request arrives
  std::optional<CompletionServiceKeys> applied{}; // what the request makes of them; none: the route is not reached
  std::optional<FakeFaultSpec> fault{}; // on the request
  bool foreign_master_held = false;     // this computer holds another key of epoch 1
  // A row may leave this empty and still expect an error: AnswerLost asks for a failure here and
  // has its kind checked through answer_unknown.
  Error want{};                         // found in the error; none with `clean`
  bool clean = false;                   // no error at all
  bool answer_unknown = false;          // "registration answer unknown" in front, Status.Pending set
  bool commit_pending = false;          // an AccountCommitPendingError inside
  bool kept = false;                    // the stored record stays
  const char* kept_phase = "";
  bool unlocked = false;
  CompletionServiceKeys library = CompletionServiceKeys::kRegistered;  // the library's keys afterwards
  size_t sends = 1;                                                     // requests to the rotation's path
  // GoogleTest finds this by argument lookup and prints the row's name in failures instead of the
  // raw bytes of the struct.
  friend void PrintTo(const CompletionEnding& c, std::ostream* os) { *os << c.name; }
};

class AccountPendingEndingTest : public AccountPendingCompletionTest,
                                 public ::testing::WithParamInterface<CompletionEnding> {};

// Drives one staged rotation through Execute and checks the whole outcome against the row: error,
// status, stored record, library keys and number of sends.
TEST_P(AccountPendingEndingTest, AResumedRotationEndsAsTheServiceDecides) {
  const CompletionEnding& c = GetParam();
  // The service's keys are set before the change is scripted, since AccountWith copies the account
  // as it stands at that moment.
  testing::PutFakeAccountKeys(service_, kCompletionHandle, Hierarchy(c.before).Keys);
  if (c.applied) service_.ScriptChange("POST", kCompletionRotatePath, AccountWith(Hierarchy(*c.applied).Keys));
  if (c.fault) service_.Inject("POST", kCompletionRotatePath, *c.fault);
  if (c.foreign_master_held) {
    // Files a fresh key as epoch 1 of this account, where the registered master belongs. The
    // conflict shows up after the service has committed, when the keys are published locally.
    ASSERT_FALSE(keyring_->SetMaster(registered_.Keys.AccountID,
                                     models::MasterKey{crypto_.kek->NewAccountKeys().Master, 1}));
  }
  const models::AccountPending plain = StageRotation();

  AccountInfoOutcome got = pending_->Execute(Context(), kCompletionPassword);

  if (c.clean) {
    EXPECT_FALSE(got.Err) << got.Err.Message();
  } else {
    ASSERT_TRUE(got.Err);
    if (c.want) {
      EXPECT_TRUE(errors::Is(got.Err, c.want)) << (got.Err ? got.Err.Message() : "no error");
    }
  }
  // Compared as equal rather than checked one way, so a row without answer_unknown also proves
  // that the caller is not told to wait for an outcome. The same holds for the checks of Pending
  // and the commit error below.
  EXPECT_EQ(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown), c.answer_unknown) << got.Err.Message();
  EXPECT_EQ(got.Info.Status.Pending, c.answer_unknown);
  EXPECT_EQ(errors::As<consts::AccountCommitPendingError>(got.Err) != nullptr, c.commit_pending)
      << got.Err.Message();
  EXPECT_EQ(got.Info.Status.Unlocked, c.unlocked);
  EXPECT_EQ(got.Info.Status.SignedIn, c.unlocked);
  std::optional<models::AccountPending> stored = StoredRecord();
  // Has to be fatal-free of doubt before the phase is read: a record that ought to be gone, or is
  // missing, ends the test here.
  ASSERT_EQ(stored.has_value(), c.kept);
  if (stored) {
    // The same ID shows that the original request was kept for the resume, not replaced by a new
    // one.
    EXPECT_EQ(stored->ID, plain.ID);
    EXPECT_EQ(stored->Phase, c.kept_phase);
  }
  // Checked for failures as well: after a refused publish the service is at the expected keys
  // while the library must still have the registered ones.
  EXPECT_TRUE(Library().Keys.Equal(Hierarchy(c.library).Keys));
  EXPECT_EQ(service_.RequestsTo(kCompletionRotatePath).size(), c.sends);
}

// The kept phase tells where a resume goes on: ready-to-send means the outcome is open,
// server-committed that just local work is left. Two rows get the same three 409 answers and
// differ in the service's keys. With the other rotation in place the request is overtaken, so its
// record goes and the library takes those keys. With the registered keys still there nothing is
// proven, so the record stays.
INSTANTIATE_TEST_SUITE_P(
    Endings, AccountPendingEndingTest,
    ::testing::Values(
        CompletionEnding{.name = "ChangeInPlace", .before = CompletionServiceKeys::kRegistered,
                         .applied = CompletionServiceKeys::kExpected, .clean = true, .unlocked = true,
                         .library = CompletionServiceKeys::kExpected},
        CompletionEnding{.name = "PublishRefusedAfterTheCommit", .before = CompletionServiceKeys::kRegistered,
                         .applied = CompletionServiceKeys::kExpected, .foreign_master_held = true,
                         .want = consts::ErrKeyWrapsMismatch, .answer_unknown = true, .commit_pending = true,
                         .kept = true, .kept_phase = "server-committed"},
        CompletionEnding{.name = "RefusalThatEndsTheRequest", .before = CompletionServiceKeys::kRegistered,
                         .fault = FakeFaultSpec{FakeFault::kStatus, 401, "reauth-required"},
                         .want = consts::ErrReauthenticationRequired},
        CompletionEnding{.name = "AnswerLost", .before = CompletionServiceKeys::kRegistered,
                         .applied = CompletionServiceKeys::kExpected, .fault = FakeFaultSpec{FakeFault::kDropAfterCommit},
                         .answer_unknown = true, .kept = true, .kept_phase = "ready-to-send"},
        CompletionEnding{.name = "ServiceMovedOnToANewerState", .before = CompletionServiceKeys::kOther,
                         .fault = kCompletionOutcomeExpired,
                         .want = consts::ErrAccountKeysChanged, .unlocked = true,
                         .library = CompletionServiceKeys::kOther, .sends = 3},
        CompletionEnding{.name = "ServiceStateOlderThanExpected", .before = CompletionServiceKeys::kRegistered,
                         .fault = kCompletionOutcomeExpired,
                         .want = consts::ErrRegistrationAnswerUnknown, .answer_unknown = true, .kept = true,
                         .kept_phase = "ready-to-send", .sends = 3},
        CompletionEnding{.name = "CommittedButTheKeysDifferAndAreNotNewer", .before = CompletionServiceKeys::kRegistered,
                         .applied = CompletionServiceKeys::kOther, .want = consts::ErrAccountKeysChanged,
                         .answer_unknown = true, .commit_pending = true, .kept = true,
                         .kept_phase = "server-committed"}),
    [](const ::testing::TestParamInfo<CompletionEnding>& info) { return std::string(info.param.name); });

// The change takes effect on the service but the first answer is dropped, so the client has to ask
// again without knowing that the rotation is done.
TEST_F(AccountPendingCompletionTest, ALostAnswerIsResumedWithTheSameRequestAndCompletes) {
  service_.ScriptChange("POST", kCompletionRotatePath, AccountWith(expected_.Keys));
  service_.Inject("POST", kCompletionRotatePath, {FakeFault::kDropAfterCommit});
  StageRotation();
  // The first run must leave the record in place with an unknown outcome; the second run below has
  // no other source for the request.
  ASSERT_TRUE(errors::Is(pending_->Execute(Context(), kCompletionPassword).Err, consts::ErrRegistrationAnswerUnknown));

  AccountInfoOutcome got = pending_->Execute(Context(), kCompletionPassword);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_TRUE(got.Info.Status.Unlocked);
  EXPECT_FALSE(StoredRecord().has_value());
  const std::vector<testing::RecordedRequest> sent = service_.RequestsTo(kCompletionRotatePath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Header("Idempotency-Key"), "request-key-of-the-proof");
  // The repeated key and the identical body are what make the second send a repeat of the first. A
  // fresh key would ask for a second rotation.
  EXPECT_EQ(sent[1].Header("Idempotency-Key"), sent[0].Header("Idempotency-Key"));
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_TRUE(Library().Keys.Equal(expected_.Keys));
  std::optional<models::MasterKey> held = keyring_->Master(registered_.Keys.AccountID);
  ASSERT_TRUE(held.has_value());
  // The keyring must have moved on to the new master too; a library at epoch 2 with the old master
  // held would not fit together.
  EXPECT_TRUE(held->Key == expected_.Master.Key);
}

TEST_F(AccountPendingCompletionTest, TheResumeCheckWithoutAStoredRequestSendsNothing) {
  // SetUp has already sent requests for the registration, so the count is compared with this
  // starting value and not with zero. It covers every route, so a sign-in attempt would be noticed
  // too.
  const size_t before = service_.Requests().size();
  AccountInfoOutcome got = pending_->Execute(Context(), kCompletionPassword);
  EXPECT_EQ(got.Err, consts::ErrOperationExpired);
  EXPECT_EQ(service_.Requests().size(), before);
}

// The re-key runs after the new keys are published, and its failure keeps the record so that it
// can be repeated.
TEST_F(AccountPendingCompletionTest, ARotationReKeysTheBackupUnderTheLockAndRepeatsAFailedReKey) {
  service_.ScriptChange("POST", kCompletionRotatePath, AccountWith(expected_.Keys));
  rekey_->fail = true;
  const models::AccountPending plain = StageRotation();

  AccountInfoOutcome got = pending_->Execute(Context(), kCompletionPassword);
  EXPECT_TRUE(errors::As<consts::AccountCommitPendingError>(got.Err) != nullptr) << got.Err.Message();
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown));
  EXPECT_TRUE(got.Info.Status.Pending);
  // Unlocked and Pending are both set: the new keys are in use here already, and the re-key of the
  // backup is the part still open.
  EXPECT_TRUE(got.Info.Status.Unlocked);
  std::optional<models::AccountPending> stored = StoredRecord();
  ASSERT_TRUE(stored.has_value());
  // This phase is what keeps the next run from sending the rotation again, as the request count at
  // the end confirms.
  EXPECT_EQ(stored->Phase, "server-committed");
  EXPECT_EQ(rekey_->calls, 1);
  // The backup must be handed the keys after the rotation, epoch 2 with the new master, not those
  // of epoch 1 it was written under.
  EXPECT_EQ(rekey_->epoch, 2u);
  EXPECT_TRUE(rekey_->key == expected_.Master.Key);
  EXPECT_TRUE(rekey_->lock_was_held);

  rekey_->fail = false;
  got = pending_->Execute(Context(), kCompletionPassword);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_FALSE(got.Info.Status.Pending);
  EXPECT_EQ(rekey_->calls, 2);
  EXPECT_FALSE(StoredRecord().has_value());
  // The rotation itself went out once; the resume only finished the local side.
  EXPECT_EQ(service_.RequestsTo(kCompletionRotatePath).size(), 1u);
  // The lock is free again for the next backup.
  Result<adapters::UnlockFunc> lock = backup_lock_->Lock(Context());
  // Checked before the unlock function is called, since a failed result holds none.
  ASSERT_TRUE(lock.ok());
  (*lock)();
}

// A sign-in while a request is stored must finish that request first instead of starting beside
// it, or the account would be read in a state about to change.
TEST_F(AccountPendingCompletionTest, SignInOfTheSameHandleContinuesTheStoredRequest) {
  service_.ScriptChange("POST", kCompletionRotatePath, AccountWith(expected_.Keys));
  StageRotation();
  auto complete = std::make_shared<AccountSignInCompleteUseCase>(client_, gate_, login_, snapshot_, crypto_.kek,
                                                                 check_, publish_, keyring_, state_);
  // Gets the same pending_ that staged the record, which is how the sign-in comes upon it.
  AccountSignInUseCase sign_in(gate_, client_, pending_, login_, complete);
  // The mutex and the list are declared ahead of the attempt because its callback refers to both,
  // possibly from another thread.
  std::mutex mu;
  std::vector<models::AccountSignInStage> stages;
  auto attempt = NewAccountSignInAttempt(Context(), [&](models::AccountSignInStage s) {
    std::lock_guard<std::mutex> lock(mu);
    stages.push_back(s);
  });

  // The typed "@Ann.Lee" has to match the stored "ann.lee", so the leading sign and the case must
  // not count when the handles are compared.
  AccountInfoOutcome got = sign_in.Execute(Context(), "@Ann.Lee", kCompletionPassword, attempt);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_TRUE(got.Info.Status.Unlocked);
  EXPECT_EQ(got.Info.KeyVersion, (models::KeyVersion{2, 2}));
  EXPECT_FALSE(StoredRecord().has_value());
  EXPECT_EQ(service_.RequestsTo(kCompletionRotatePath).size(), 1u);
  // The exact list is compared, so a stage reported twice, left out or out of order fails the test
  // even though the rotation ran in between.
  EXPECT_EQ(stages, (std::vector<models::AccountSignInStage>{models::AccountSignInAuthenticating,
                                                             models::AccountSignInReadingKeys,
                                                             models::AccountSignInCheckingKeys}));
}

// A password change whose new password is not the one typed: the typed one
// still signs in, and the outcome is read from the service's keys.
TEST_F(AccountPendingCompletionTest, APasswordThatDoesNotOpenTheRecordIsReconciledWithTheService) {
  struct Case {
    const char* name;
    const char* password;
    bool changed_elsewhere;  // another device moved the account past the request
    Error want;
    bool kept;
  };
  // The request expects auth revision 2. At revision 1 the service may still receive it, so the
  // record stays. At revision 3 it has been overtaken, so the record goes and the account is
  // opened with the service's keys. With a wrong password the service's state cannot be read, and
  // the record stays.
  const Case cases[] = {
      {"service unchanged", kCompletionPassword, false, consts::ErrRegistrationAnswerUnknown, true},
      {"changed on another device", kCompletionPassword, true, consts::ErrAccountKeysChanged, false},
      {"wrong password", "wrong horse", false, consts::ErrOpaqueCredentialsInvalid, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, and a row with kept set leaves its record behind. It is cleared
    // by its ID before the next one is staged.
    if (std::optional<models::AccountPending> left = StoredRecord()) {
      ASSERT_FALSE(client_->Clear(Context(), left->ID));
    }
    testing::FakeAccount account = AccountWith(registered_.Keys);
    // 3 and 2 lie past the revisions the request expects, 2 and 1; otherwise the account is back
    // at the registered revisions. Each row sets them anew because the service keeps the values of
    // the previous one.
    account.AuthRevision = c.changed_elsewhere ? 3 : 1;
    account.KeysRevision = c.changed_elsewhere ? 2 : 1;
    service_.UpdateAccount(account);
    const models::AccountOperation op = Start();
    models::AccountKeySet after = registered_.Keys;
    // A password change wraps the same master under another password, so epoch and master stay and
    // the typed password cannot open this wrap.
    after.Password = *crypto_.kek->WrapMasterWithPassword(registered_.Master.Key, 1, "the new password");
    const models::AccountPending plain =
        CredentialChange(op, after, "/credentials/commit", models::ActionPasswordChange, 2);
    // Sealed under the registered master, which this change keeps, unlike a rotation that is
    // sealed under its new one.
    ASSERT_FALSE(pending_->Stage({op, plain, registered_.Master}));

    AccountInfoOutcome got = pending_->Execute(Context(), c.password);
    EXPECT_TRUE(errors::Is(got.Err, c.want)) << got.Err.Message();
    EXPECT_EQ(got.Info.Status.Unlocked, c.changed_elsewhere);
    EXPECT_EQ(StoredRecord().has_value(), c.kept);
    // The request cannot be sent while its record stays closed, so the outcome comes from signing
    // in alone. The service's list grows over the rows, so this also covers the earlier ones.
    EXPECT_TRUE(service_.RequestsTo(kCompletionCommitPath).empty());
  }
}

class AccountPendingRegistrationTest : public AccountPendingCompletionTest {
 protected:
  // The constructor runs before SetUp, which then leaves the library unprotected, as a
  // registration finds it.
  AccountPendingRegistrationTest() { protect_library_ = false; }
};

TEST_F(AccountPendingRegistrationTest, AContinuedRegistrationProtectsTheLibraryAndStoresTheSignature) {
  service_.ScriptChange("POST", kCompletionRegisterPath, AccountWith(registered_.Keys));
  const models::AccountOperation op = Start();
  // Makes sure the library is still unprotected, or the protected mode checked at the end would
  // prove nothing.
  ASSERT_EQ(op.Library.Mode, "guest");
  // Filled in by hand, as CredentialChange describes a change to an existing account with a
  // session, and a registration has no access token yet.
  models::AccountPending plain;
  plain.ID = ids_.New();
  plain.Generation = op.Generation;
  // Both generations come from the started operation and tie the record to the client and library
  // state it was made for.
  plain.LibraryGeneration = op.Library.Generation;
  plain.Handle = kCompletionHandle;
  plain.Signature = "Ann";
  plain.Method = "POST";
  plain.Path = "/register/finish";
  plain.IdempotencyKey = "registration-key";
  plain.Body = models::BytesOf(kCompletionBody);
  plain.Keys = registered_.Keys;
  // The account's ID is not known before the service answers, so the record holds 0 and the result
  // must carry the ID from the answer.
  plain.Keys.AccountID = 0;
  plain.AuthRevision = 1;
  plain.RecoveryGeneration = 1;
  ASSERT_FALSE(pending_->Stage({op, plain, registered_.Master}));

  AccountInfoOutcome got = pending_->Continue({op, plain, kCompletionPassword}, nullptr);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_TRUE(got.Info.Status.Unlocked);
  EXPECT_EQ(got.Info.ID, registered_.Keys.AccountID);
  EXPECT_EQ(got.Info.Status.Signature, "Ann");
  // The signature has to reach the stored state as well as the returned status, or it would be
  // lost with the record.
  EXPECT_EQ(StateOf(kAccountSignatureKey), "Ann");
  EXPECT_FALSE(StoredRecord().has_value());
  const models::LibraryAccess library = access_->Read(Context()).value();
  EXPECT_EQ(library.Mode, models::LibraryModeProtected);
  EXPECT_TRUE(library.Keys.Equal(registered_.Keys));
}

// What this computer holds of the account around a deletion.
struct CompletionDeletionLocal {
  bool session = false;
  bool master = false;
  std::string current;
  std::string signature;
  bool auto_sign_in = false;
  int64_t generation = 0;
};

class AccountPendingDeletionTest : public AccountPendingCompletionTest {
 protected:
  // Fills each place a deletion has to clear, so that finding it empty afterwards means something.
  void SetUp() override {
    AccountPendingCompletionTest::SetUp();
    // The check is repeated because a failed assertion in the parent's SetUp does not stop this
    // one.
    if (IsSkipped() || HasFatalFailure()) return;
    keyring_->SetSession(session_);
    ASSERT_FALSE(keyring_->SetMaster(registered_.Keys.AccountID, registered_.Master));
    // The text is arbitrary: the tests ask whether the entry is gone, not what it held.
    ASSERT_FALSE(state_->Set(Context(), kAccountCurrentKey, "current account keys"));
    ASSERT_FALSE(state_->Set(Context(), kAccountSignatureKey, "Ann"));
    ASSERT_TRUE(client_->Intent(Context(), true).ok());
  }

  // Stages the deletion under its one-off key, wrapped under the password.
  models::AccountPendingStageRequest StageDeletion() {
    const models::AccountOperation op = Start();
    const models::MasterKey key{crypto_.kek->NewAccountKeys().Master, 1};
    models::AccountPending p;
    p.Phase = std::string(models::PendingPhaseReadyToSend);
    p.ID = ids_.New();
    p.Generation = op.Generation;
    p.LibraryGeneration = op.Library.Generation;
    p.Handle = kCompletionHandle;
    p.Method = "DELETE";
    p.Path = "/account";
    p.Token = session_.Access;
    p.IdempotencyKey = "delete-request-key";
    p.Body = models::BytesOf(kCompletionBody);
    // Just the ID and the revision are set, with no key material. The record is therefore opened
    // through KeyWrap and not through a password wrap among the account's keys.
    p.Keys.AccountID = registered_.Keys.AccountID;
    p.Keys.KeysRevision = registered_.Keys.KeysRevision;
    p.AuthRevision = 1;
    p.RecoveryGeneration = 1;
    p.Purpose = models::ActionDelete;
    p.StagedAt = UnixSeconds(clock_->Now());
    // Lets the resume open the record with the password alone. A wrong password fails on this
    // wrap, before anything is sent.
    p.KeyWrap = *crypto_.kek->WrapMasterWithPassword(key.Key, 1, kCompletionPassword);
    // The whole request is returned because SendDelete takes the operation, the record and its key
    // together.
    models::AccountPendingStageRequest request{op, p, key};
    EXPECT_FALSE(pending_->Stage(request));
    return request;
  }

  CompletionDeletionLocal Local() {
    CompletionDeletionLocal s;
    // Read through a new repository, so the session counts as present or gone by what the keyring
    // holds, not by what keyring_ may remember.
    s.session = NewKeyringRepository()->Session().has_value();
    s.master = keyring_->Master(registered_.Keys.AccountID).has_value();
    s.current = StateOf(kAccountCurrentKey);
    s.signature = StateOf(kAccountSignatureKey);
    const models::AccountClientState client = client_->Read(Context()).value();
    s.auto_sign_in = client.AutoSignIn;
    s.generation = client.Generation;
    return s;
  }
  // Takes the state from before the staging and checks that the account is gone locally, while the
  // library stays usable under its keys.
  void ExpectForgotten(const CompletionDeletionLocal& before) {
    const CompletionDeletionLocal after = Local();
    EXPECT_FALSE(after.session);
    EXPECT_FALSE(after.master);
    EXPECT_EQ(after.current, "");
    EXPECT_EQ(after.signature, "");
    EXPECT_FALSE(after.auto_sign_in);
    // The client state must have moved on, so that work started under the old generation can be
    // told apart. The size of the step is left open.
    EXPECT_GT(after.generation, before.generation);
    EXPECT_FALSE(StoredRecord().has_value());
    // The library keeps its protection and its keys, released for a new
    // account; the account's storage tokens are let go.
    const models::LibraryAccess library = access_->Read(Context()).value();
    EXPECT_EQ(library.Mode, models::LibraryModeProtected);
    EXPECT_TRUE(library.Keys.Equal(registered_.Keys));
    EXPECT_EQ(StateOf(kAccountDeletedKey), std::to_string(registered_.Keys.AccountID));
    std::lock_guard<std::mutex> lock(settled_mu_);
    // The full list is compared, so settling the same deletion twice fails just like not settling
    // it.
    EXPECT_EQ(settled_deleted_,
              (std::vector<std::pair<int64_t, std::string>>{{registered_.Keys.AccountID, kCompletionHandle}}));
  }
};

// How the first send of a deletion ends, by what the service answers.
struct CompletionDeletionEnding {
  const char* name;
  bool confirmed = false;  // the service deletes the account and answers 204
  bool removed = false;    // the account is gone, whatever the answer
  std::optional<FakeFaultSpec> fault{};
  Error want{};            // none for a confirmed deletion
  bool signed_in = false;  // the account still signs in with the password
  friend void PrintTo(const CompletionDeletionEnding& c, std::ostream* os) { *os << c.name; }
};

class AccountPendingDeletionEndingTest : public AccountPendingDeletionTest,
                                         public ::testing::WithParamInterface<CompletionDeletionEnding> {};

// An expired outcome is decided by trying to sign in with the password: if that fails the account
// is forgotten here, if it works the account is signed in again. No row may end as pending.
TEST_P(AccountPendingDeletionEndingTest, ADeletionEndsWithTheAccountForgottenOrSignedInAgain) {
  const CompletionDeletionEnding& c = GetParam();
  if (c.confirmed) service_.ScriptChange("DELETE", kCompletionDeletePath, std::nullopt);
  if (c.fault) service_.Inject("DELETE", kCompletionDeletePath, *c.fault);
  // Removes the account without a scripted answer, so the 409 says nothing about it and just the
  // failing sign-in does.
  if (c.removed) service_.RemoveAccount(kCompletionHandle);
  // Taken ahead of the staging, so the generation is compared with the state before the deletion
  // began.
  const CompletionDeletionLocal before = Local();
  const models::AccountPendingStageRequest staged = StageDeletion();

  AccountInfoOutcome got = pending_->SendDelete(staged, kCompletionPassword);

  if (c.want) {
    EXPECT_TRUE(errors::Is(got.Err, c.want)) << (got.Err ? got.Err.Message() : "no error");
  } else {
    EXPECT_FALSE(got.Err) << got.Err.Message();
    // ID 0 means that no account is left in the returned status.
    EXPECT_EQ(got.Info.ID, 0);
  }
  EXPECT_FALSE(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown)) << got.Err.Message();
  EXPECT_FALSE(got.Info.Status.Pending);
  if (c.signed_in) {
    EXPECT_TRUE(got.Info.Status.Unlocked);
    EXPECT_TRUE(Local().session);
    EXPECT_TRUE(Local().master);
    EXPECT_FALSE(StoredRecord().has_value());
  } else {
    ExpectForgotten(before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, AccountPendingDeletionEndingTest,
    ::testing::Values(
        CompletionDeletionEnding{.name = "Confirmed", .confirmed = true},
        CompletionDeletionEnding{.name = "OutcomeExpiredAndTheAccountNoLongerSignsIn", .removed = true,
                       .fault = kCompletionOutcomeExpired,
                       .want = consts::ErrAccountDeletionUnknown},
        CompletionDeletionEnding{.name = "OutcomeExpiredAndTheAccountStillSignsIn",
                       .fault = kCompletionOutcomeExpired,
                       .want = consts::ErrAccountNotDeleted, .signed_in = true}),
    [](const ::testing::TestParamInfo<CompletionDeletionEnding>& info) { return std::string(info.param.name); });

// The service deletes the account but the answer is lost. The record outlives the account's own
// keys, so the resume depends on the one-off key under the password.
TEST_F(AccountPendingDeletionTest, ALostDeletionAnswerIsSettledByTheResumeCheckWithTheDeletionPassword) {
  service_.ScriptChange("DELETE", kCompletionDeletePath, std::nullopt);
  service_.Inject("DELETE", kCompletionDeletePath, {FakeFault::kDropAfterCommit});
  const CompletionDeletionLocal before = Local();
  const models::AccountPendingStageRequest staged = StageDeletion();

  AccountInfoOutcome got = pending_->SendDelete(staged, kCompletionPassword);
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown)) << (got.Err ? got.Err.Message() : "no error");
  EXPECT_TRUE(got.Info.Status.Pending);
  ASSERT_TRUE(StoredRecord().has_value());

  got = pending_->Execute(Context(), "wrong horse");
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrEncryptionPasswordWrong)) << got.Err.Message();
  EXPECT_TRUE(StoredRecord().has_value());
  // The count stays at 1: the password is checked against the record first, and a wrong one causes
  // no second deletion request.
  EXPECT_EQ(service_.RequestsTo(kCompletionDeletePath).size(), 1u);

  got = pending_->Execute(Context(), kCompletionPassword);
  EXPECT_FALSE(got.Err) << got.Err.Message();
  ExpectForgotten(before);
  const std::vector<testing::RecordedRequest> sent = service_.RequestsTo(kCompletionDeletePath);
  // The resume sends the request again, under its first idempotency key, even though the account
  // is already gone on the service. That answer settles the deletion and clears the local state.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Header("Idempotency-Key"), "delete-request-key");
}

}  // namespace
}  // namespace hollvane::usecases
