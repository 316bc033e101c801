// Registration end to end: the OPAQUE registration and sign-in against the
// fake account service over real sockets, the staged request sealed into a
// migrated library database, the session published into the real keyring of
// the test session. Every failure is checked for what it leaves behind: the
// service's accounts, the stored request, the library's protection.
#include "core/usecases/account/account_register_use_case.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/library_access.h"
#include "core/usecases/account/account_read_use_case.h"
#include "testing/account_register_rig.h"

namespace hollvane::usecases {
namespace {

using testing::FakeFault;
using testing::FakeFaultSpec;

constexpr const char* kRegPassword = testing::kRegisterRigPassword;
constexpr char kRegStartPath[] = "/auth/v2/register/start";
constexpr char kRegFinishPath[] = "/auth/v2/register/finish";
constexpr char kRegLoginFinishPath[] = "/auth/v2/login/finish";

// The tests follow one order: Begun creates the registration, Form derives the right answers from
// it, and Execute gets both. The Expect helpers then compare what the service, the stored request,
// the library, the app state and the keyring hold.
class AccountRegisterTest : public testing::AccountRegisterRig {
 protected:
  // The form a careful user fills in for `registration`.
  static AccountRegisterForm Form(const AccountRegistration& registration, std::string handle = "@Ann.Lee") {
    // The default handle and the padded signature are untidy on purpose. ExpectRegistered looks
    // for "ann.lee" and "Anna K.", so each success through this form also proves that the "@" is
    // dropped, the handle is put in lower case and the signature is trimmed.
    return AccountRegisterForm{std::move(handle), "  Anna K. ", kRegPassword, RightAnswers(registration)};
  }
  std::shared_ptr<AccountRegistration> Begun() {
    std::shared_ptr<AccountRegistration> r = register_->Begin();
    // EXPECT and not ASSERT, because a gtest ASSERT can only stand in a function returning void. A
    // failure here is recorded and the test goes on with the registration it got.
    EXPECT_FALSE(r->Problem()) << r->Problem().Message();
    EXPECT_EQ(r->Words().size(), 24u);
    return r;
  }
  // The found flag is dropped, so callers compare with "" to mean that nothing is stored under the
  // key.
  std::string StateOf(const char* key) { return state_->Get(Context(), key).value().value; }
  // Nothing of a refused registration is left anywhere.
  void ExpectNoTrace() {
    // These four checks cover local state only. What the service received or created has to be
    // checked by the test itself.
    EXPECT_FALSE(StoredRecord().has_value());
    EXPECT_EQ(Library().Mode, models::LibraryModeGuest);
    EXPECT_EQ(StateOf(kAccountCurrentKey), "");
    EXPECT_FALSE(keyring_->Session().has_value());
  }
  // Registered here and at the service as one account, with the library
  // protected by exactly the service's keys.
  void ExpectRegistered(const AccountInfoOutcome& got) {
    // A failed ASSERT leaves only this helper, not the test that called it, so lines after the
    // call still run.
    ASSERT_FALSE(got.Err) << got.Err.Message();
    EXPECT_TRUE(got.Info.Status.SignedIn);
    EXPECT_TRUE(got.Info.Status.Unlocked);
    EXPECT_EQ(got.Info.Handle, "ann.lee");
    std::optional<testing::FakeAccount> at_service = service_.Account("ann.lee");
    ASSERT_TRUE(at_service.has_value());
    EXPECT_EQ(got.Info.ID, at_service->ID);
    EXPECT_EQ(at_service->KeyEpoch, 1u);
    // The staged request must be gone after a success, because Begin refuses a new registration
    // for as long as one is stored.
    EXPECT_FALSE(StoredRecord().has_value());
    const models::LibraryAccess library = Library();
    EXPECT_EQ(library.Mode, models::LibraryModeProtected);
    EXPECT_EQ(library.Keys.AccountID, at_service->ID);
    // Both wraps are compared with the service's copies: the library must open with the very keys
    // a later sign-in would bring, not with a second set made here.
    EXPECT_EQ(library.Keys.Password, at_service->PasswordWrap);
    EXPECT_EQ(library.Keys.Secrets, at_service->SecretsWrap);
    EXPECT_NE(StateOf(kAccountCurrentKey), "");
    EXPECT_EQ(StateOf(kAccountSignatureKey), "Anna K.");
    // UnlockNextRun gives an error, so false means the library opened. The second call, with one
    // more character, shows that the check does not pass for just any password.
    EXPECT_FALSE(UnlockNextRun(kRegPassword));
    EXPECT_TRUE(UnlockNextRun(std::string(kRegPassword) + "x"));
  }
};

TEST_F(AccountRegisterTest, RegistersSignsInAndProtectsTheGuestLibrary) {
  std::shared_ptr<AccountRegistration> r = Begun();
  AccountInfoOutcome got = register_->Execute(Context(), *r, Form(*r));
  ExpectRegistered(got);
  EXPECT_EQ(service_.RequestsTo(kRegStartPath).size(), 1u);
  ASSERT_EQ(service_.RequestsTo(kRegFinishPath).size(), 1u);
  // The key must be there from the first try, since a repeat after a lost answer is recognised by
  // it.
  EXPECT_NE(service_.RequestsTo(kRegFinishPath)[0].Header("Idempotency-Key"), "");
  // The keys and words are gone once the account holds them.
  EXPECT_FALSE(r->Unsettled());
  // Even the right answers are refused from here on, because there are no words left to compare
  // them with.
  EXPECT_TRUE(r->Words().empty());
  EXPECT_FALSE(r->TypedBack(Form(*r).Answers));
}

// The defaults make a valid form and each case spoils one part of it, so the expected error can
// only come from that part. An empty signature is among the valid values.
struct RegisterRefusal {
  const char* name;
  std::string handle = "ann.lee";
  std::string signature = "";
  std::string password = kRegPassword;
  bool wrong_words = false;
  Error want;
  // gtest calls this to print the parameter, so a failure shows the case's name.
  friend void PrintTo(const RegisterRefusal& c, std::ostream* os) { *os << c.name; }
};

class AccountRegisterRefusalTest : public AccountRegisterTest,
                                   public ::testing::WithParamInterface<RegisterRefusal> {};

// Each bad form is refused before anything reaches the service or the disk,
// and the same registration then still registers.
TEST_P(AccountRegisterRefusalTest, RefusesTheFormAndLeavesNoTrace) {
  const RegisterRefusal& c = GetParam();
  std::shared_ptr<AccountRegistration> r = Begun();
  // The form starts out with the right answers for this registration. The handle goes in here and
  // the signature and password are replaced after it, which leaves the words correct unless the
  // case asks otherwise.
  AccountRegisterForm form = Form(*r, c.handle);
  form.Signature = c.signature;
  form.Password = c.password;
  // Both answers are real words of this registration, only in each other's place, so comparing
  // them as an unordered set would let this case through.
  if (c.wrong_words) std::swap(form.Answers[0], form.Answers[2]);

  AccountInfoOutcome got = register_->Execute(Context(), *r, form);
  EXPECT_TRUE(errors::Is(got.Err, c.want)) << got.Err.Message();
  EXPECT_FALSE(got.Info.IsPresent());
  // Not even the start request may go out, which means the whole form is judged before the first
  // contact with the service.
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_FALSE(r->Unsettled());
  ExpectNoTrace();

  // Runs on the same object and not on a new one: a refusal must not use up the registration, or
  // the user would have to write down new words after a typing mistake.
  ExpectRegistered(register_->Execute(Context(), *r, Form(*r)));
}

// Each name becomes part of a test name, so it has to be unique and made of letters and digits.
// PasswordFromTheHandle relies on the default handle: "ann.lee ann.lee" is refused for repeating
// "ann.lee", and another default would take the reason away.
INSTANTIATE_TEST_SUITE_P(
    Forms, AccountRegisterRefusalTest,
    ::testing::Values(
        RegisterRefusal{.name = "ReservedName", .handle = "mail", .want = consts::ErrHandleInvalid},
        RegisterRefusal{.name = "ReservedPrefix", .handle = "@Support.Anna", .want = consts::ErrHandleInvalid},
        RegisterRefusal{.name = "ReservedInside", .handle = "my_hollvane", .want = consts::ErrHandleInvalid},
        RegisterRefusal{.name = "TooShort", .handle = "ab", .want = consts::ErrHandleInvalid},
        RegisterRefusal{.name = "TooLong", .handle = std::string(21, 'a'), .want = consts::ErrHandleInvalid},
        RegisterRefusal{.name = "Space", .handle = "ann lee", .want = consts::ErrHandleInvalid},
        RegisterRefusal{.name = "Dash", .handle = "ann-lee", .want = consts::ErrHandleInvalid},
        RegisterRefusal{.name = "DoubleDot", .handle = "ann..lee", .want = consts::ErrHandleInvalid},
        RegisterRefusal{.name = "Cyrillic", .handle = "\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0", .want = consts::ErrHandleInvalid},
        RegisterRefusal{.name = "SignatureTooLong", .signature = std::string(65, 's'),
                        .want = consts::ErrSignatureInvalid},
        RegisterRefusal{.name = "SignatureLineBreak", .signature = "Anna\nK.", .want = consts::ErrSignatureInvalid},
        RegisterRefusal{.name = "PasswordNotAscii", .password = "correct horse battery st\xC3\xA4ple",
                        .want = consts::ErrEncryptionPasswordWeak},
        RegisterRefusal{.name = "PasswordWithTab", .password = "correct horse\tbattery staple",
                        .want = consts::ErrEncryptionPasswordWeak},
        RegisterRefusal{.name = "Password129Characters", .password = std::string(129, 'q'),
                        .want = consts::ErrEncryptionPasswordWeak},
        RegisterRefusal{.name = "PasswordFromTheHandle", .password = "ann.lee ann.lee",
                        .want = consts::ErrEncryptionPasswordWeak},
        RegisterRefusal{.name = "WordsInTheWrongOrder", .wrong_words = true,
                        .want = consts::ErrRecoveryWordsMismatch}),
    [](const ::testing::TestParamInfo<RegisterRefusal>& info) { return std::string(info.param.name); });

TEST_F(AccountRegisterTest, ATakenHandleSettlesTheRegistrationWithOneAccountAtTheService) {
  // Puts the handle in use at the service before the registration under test begins.
  Register("ann.lee");
  std::shared_ptr<AccountRegistration> r = Begun();
  AccountInfoOutcome got = register_->Execute(Context(), *r, Form(*r));
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrHandleTaken)) << got.Err.Message();
  // A taken handle is a definite answer, so nothing stays open and the same registration may be
  // tried with another handle.
  EXPECT_FALSE(r->Unsettled());
  // The service may report the taken handle at the start or at the final request. Zero and one
  // final request are both accepted, but a repeat is not.
  EXPECT_TRUE(service_.RequestsTo(kRegFinishPath).size() <= 1u);
  ExpectNoTrace();

  // Another handle on the same registration goes through.
  got = register_->Execute(Context(), *r, Form(*r, "ann.lee2"));
  // ExpectRegistered can't be used here, because it looks up "ann.lee", which belongs to the other
  // account in this test.
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(Library().Mode, models::LibraryModeProtected);
}

// The library is protected by another account's keys: opened in this run
// or not, with the other account deleted or not, unless both hold.
struct HeldLibraryCase {
  const char* name;
  bool opened;
  int deleted;  // 0: none recorded; 1: the protecting account; 2: another
};

class AccountRegisterHeldLibraryTest : public AccountRegisterTest,
                                       public ::testing::WithParamInterface<HeldLibraryCase> {};

TEST_P(AccountRegisterHeldLibraryTest, IsNotRegisteredOver) {
  // The other account's real key set is put on the library, so it can be opened with that
  // account's password in the cases that need it.
  const testing::AccountKeyHierarchy other = Register("bob.other");
  ASSERT_TRUE(access_->Replace(Context(), 1, other.Keys).ok());
  if (GetParam().opened) {
    // Opening gives an error, so ASSERT_FALSE demands success. The generation is read after
    // Replace, because the unlock has to name the library as it is now.
    ASSERT_FALSE(LibraryAccessUnlockUseCase(library_, crypto_.kek, check_)
                     .Execute(Context(), Library().Generation, testing::kSignInRigPassword));
  }
  if (GetParam().deleted != 0) {
    // Adding 1 gives an id that is surely not the protecting account's. For an account with id 7,
    // case 1 records 7 and case 2 records 8.
    const int64_t id = GetParam().deleted == 1 ? other.Keys.AccountID : other.Keys.AccountID + 1;
    ASSERT_FALSE(state_->Set(Context(), kAccountDeletedKey, std::to_string(id)));
  }
  // Counted after the setup, so that requests made while registering the other account don't
  // matter and only those sent by Execute would show.
  const size_t before = service_.Requests().size();
  std::shared_ptr<AccountRegistration> r = Begun();
  AccountInfoOutcome got = register_->Execute(Context(), *r, Form(*r));
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrLibraryHeldByAccount)) << got.Err.Message();
  EXPECT_EQ(service_.Requests().size(), before);
  EXPECT_FALSE(StoredRecord().has_value());
  // The refusal must leave the other account's keys in place, or its owner could no longer open
  // the library.
  EXPECT_TRUE(Library().Keys.Equal(other.Keys));
}

// The pair of opened and deleted 1 is missing because it is the one that releases the library. The
// next test covers it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountRegisterHeldLibraryTest,
    ::testing::Values(HeldLibraryCase{"Locked", false, 0}, HeldLibraryCase{"Opened", true, 0},
                      HeldLibraryCase{"DeletedButLocked", false, 1}, HeldLibraryCase{"OpenedOtherDeleted", true, 2}),
    [](const ::testing::TestParamInfo<HeldLibraryCase>& info) { return std::string(info.param.name); });

// The account that protected the library was deleted and the library was
// opened in this run: a new account takes it over.
TEST_F(AccountRegisterTest, ALibraryItsDeletedAccountReleasedIsProtectedByTheNewAccount) {
  const testing::AccountKeyHierarchy old = Register("bob.old");
  ASSERT_TRUE(access_->Replace(Context(), 1, old.Keys).ok());
  ASSERT_FALSE(LibraryAccessUnlockUseCase(library_, crypto_.kek, check_)
                   .Execute(Context(), Library().Generation, testing::kSignInRigPassword));
  // Recorded with the protecting account's own id. Together with the unlock above, this meets both
  // conditions for a takeover.
  ASSERT_FALSE(state_->Set(Context(), kAccountDeletedKey, std::to_string(old.Keys.AccountID)));
  std::shared_ptr<AccountRegistration> r = Begun();
  ExpectRegistered(register_->Execute(Context(), *r, Form(*r)));
  EXPECT_NE(Library().Keys.AccountID, old.Keys.AccountID);
  // The old password no longer opens it.
  EXPECT_TRUE(UnlockNextRun(testing::kSignInRigPassword));
}

TEST_F(AccountRegisterTest, AFailedStartStagesNothingAndTheNextTryStartsAfresh) {
  // Three 503 answers: every attempt of the authentication path.
  service_.Inject("POST", kRegStartPath, FakeFaultSpec(FakeFault::kStatus, 503, "", "", 3));
  std::shared_ptr<AccountRegistration> r = Begun();
  AccountInfoOutcome got = register_->Execute(Context(), *r, Form(*r));
  ASSERT_TRUE(got.Err);
  // No final request was sent, so no account can exist and the outcome is not in doubt. Reporting
  // an unknown answer would block the user from starting again.
  EXPECT_FALSE(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown)) << got.Err.Message();
  EXPECT_FALSE(r->Unsettled());
  ExpectNoTrace();

  // The three injected answers were used up by the first try, so this one reaches the service's
  // normal behaviour.
  ExpectRegistered(register_->Execute(Context(), *r, Form(*r)));
}

// The clock moves 100000301 s, which is the 100000000 s lead plus the 300 s of validity plus 1, so
// the answer has been expired for one second when it arrives.
TEST_F(AccountRegisterTest, AnExpiredStartAnswerIsRefused) {
  // Past the service's answer's "expires_at" (the fake service's clock
  // stands 100000000 s ahead of the test clock's start, plus 300 s).
  clock_->Advance(std::chrono::seconds(100'000'301));
  std::shared_ptr<AccountRegistration> r = Begun();
  AccountInfoOutcome got = register_->Execute(Context(), *r, Form(*r));
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrRequestInvalid)) << got.Err.Message();
  // The start was answered but nothing followed it, so the expiry is checked between the two
  // requests and no account is created.
  EXPECT_TRUE(service_.RequestsTo(kRegFinishPath).empty());
  ExpectNoTrace();
}

// The answer to the final request is lost after the service created the
// account: the account must neither be lost nor made twice.
class AccountRegisterAnswerLostTest : public AccountRegisterTest {
 protected:
  // Common start of the tests below. The service creates the account and then drops the
  // connection, so the caller ends with an error while the account exists. It returns the still
  // unsettled registration.
  std::shared_ptr<AccountRegistration> RegisterWithLostAnswer() {
    service_.Inject("POST", kRegFinishPath, FakeFaultSpec(FakeFault::kDropAfterCommit));
    std::shared_ptr<AccountRegistration> r = Begun();
    AccountInfoOutcome got = register_->Execute(Context(), *r, Form(*r));
    EXPECT_TRUE(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown)) << got.Err.Message();
    EXPECT_TRUE(got.Info.Status.Pending);
    EXPECT_TRUE(r->Unsettled());
    EXPECT_TRUE(service_.Account("ann.lee").has_value());
    // Nothing is accepted here yet; the stored request says what is missing.
    EXPECT_TRUE(StoredRecord().has_value());
    // The library stays a guest library until a sign-in has succeeded, so the user keeps access
    // whatever the lost answer was.
    EXPECT_EQ(Library().Mode, models::LibraryModeGuest);
    EXPECT_EQ(StateOf(kAccountCurrentKey), "");
    return r;
  }
  // `finishes` counts every final request, the lost one included. All must carry the key and body
  // of the first, since the service can only then take them for one request, and a second start
  // would mean a second registration.
  void ExpectOneRegistration(size_t finishes) {
    EXPECT_EQ(service_.RequestsTo(kRegStartPath).size(), 1u);
    const std::vector<testing::RecordedRequest> sent = service_.RequestsTo(kRegFinishPath);
    ASSERT_EQ(sent.size(), finishes);
    for (const testing::RecordedRequest& s : sent) {
      EXPECT_EQ(s.Header("Idempotency-Key"), sent[0].Header("Idempotency-Key"));
      EXPECT_EQ(s.body, sent[0].body);
    }
  }
};

TEST_F(AccountRegisterAnswerLostTest, TheSameRegistrationSendsOnlyTheFinalRequestAgain) {
  std::shared_ptr<AccountRegistration> r = RegisterWithLostAnswer();
  ExpectRegistered(register_->Execute(Context(), *r, Form(*r)));
  // Two final requests: the one whose answer was lost and its repeat.
  ExpectOneRegistration(2);
}

TEST_F(AccountRegisterAnswerLostTest, AnotherHandleOrANewRegistrationIsRefusedWhileTheRequestIsStored) {
  std::shared_ptr<AccountRegistration> r = RegisterWithLostAnswer();
  // The first handle may already belong to an account made with these keys. Sending another one
  // now could create a second account.
  AccountInfoOutcome got = register_->Execute(Context(), *r, Form(*r, "ann.lee2"));
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown)) << got.Err.Message();
  std::shared_ptr<AccountRegistration> fresh = register_->Begin();
  // Begin reports the stored request at once and hands out no words, so the user doesn't write
  // down words that can't be used.
  EXPECT_TRUE(errors::Is(fresh->Problem(), consts::ErrRegistrationAnswerUnknown));
  EXPECT_TRUE(fresh->Words().empty());
  // Execute must refuse on its own, even if the caller ignores the problem reported by Begin. The
  // answers come from `r` because `fresh` has no words.
  got = register_->Execute(Context(), *fresh, Form(*r));
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown)) << got.Err.Message();
  ExpectOneRegistration(1);
  EXPECT_TRUE(StoredRecord().has_value());
}

TEST_F(AccountRegisterAnswerLostTest, AClosedWizardIsCompletedByTheSignInOfTheNextRun) {
  std::shared_ptr<AccountRegistration> r = RegisterWithLostAnswer();
  // Drops what the registration holds in memory, so what follows can only rely on the stored
  // request and the typed password.
  r->Forget();
  // The next run: its own sign-in chain over the same database and keyring.
  testing::SignInChain next = Chain(std::make_shared<LibraryAccessReadUseCase>(access_), gate_, keyring_, state_,
                                    pending_);
  // An ordinary sign-in finds the stored request and sends it again before finishing, which is why
  // two final requests and still only one start are counted below.
  AccountInfoOutcome got = next.sign_in->Execute(Context(), "ann.lee", kRegPassword);
  ExpectRegistered(got);
  ExpectOneRegistration(2);
}

TEST_F(AccountRegisterAnswerLostTest, ACommitWhoseSignInFailsIsKeptAndCompletedLater) {
  // The final request is answered; the sign-in after it is not.
  service_.Inject("POST", kRegLoginFinishPath, FakeFaultSpec(FakeFault::kStatus, 503, "", "", 3));
  std::shared_ptr<AccountRegistration> r = Begun();
  AccountInfoOutcome got = register_->Execute(Context(), *r, Form(*r));
  // A different error from the lost answer: the service did confirm the account, and only the
  // sign-in after it is outstanding.
  EXPECT_NE(errors::As<consts::AccountCommitPendingError>(got.Err), nullptr) << got.Err.Message();
  EXPECT_TRUE(r->Unsettled());
  EXPECT_TRUE(StoredRecord().has_value());
  EXPECT_EQ(Library().Mode, models::LibraryModeGuest);

  // The staged request holds no receipt, so it is asked again, under the
  // same key: the service answers what it answered before.
  ExpectRegistered(register_->Execute(Context(), *r, Form(*r)));
  ExpectOneRegistration(2);
}

// The defaults describe a free handle that the service is asked about, so a case names only what
// differs.
struct HandleCheckCase {
  const char* name;
  std::string typed;
  std::optional<FakeFaultSpec> fault{};
  bool taken = false;
  PublicNameAvailability want = PublicNameAvailable;
  bool asked = true;      // the service was asked
  bool rate_limited = false;
  friend void PrintTo(const HandleCheckCase& c, std::ostream* os) { *os << c.name; }
};

class AccountRegisterHandleCheckTest : public AccountRegisterTest,
                                       public ::testing::WithParamInterface<HandleCheckCase> {};

TEST_P(AccountRegisterHandleCheckTest, AsksTheServiceOnlyForAValidHandle) {
  const HandleCheckCase& c = GetParam();
  if (c.taken) Register("ann.lee");
  // The fault is tied to the path of "ann.lee", so a case with a fault must type a handle that
  // comes down to this one.
  if (c.fault) service_.Inject("GET", "/auth/v2/handles/ann.lee", *c.fault);
  const size_t before = service_.Requests().size();
  Result<PublicNameAvailability> got = register_->CheckHandle(Context(), c.typed);
  if (c.rate_limited) {
    ASSERT_FALSE(got.ok());
    EXPECT_NE(errors::As<consts::TooManyRequestsError>(got.error()), nullptr) << got.error().Message();
  } else {
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // The path holds the tidied handle: "@Ann.Lee" has to be asked as "ann.lee". The rate-limited
  // case also expects exactly one request, so a 429 is not retried.
  EXPECT_EQ(service_.RequestsTo("/auth/v2/handles/ann.lee").size(), c.asked ? 1u : 0u);
  // The check above looks at one path only. A request for "a" would go to another path and be
  // missed, so the total must not have grown either.
  if (!c.asked) EXPECT_EQ(service_.Requests().size(), before);
}

// "m.a.i.l" is refused like the reserved "mail", so dots can't be used to get round a reserved
// name. A slash would change the request path, so "ann/lee" must be stopped before a path is built
// from it.
INSTANTIATE_TEST_SUITE_P(
    Handles, AccountRegisterHandleCheckTest,
    ::testing::Values(
        HandleCheckCase{.name = "Free", .typed = "@Ann.Lee"},
        HandleCheckCase{.name = "Taken", .typed = "ann.lee", .taken = true, .want = PublicNameTaken},
        HandleCheckCase{.name = "OneLetter", .typed = "a", .want = PublicNameInvalid, .asked = false},
        HandleCheckCase{.name = "Reserved", .typed = "m.a.i.l", .want = PublicNameInvalid, .asked = false},
        HandleCheckCase{.name = "SlashInside", .typed = "ann/lee", .want = PublicNameInvalid, .asked = false},
        HandleCheckCase{.name = "RateLimited", .typed = "ann.lee",
                        .fault = FakeFaultSpec(FakeFault::kStatus, 429, "", "0"), .rate_limited = true}),
    [](const ::testing::TestParamInfo<HandleCheckCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hollvane::usecases
