// Sign-in end to end: the OPAQUE login against the fake account service over
// real sockets, the key read, the master key opened with the password and
// the local commit into a migrated library database and the real keyring of
// the test session. Each failure is checked for what it leaves behind.
#include "core/usecases/account/account_sign_in_use_case.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/record_json.h"
#include "core/lib/time.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_login_use_case.h"
#include "core/usecases/account/account_publish_use_case.h"
#include "core/usecases/account/account_read_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "testing/account_fixtures.h"
#include "testing/account_key_hierarchy.h"
#include "testing/account_registration.h"
#include "testing/account_session_rig.h"
#include "testing/account_sign_in_rig.h"
#include "testing/account_fake_keyring.h"
#include "testing/db_fixtures.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::usecases {
namespace {

using namespace std::chrono_literals;
using testing::FakeFault;

constexpr const char* kSignInPassword = testing::kSignInRigPassword;
using testing::SignInChain;
// Full paths as the fake service sees them. The client's request builder takes only the part after
// the version, such as "/login/start".
constexpr char kLoginStartPath[] = "/auth/v2/login/start";
constexpr char kLoginFinishPath[] = "/auth/v2/login/finish";
constexpr char kAccountKeysPath[] = "/auth/v2/account/keys";

// An app-state repository that runs `on_write` before each write of one key;
// an error it returns is the write's, as a full disk or a run that ends there
// would leave it.
class SignInStateWatchingKey final : public repositories::IAppStateRepository {
 public:
  SignInStateWatchingKey(std::shared_ptr<repositories::IAppStateRepository> inner, std::string key,
                         std::function<Error()> on_write)
      : inner_(std::move(inner)), key_(std::move(key)), on_write_(std::move(on_write)) {}
  Result<repositories::AppStateValue> Get(const Context& ctx, const repositories::AppStateKey& key) override {
    return inner_->Get(ctx, key);
  }
  Error Set(const Context& ctx, const repositories::AppStateKey& key, const std::string& value) override {
    // The hook's error returns before the inner write, so the watched key keeps its old value.
    // Writes of other keys never run the hook.
    if (key == key_) HV_RETURN_IF_ERROR(on_write_());
    return inner_->Set(ctx, key, value);
  }
  Result<bool> CompareAndSet(const Context& ctx, const repositories::AppStateKey& key, const std::string& old,
                             const std::string& new_value) override {
    // Passes straight through: only a plain Set of the key is watched, even when this call names
    // the same key.
    return inner_->CompareAndSet(ctx, key, old, new_value);
  }
  Result<std::map<repositories::AppStateKey, std::string>> ByPrefix(const Context& ctx,
                                                                    const std::string& prefix) override {
    return inner_->ByPrefix(ctx, prefix);
  }

 private:
  std::shared_ptr<repositories::IAppStateRepository> inner_;
  std::string key_;
  std::function<Error()> on_write_;
};

// Holds the first write it is handed until told, so a test can act while a
// commit is under way.
class SignInWriteHold {
 public:
  Error Enter() {
    std::unique_lock<std::mutex> lock(mu_);
    // Only the first caller waits; later writes return at once, even before Release. The wait
    // gives up mu_, so WaitEntered and Release can take it meanwhile.
    if (!entered_) {
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    // No error, so the held write goes on to the inner repository once released.
    return Error();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mu_);
    // Returns false when no write arrives within 10 seconds, so a chain that never writes the key
    // cannot block the test here.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock, so the waiting thread cannot miss it. A Release that comes before the
    // first Enter also works, because the wait tests the flag first.
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool entered_ = false;   // guarded by mu_
  bool released_ = false;  // guarded by mu_
};

// Records what a continuation of a stored request was handed.
class RecordingPendingContinue final : public IAccountPendingContinueUseCase {
 public:
  AccountInfoOutcome Continue(const models::AccountPendingContinueRequest& request, AccountSignInAttempt*) override {
    pending_id = request.Pending.ID;
    password = request.Password;
    // An error that the sign-in does not return by itself in these tests, so seeing it proves that
    // the answer came from the continuation.
    return {{}, consts::ErrAccountMissing};
  }
  std::string pending_id;
  std::string password;
};

// What this computer holds of an account after a sign-in.
struct SignInLocalState {
  std::optional<models::AuthSession> session;
  std::string native_handle;
  std::string library_mode;
  int64_t library_generation = 0;
  int64_t client_generation = 0;
  bool auto_sign_in = false;
  bool publishing_note = false;
  // Compares field by field, so a single EXPECT_EQ on two snapshots shows that neither the stored
  // session nor the handle, library or client row has changed.
  friend bool operator==(const SignInLocalState&, const SignInLocalState&) = default;
};

// Adds to the rig a snapshot of the local stores and ways to run a sign-in with one part changed.
// The usual pattern is to register on the fake service, take Local(), sign in, and compare with a
// second Local(), so that a failure is judged by what it stored and not only by its error.
class AccountSignInTest : public testing::AccountSignInRig {
 protected:
  // The next key epoch of `from`, with the previous-master wrap of `previous`.
  testing::AccountKeyHierarchy NextEpoch(const testing::AccountKeyHierarchy& from, uint32_t epoch,
                                         const models::Key& previous) {
    testing::AccountKeyHierarchy next = testing::MakeAccountKeyHierarchy(crypto_, kSignInPassword, from.Keys.AccountID,
                                                                         epoch, from.Keys.KeysRevision + 1);
    next.Keys.PreviousMaster = crypto_.kek->WrapPreviousMasterV2(previous, next.Master.Key);
    return next;
  }

  SignInLocalState Local() {
    SignInLocalState s;
    // Asked of a newly made repository and not of keyring_, so the session must have reached a
    // place where a new repository finds it.
    s.session = NewKeyringRepository()->Session();
    s.native_handle = state_->Get(Context(), kAccountNativeHandleKey)->value;
    models::LibraryAccess access = access_->Read(Context()).value();
    s.library_mode = access.Mode;
    s.library_generation = access.Generation;
    models::AccountClientState client = client_->Read(Context()).value();
    s.client_generation = client.Generation;
    s.auto_sign_in = client.AutoSignIn;
    s.publishing_note = state_->Get(Context(), kAccountPublishingKey)->found;
    return s;
  }

  AccountInfoOutcome SignIn(const std::string& handle, const std::string& password,
                            std::shared_ptr<AccountSignInAttempt> attempt = nullptr) {
    return chain_.sign_in->Execute(Context(), handle, password, std::move(attempt));
  }

  // The sign-in of this run with its login exchange replaced by `login`.
  std::shared_ptr<AccountSignInUseCase> SignInThrough(std::shared_ptr<AccountLoginUseCase> login) {
    // The login goes to both use cases: the completion runs it, while the outer sign-in only asks
    // whether it is available. The completion takes its copy first, since the next statement moves
    // the pointer away. With the continuation null, a stored request would be refused.
    auto complete = std::make_shared<AccountSignInCompleteUseCase>(client_, gate_, login, chain_.snapshot, crypto_.kek,
                                                                   check_, chain_.publish, keyring_, state_);
    return std::make_shared<AccountSignInUseCase>(gate_, client_, nullptr, std::move(login), std::move(complete));
  }

  // One member of a service answer set to a value the sign-in must not take.
  struct AnswerChange {
    const char* name;
    const char* member;
    nlohmann::json value;
  };
  // Serves `answer` at `path` with each change in turn: the sign-in ends with
  // `want`, never reaches `never_reached` and stores nothing.
  void ExpectEachChangedAnswerRefused(const char* path, const nlohmann::json& answer,
                                      std::initializer_list<AnswerChange> changes, const Error& want,
                                      const char* never_reached) {
    // Taken once for all changes, so anything that an earlier case left behind also fails the
    // later comparisons.
    const SignInLocalState before = Local();
    for (const AnswerChange& c : changes) {
      SCOPED_TRACE(c.name);
      // Starts again from the untouched answer, so only one member is wrong at a time and the
      // refusal can be put down to it.
      nlohmann::json changed = answer;
      changed[c.member] = c.value;
      // Served with status 200 and the right content type, so the refusal has to come from the
      // client's own check of the body.
      service_.Http().Reply("POST", path, testing::CannedReply(200, changed.dump()).ContentType("application/json"));
      AccountInfoOutcome got = SignIn("ann.lee", kSignInPassword);
      EXPECT_EQ(got.Err, want) << got.Err.Message();
      // Nothing here clears the recorded requests, so the caller must not have sent any to this
      // path before.
      EXPECT_TRUE(service_.RequestsTo(never_reached).empty());
      EXPECT_EQ(Local(), before);
    }
  }
};

bool SameMaster(const std::optional<models::MasterKey>& held, const models::MasterKey& want) {
  // A missing key counts as different, and so do the same bytes under another epoch.
  return held && held->Epoch == want.Epoch && held->Key == want.Key;
}

TEST_F(AccountSignInTest, ASignInStoresTheSessionHoldsTheKeyAndProtectsTheLibrary) {
  const testing::AccountKeyHierarchy h = Register("ann.lee");
  // Stored before the sign-in to show that the reported status picks up a signature already on
  // this computer.
  ASSERT_FALSE(state_->Set(Context(), kAccountSignatureKey, "Ann"));
  const SignInLocalState before = Local();
  std::mutex mu;
  std::vector<models::AccountSignInStage> stages;
  auto attempt = NewAccountSignInAttempt(Context(), [&](models::AccountSignInStage s) {
    std::lock_guard<std::mutex> lock(mu);
    stages.push_back(s);
  });

  // Typed with an at sign and capitals; the result and the stored handle below must both be the
  // canonical "ann.lee".
  AccountInfoOutcome got = SignIn("@Ann.Lee", kSignInPassword, attempt);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_EQ(got.Info.ID, h.Keys.AccountID);
  EXPECT_EQ(got.Info.Handle, "ann.lee");
  EXPECT_EQ(got.Info.PublicKey, h.Keys.PublicKey);
  EXPECT_EQ(got.Info.KeyVersion, (models::KeyVersion{1, 1}));
  EXPECT_TRUE(got.Info.Status.SignedIn);
  EXPECT_TRUE(got.Info.Status.Unlocked);
  EXPECT_TRUE(got.Info.Status.Kept);
  EXPECT_EQ(got.Info.Status.Signature, "Ann");
  // The order shows where each stage is reported: the first inside the login, the second once a
  // session exists, and the third after the key set has been read.
  EXPECT_EQ(stages, (std::vector<models::AccountSignInStage>{models::AccountSignInAuthenticating,
                                                             models::AccountSignInReadingKeys,
                                                             models::AccountSignInCheckingKeys}));

  const SignInLocalState after = Local();
  ASSERT_TRUE(after.session.has_value());
  EXPECT_TRUE(service_.SessionLive(after.session->Access));
  EXPECT_EQ(after.session->AccountID, h.Keys.AccountID);
  EXPECT_EQ(after.native_handle, "ann.lee");
  EXPECT_EQ(after.library_mode, models::LibraryModeProtected);
  // One sign-in moves the client row on by exactly one generation, so a second intent write in the
  // same run would fail here.
  EXPECT_EQ(after.client_generation, before.client_generation + 1);
  EXPECT_TRUE(after.auto_sign_in);
  // The note exists only while a publish is under way; a finished sign-in must have removed it.
  EXPECT_FALSE(after.publishing_note);
  EXPECT_TRUE(SameMaster(keyring_->Master(h.Keys.AccountID), h.Master));
  EXPECT_TRUE(library_->Granted());
  EXPECT_TRUE(access_->Read(Context())->Keys.Equal(h.Keys));
  // The recorded outcome stays the signed-in one.
  EXPECT_TRUE(attempt->Cancel().Info.Status.SignedIn);
}

TEST_F(AccountSignInTest, AFailedExchangeStoresNothing) {
  Register("ann.lee");
  struct Case {
    const char* name;
    std::string handle;
    std::string password;
    std::function<void()> arrange;
    // An empty Error accepts whichever error comes; the test then only requires that there is one.
    Error want;
    bool sends;  // whether anything reaches the service
  };
  // The cases share one service and one clock. The case that moves the clock stands last, because
  // the clock is not set back and later cases would run at the moved time.
  const Case cases[] = {
      {"wrong password", "ann.lee", "wrong horse", {}, consts::ErrOpaqueCredentialsInvalid, true},
      {"unknown handle", "bob.ray", kSignInPassword, {}, Error(), true},
      {"the handle @ alone", "@", kSignInPassword, {}, consts::ErrHandleInvalid, false},
      {"reserved handle", "admin", kSignInPassword, {}, consts::ErrHandleInvalid, false},
      {"empty password", "ann.lee", "", {}, Error(), false},
      {"password outside ASCII", "ann.lee", "pässword", {}, Error(), false},
      {"login start busy three times", "ann.lee", kSignInPassword,
       [&] {
         // The fault is served for three requests, so a client that tries again twice still ends
         // with a failure.
         service_.Inject("POST", kLoginStartPath, {FakeFault::kStatus, 503, "", "", 3});
       },
       Error(), true},
      {"login finish answer dropped after the service made the session", "ann.lee", kSignInPassword,
       [&] { service_.Inject("POST", kLoginFinishPath, {FakeFault::kDropAfterCommit}); }, Error(), true},
      {"tampered KE2", "ann.lee", kSignInPassword,
       [&] { service_.Inject("POST", kLoginStartPath, {FakeFault::kTamperKE2}); }, Error(), true},
      {"a session that expires now", "ann.lee", kSignInPassword,
       [&] {
         // The service's sessions last a fixed time from its own clock.
         const int64_t expires = service_.IssueSession("ann.lee").AccessExpiresAt;
         // Moves the client's clock to the expiry of a session issued now. If that session ends at
         // second 1900 and the clock reads 1000, it advances by 900. The login's own session,
         // timed by the service's unmoved clock, then has no time left for the client.
         clock_->Advance(std::chrono::seconds(expires - UnixSeconds(clock_->Now())));
       },
       consts::ErrSessionInvalid, true},
  };
  const SignInLocalState before = Local();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.arrange) c.arrange();
    // Counted anew in each case, since the service keeps the requests of the earlier ones.
    const size_t sent_before = service_.Requests().size();
    AccountInfoOutcome got = SignIn(c.handle, c.password);
    ASSERT_TRUE(got.Err);
    if (c.want) {
      EXPECT_TRUE(errors::Is(got.Err, c.want)) << got.Err.Message();
    }
    // These two passwords fail on their format before anything is sent. The error is a typed one,
    // so it is looked up by type and not compared with a fixed value.
    if (c.password.empty() || c.password == "pässword") {
      const auto* format = errors::As<consts::OpaqueFormatError>(got.Err);
      ASSERT_NE(format, nullptr) << got.Err.Message();
    }
    // Compares whether anything was sent, not how much, so repeated requests do not matter.
    EXPECT_EQ(service_.Requests().size() > sent_before, c.sends);
    EXPECT_FALSE(got.Info.Status.SignedIn);
    EXPECT_EQ(Local(), before);
    EXPECT_FALSE(keyring_->Master(service_.Account("ann.lee")->ID).has_value());
    // A granted library is acceptable as long as it is not protected. Only both together would
    // mean that a failed sign-in had opened a protected library.
    EXPECT_FALSE(library_->Granted() && Local().library_mode == models::LibraryModeProtected);
  }
}

TEST_F(AccountSignInTest, AMalformedLoginStartAnswerEndsBeforeTheFinish) {
  Register("ann.lee");
  // A real answer of the service, then the same answer with one field off.
  auto started = opaque_->LoginStart("ann.lee", models::TextBytes(kSignInPassword)).value();
  Result<adapters::ClientResponse> real =
      auth_->Execute(Context(),
                     adapters::AuthRequest("POST", "/login/start", "", "",
                                           adapters::AuthLoginStartBody("ann.lee", started.second).value()),
                     models::AccountAuthResponseCancelable);
  // This exchange is never finished, so its client state is cleared as soon as the answer is
  // there.
  started.first->Clear();
  ASSERT_TRUE(real.ok());
  // The two ids are valid base64 of the wrong length, so it is their decoded size that must be
  // refused. The login finish serves as the path never reached: the client has to stop before it
  // sends its proof.
  ExpectEachChangedAnswerRefused(
      kLoginStartPath, nlohmann::json::parse(real->Body),
      {
          {"15-byte attempt id", "attempt_id", models::record_json::Base64Std(models::Bytes(15, 1))},
          {"31-byte credential id", "credential_id", models::record_json::Base64Std(models::Bytes(31, 1))},
          {"auth key id 0", "auth_key_id", 0},
      },
      consts::ErrRequestInvalid, kLoginFinishPath);
}

TEST_F(AccountSignInTest, AnUnusableSessionIsRefusedAndNotStored) {
  Register("ann.lee");
  const int64_t now = UnixSeconds(clock_->Now());
  // The baseline that each case spoils in one place. Times are relative to clock_, which the login
  // also uses. With now at 1000, access ends at 1900 and refresh at 87400.
  const nlohmann::json usable = {{"access", models::record_json::Base64Url(models::Bytes(32, 1))},
                                 {"access_expires_at", now + 900},
                                 {"account_id", 1},
                                 {"auth_revision", 1},
                                 {"refresh", models::record_json::Base64Url(models::Bytes(32, 2))},
                                 {"refresh_expires_at", now + 86400}};
  // Both limits on the access expiry are exclusive. With now at 1000, an expiry of 1000 is refused
  // as already over, and one of 87400 is refused because it does not come before the refresh
  // expiry. The key read must not happen, since it would use the refused session.
  ExpectEachChangedAnswerRefused(kLoginFinishPath, usable,
                                 {
                                     {"access expiry equal to the refresh expiry", "access_expires_at", now + 86400},
                                     {"access expiry at the current second", "access_expires_at", now},
                                     {"account id 0", "account_id", 0},
                                     {"auth revision 0", "auth_revision", 0},
                                 },
                                 consts::ErrSessionInvalid, kAccountKeysPath);
}

TEST_F(AccountSignInTest, TheDeadlinePassingDuringTheKeyStretchingEndsTheRun) {
  Register("ann.lee");
  // Real time on the context's clock, not clock_. Two seconds leave room for the login start, so
  // that the deadline falls within the stretching.
  const auto deadline = Context::Clock::now() + 2s;
  adapters::opaque::OpaqueStretchOptions stretch;
  // Low costs, so that the sleep below and not the hashing uses up the time.
  stretch.Params = {64, 1, 1};
  stretch.Argon2id = [inner = argon2_.Func(), deadline](std::span<const uint8_t> password,
                                                        std::span<const uint8_t> salt, uint32_t time,
                                                        uint32_t memory_kib, uint8_t threads, uint32_t length) {
    // Wakes 50 ms after the deadline, so the context has surely ended when the stretched value is
    // handed back.
    std::this_thread::sleep_until(deadline + 50ms);
    return inner(password, salt, time, memory_kib, threads, length);
  };
  const auto sign_in = SignInThrough(std::make_shared<AccountLoginUseCase>(
      auth_, adapters::opaque::NewOpaqueClientAdapter(service_.Origin(), adapters::NewAsyncAdapter(), stretch).value(),
      clock_));
  const SignInLocalState before = Local();
  // This deadline lies well before the attempt's own 300 seconds, so it is the one that ends the
  // run.
  auto [ctx, cancel] = Context().WithDeadline(deadline);
  AccountInfoOutcome got = sign_in->Execute(ctx, "ann.lee", kSignInPassword);
  cancel();
  // Finish puts the context's reason in place of whatever error the login returned, which is why
  // the exact value can be expected.
  EXPECT_EQ(got.Err, context_errors::ErrDeadlineExceeded) << got.Err.Message();
  // The login start was answered in time, but after the stretching the client must notice the
  // deadline and not send its proof.
  EXPECT_TRUE(service_.RequestsTo(kLoginFinishPath).empty());
  EXPECT_EQ(Local(), before);
}

TEST_F(AccountSignInTest, AnUnreachableServiceStoresNothing) {
  Register("ann.lee");
  // Nothing is expected to listen on this loopback port, so the connection fails without any help
  // from the fake service.
  auto api = adapters::NewBackendAdapter("http://127.0.0.1:1", adapters::ClientHeaderValue("1.0.0", "1"));
  auto send = std::make_shared<ClientRequestSendUseCase>(api, state_, models::AppVersion{{1, 0, 0}},
                                                         std::make_shared<ClientStateSignal>());
  // Only the login goes through the unreachable backend; the key read and publishing keep the
  // rig's own wiring. The failure therefore has to surface at the first exchange.
  const auto sign_in = SignInThrough(
      std::make_shared<AccountLoginUseCase>(std::make_shared<AccountAuthRequestSendUseCase>(send), opaque_, clock_));
  const SignInLocalState before = Local();
  AccountInfoOutcome got = sign_in->Execute(Context(), "ann.lee", kSignInPassword);
  EXPECT_TRUE(got.Err);
  EXPECT_FALSE(got.Info.Status.SignedIn);
  EXPECT_EQ(Local(), before);
}

TEST_F(AccountSignInTest, CancellingWhileTheServiceStallsStoresNothing) {
  Register("ann.lee");
  const SignInLocalState before = Local();
  struct Step {
    const char* path;
    const char* method;
    size_t arrivals;  // the stalled request is the nth of the sign-in
  };
  // The key read is the telling step. Its failure normally leads to a commit of the session
  // without keys, but Accept finds the cancellation recorded and does not run that commit. The
  // session then exists at the service and is not stored here.
  const Step steps[] = {{kLoginStartPath, "POST", 1}, {kLoginFinishPath, "POST", 2}, {kAccountKeysPath, "GET", 3}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.path);
    service_.Inject(s.method, s.path, {FakeFault::kStallBeforeHeader});
    auto attempt = NewAccountSignInAttempt(Context());
    // A placeholder error, so a run that never assigned its result cannot pass for a cancelled
    // one.
    AccountInfoOutcome got{{}, errors::New("not run")};
    // Requests are counted from the start of the test, so the target is the number seen so far
    // plus this step's position. With 3 already seen and the key read third in its sign-in, it is
    // 6.
    RunHeld(service_.Requests().size() + s.arrivals, {[&] { got = SignIn("ann.lee", kSignInPassword, attempt); }}, [&] {
      (void)attempt->Cancel();
      std::this_thread::sleep_for(50ms);  // the cancellation reaches the exchange first
    });
    // The error has to be the cancellation itself and not the transport failure that it causes in
    // the stalled request.
    EXPECT_EQ(got.Err, context_errors::ErrCanceled) << got.Err.Message();
    EXPECT_FALSE(got.Info.Status.SignedIn);
    EXPECT_EQ(Local(), before);
  }
}

TEST_F(AccountSignInTest, ACancelDuringTheCommitWaitsAndReportsTheSignIn) {
  Register("ann.lee");
  SignInWriteHold hold;
  // The publishing note is written during the commit, while Accept holds the attempt's lock.
  // Holding this write therefore keeps that lock taken for as long as the test needs.
  auto holding =
      std::make_shared<SignInStateWatchingKey>(state_, kAccountPublishingKey, [&] { return hold.Enter(); });
  SignInChain chain = Chain(library_, gate_, keyring_, holding);
  auto attempt = NewAccountSignInAttempt(Context());
  AccountInfoOutcome got{{}, errors::New("not run")};
  std::thread run([&] { got = chain.sign_in->Execute(Context(), "ann.lee", kSignInPassword, attempt); });
  // Without this wait the cancellation could come first, and then nothing would be committed.
  ASSERT_TRUE(hold.WaitEntered());
  // Atomic because the test reads it while the other thread may be writing it. The two outcomes
  // need no such care: they are read only after both threads have been joined.
  std::atomic<bool> cancelled{false};
  AccountInfoOutcome cancel_got{{}, errors::New("not run")};
  std::thread canceller([&] {
    cancel_got = attempt->Cancel();
    cancelled = true;
  });
  // Gives a cancellation that does not wait the time to show itself. A slow machine can only hide
  // such a fault, not make a correct wait fail.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(cancelled) << "the cancellation waits for the commit";
  hold.Release();
  canceller.join();
  run.join();
  // Once the lock is free, Cancel finds the outcome that Accept recorded and returns it, so both
  // threads report the same sign-in with no error.
  EXPECT_FALSE(cancel_got.Err) << cancel_got.Err.Message();
  EXPECT_TRUE(cancel_got.Info.Status.Unlocked);
  EXPECT_FALSE(got.Err) << got.Err.Message();
  EXPECT_TRUE(got.Info.Status.Unlocked);
  EXPECT_EQ(Local().native_handle, "ann.lee");
  EXPECT_TRUE(Local().auto_sign_in);
}

TEST_F(AccountSignInTest, AKeySetThatCannotBeReadSignsInWithoutUnlocking) {
  Register("ann.lee");
  const SignInLocalState before = Local();
  service_.Inject("GET", kAccountKeysPath, {FakeFault::kDropAfterCommit});
  AccountInfoOutcome got = SignIn("ann.lee", kSignInPassword);
  // An error and a signed-in status come back together: the error tells why the keys are missing,
  // while the session is real and stored. A caller must not take the error alone to mean signed
  // out.
  ASSERT_TRUE(got.Err);
  EXPECT_TRUE(got.Info.Status.SignedIn);
  EXPECT_FALSE(got.Info.Status.Unlocked);
  // Without the key set the commit fills in only the status, so the id keeps its default although
  // the stored session is usable.
  EXPECT_EQ(got.Info.ID, 0);
  const SignInLocalState after = Local();
  ASSERT_TRUE(after.session.has_value());
  EXPECT_TRUE(service_.SessionLive(after.session->Access));
  EXPECT_EQ(after.native_handle, "ann.lee");
  // The commit without keys also records the intent to be signed in, which moves the client row by
  // one generation, just as a full sign-in does.
  EXPECT_EQ(after.client_generation, before.client_generation + 1);
  // No keys means nothing to protect the library with, so its mode and generation must stay as
  // they were.
  EXPECT_EQ(after.library_mode, before.library_mode);
  EXPECT_EQ(after.library_generation, before.library_generation);
  EXPECT_FALSE(library_->Granted() && after.library_mode == models::LibraryModeProtected);
}

TEST_F(AccountSignInTest, AHeldKeyIsComparedOnlyWhenItIsOneEpochOlder) {
  const testing::AccountKeyHierarchy first = Register("ann.lee");
  const int64_t id = first.Keys.AccountID;
  // A master key from a separate hierarchy for the same account, so a wrap of it is well formed
  // but holds the wrong key.
  const models::Key stranger = testing::MakeAccountKeyHierarchy(crypto_, kSignInPassword, id, 1, 1).Master.Key;
  struct Case {
    const char* name;
    uint32_t held_epoch;
    uint32_t new_epoch;
    bool wrap_of_held;  // the new set's previous-master wrap holds the held key
    Error want;
  };
  // A key set wraps the master key of the epoch just before its own. Holding epoch 1 when epoch 2
  // arrives, the wrap can be checked against the held key. When epoch 3 arrives, its wrap is for
  // epoch 2 and says nothing about epoch 1. The last case wraps the wrong key on purpose and still
  // signs in, which shows that no comparison was made.
  const Case cases[] = {
      {"one epoch older, its own wrap", 1, 2, true, Error()},
      {"one epoch older, another key's wrap", 1, 2, false, consts::ErrKeyWrapsMismatch},
      {"two epochs older: dropped, not compared", 1, 3, false, Error()},
  };
  int64_t revision = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh client row and library for each case: the service's keys move on.
    testing::AccountKeyHierarchy held = testing::MakeAccountKeyHierarchy(crypto_, kSignInPassword, id, c.held_epoch, 1);
    // The revision rises to 2, 3 and 4 over the cases, so each key set is newer than the one
    // published before it.
    testing::AccountKeyHierarchy next =
        testing::MakeAccountKeyHierarchy(crypto_, kSignInPassword, id, c.new_epoch, ++revision);
    next.Keys.PreviousMaster =
        crypto_.kek->WrapPreviousMasterV2(c.wrap_of_held ? held.Master.Key : stranger, next.Master.Key);
    // Removes the key that the previous case left, such as epoch 2 after the first, so that the
    // held key is the one this case describes.
    ASSERT_FALSE(keyring_->DeleteMaster(id));
    ASSERT_FALSE(keyring_->SetMaster(id, held.Master));
    PutKeys("ann.lee", next);
    const SignInLocalState before = Local();
    AccountInfoOutcome got = SignIn("ann.lee", kSignInPassword);
    if (c.want) {
      EXPECT_EQ(got.Err, c.want) << got.Err.Message();
      // A mismatch refuses the whole sign-in: the new session is not kept either. The first case's
      // sign-in is still stored at this point, so equal snapshots mean that its session survived
      // the refusal.
      EXPECT_FALSE(got.Info.Status.SignedIn);
      EXPECT_EQ(Local(), before);
      // The held key must outlive the refusal, since the offered set has not been shown to follow
      // from it.
      EXPECT_TRUE(SameMaster(keyring_->Master(id), held.Master));
      continue;
    }
    ASSERT_FALSE(got.Err) << got.Err.Message();
    EXPECT_TRUE(got.Info.Status.Unlocked);
    EXPECT_TRUE(SameMaster(keyring_->Master(id), next.Master));
    EXPECT_TRUE(access_->Read(Context())->Keys.Equal(next.Keys));
  }
}

TEST_F(AccountSignInTest, AKeyringThatCannotDeleteAnOldMasterKeyDoesNotRefuseTheSignIn) {
  const testing::AccountKeyHierarchy first = Register("ann.lee");
  const int64_t id = first.Keys.AccountID;
  // A keyring of its own, because the test has to make its deletions fail. The results are
  // therefore read through this repository and not through Local(), which asks the rig's.
  auto items = std::make_shared<testing::FakeKeyring>();
  auto keyring = std::make_shared<repositories::AccountKeyringRepository>(items);
  testing::DbTestLog log;
  SignInChain chain = Chain(library_, gate_, keyring, state_, nullptr, log.logger());
  const testing::AccountKeyHierarchy held = testing::MakeAccountKeyHierarchy(crypto_, kSignInPassword, id, 1, 1);
  // Epoch 3 over a held epoch 1 is the gap at which the held key is dropped without a comparison,
  // so the sign-in has to try a deletion.
  const testing::AccountKeyHierarchy next = testing::MakeAccountKeyHierarchy(crypto_, kSignInPassword, id, 3, 2);
  ASSERT_FALSE(keyring->SetMaster(id, held.Master));
  PutKeys("ann.lee", next);
  // Switched on only after the old key is in place, so that the failure meets the sign-in and not
  // the preparation.
  items->FailDelete(true);

  AccountInfoOutcome got = chain.sign_in->Execute(Context(), "ann.lee", kSignInPassword);
  ASSERT_FALSE(got.Err) << got.Err.Message();
  EXPECT_TRUE(got.Info.Status.Unlocked);
  // The old key could not be deleted, yet the repository must answer with the new one.
  EXPECT_TRUE(SameMaster(keyring->Master(id), next.Master));
  EXPECT_TRUE(access_->Read(Context())->Keys.Equal(next.Keys));
  // The failed deletion shows up only in the log; the outcome above carries no error.
  EXPECT_TRUE(log.Find("forget an old master key").has_value());
}

TEST_F(AccountSignInTest, ARunEndingBetweenTheLibraryAndTheHandleIsReconciledAtTheNextStart) {
  const testing::AccountKeyHierarchy h = Register("ann.lee");
  // Fails the handle's write, which comes after the publishing note and the library commit. What
  // remains is what a run that stopped at that point would leave.
  auto failing = std::make_shared<SignInStateWatchingKey>(state_, kAccountNativeHandleKey,
                                                          [] { return errors::New("disk I/O error"); });
  SignInChain broken = Chain(library_, gate_, keyring_, failing);
  AccountInfoOutcome got = broken.sign_in->Execute(Context(), "ann.lee", kSignInPassword);
  // The library is already committed, so the outcome stays signed in and unlocked and carries the
  // failed write as its error.
  ASSERT_TRUE(got.Err);
  EXPECT_TRUE(got.Info.Status.SignedIn);
  EXPECT_TRUE(got.Info.Status.Unlocked);
  SignInLocalState left = Local();
  // The gap to be repaired: the library is protected by the new keys, the handle is missing, and
  // only the note still says whose keys they are.
  EXPECT_EQ(left.library_mode, models::LibraryModeProtected);
  EXPECT_EQ(left.native_handle, "");
  EXPECT_TRUE(left.publishing_note);

  // The next start: the journal names the account whose keys the library
  // holds, so its handle is stored for the password unlock's sign-in.
  auto library = std::make_shared<LibraryAccessReadUseCase>(access_);
  // New library, gate and keyring objects over the same stores act as a new process, so no grant
  // or session held in memory carries over from the broken run.
  auto gate = std::make_shared<AccountOperationUseCase>(client_, library);
  auto keyring = NewKeyringRepository();
  AccountPublishReconcileUseCase reconcile(state_, access_);
  ASSERT_FALSE(reconcile.Execute(Context()));
  left = Local();
  EXPECT_EQ(left.native_handle, "ann.lee");
  EXPECT_FALSE(left.publishing_note);
  ASSERT_FALSE(reconcile.Execute(Context())) << "a second start finds nothing to do";

  // The new library object has to read the stored access before the unlock can work with it.
  ASSERT_TRUE(library->Execute(Context()).ok());
  LibraryAccessUnlockUseCase unlock(library, crypto_.kek, check_);
  ASSERT_FALSE(unlock.Execute(Context(), left.library_generation, kSignInPassword));
  SignInChain next = Chain(library, gate, keyring, state_);
  // The completion is called directly here, so the test opens the operation that
  // AccountSignInUseCase would otherwise have opened for it.
  Result<models::AccountOperation> op = gate->Execute(Context());
  ASSERT_TRUE(op.ok()) << op.error().Message();
  // Uses the handle that the reconciliation restored; without it there would be no name to log in
  // with. The null attempt means no progress reports and a commit that runs without an attempt's
  // lock.
  AccountInfoOutcome again = next.complete->Execute({*op, left.native_handle, kSignInPassword}, nullptr);
  ASSERT_FALSE(again.Err) << again.Err.Message();
  EXPECT_TRUE(again.Info.Status.Unlocked);
  EXPECT_TRUE(SameMaster(keyring->Master(h.Keys.AccountID), h.Master));
  EXPECT_TRUE(library->Granted());
  // Publishing the same keys over a library that already holds them must succeed and change
  // nothing about them.
  EXPECT_TRUE(access_->Read(Context())->Keys.Equal(h.Keys));
  EXPECT_FALSE(Local().publishing_note);
}

TEST_F(AccountSignInTest, AJournalOfACommitThatNeverReachedTheLibraryIsDropped) {
  ASSERT_FALSE(state_->Set(Context(), kAccountNativeHandleKey, "bob.ray"));
  // The note names account 5, whose keys the library does not hold. Its handle must not replace
  // "bob.ray", which belongs to the earlier state.
  ASSERT_FALSE(state_->Set(Context(), kAccountPublishingKey, R"({"account_id":5,"handle":"ann.lee"})"));
  AccountPublishReconcileUseCase reconcile(state_, access_);
  ASSERT_FALSE(reconcile.Execute(Context()));
  EXPECT_EQ(Local().native_handle, "bob.ray");
  EXPECT_FALSE(Local().publishing_note);
  // A note that does not read is dropped as well.
  ASSERT_FALSE(state_->Set(Context(), kAccountPublishingKey, "{"));
  // Cut-off JSON is not an error either: a damaged note must not make every later start fail.
  ASSERT_FALSE(reconcile.Execute(Context()));
  EXPECT_FALSE(Local().publishing_note);
}

TEST_F(AccountSignInTest, AStoredRequestDecidesTheSignIn) {
  Register("ann.lee");
  Result<models::AccountClientState> row = client_->Read(Context());
  ASSERT_TRUE(row.ok());
  models::AccountPending pending = testing::SealedPasswordChange();
  // The request takes the row's current generation, so that it belongs to the client state it is
  // staged on.
  pending.Generation = row->Generation;
  pending.Handle = "bob.ray";
  ASSERT_FALSE(client_->Stage(Context(), pending));
  auto continuation = std::make_shared<RecordingPendingContinue>();
  SignInChain chain = Chain(library_, gate_, keyring_, state_, continuation);

  // The baseline for the whole test: the count is compared again at the end, so none of the three
  // sign-ins may contact the service.
  const size_t sent = service_.Requests().size();
  AccountInfoOutcome other = chain.sign_in->Execute(Context(), "ann.lee", kSignInPassword);
  // A request stored for another handle blocks this one, because its answer is still unknown and a
  // new login would pass over it.
  EXPECT_EQ(other.Err, consts::ErrRegistrationAnswerUnknown);
  EXPECT_EQ(service_.Requests().size(), sent);
  EXPECT_EQ(continuation->pending_id, "");

  // Differs from the stored handle in case and at sign, and still has to find it, since the
  // comparison is made on the canonical form.
  AccountInfoOutcome same = chain.sign_in->Execute(Context(), "@Bob.Ray", kSignInPassword);
  // This error comes from the recording continuation, so the stored request was handed over and no
  // fresh login was tried.
  EXPECT_EQ(same.Err, consts::ErrAccountMissing);
  EXPECT_EQ(continuation->pending_id, pending.ID);
  EXPECT_EQ(continuation->password, kSignInPassword);
  // Without a continuation the request stays and the sign-in is refused.
  EXPECT_EQ(SignIn("bob.ray", kSignInPassword).Err, consts::ErrRegistrationAnswerUnknown);
  EXPECT_EQ(service_.Requests().size(), sent);
}

TEST(AccountSignInAttemptTest, TheOutcomeIsRecordedOnce) {
  models::AccountInfo signed_in;
  signed_in.ID = 3;
  signed_in.Status.SignedIn = true;
  // The kind of error that Finish recognises as a change already committed, even when the status
  // is not signed in.
  const Error committed = errors::Make(consts::AccountCommitPendingError{consts::ErrAccountKeysChanged});

  {
    SCOPED_TRACE("a commit after a cancellation does not run");
    AccountSignInAttempt attempt(Context(), {});
    EXPECT_EQ(attempt.Cancel().Err, context_errors::ErrCanceled);
    bool ran = false;
    AccountInfoOutcome got = attempt.Accept([&] {
      ran = true;
      return AccountInfoOutcome{signed_in, Error()};
    });
    EXPECT_FALSE(ran);
    EXPECT_EQ(got.Err, context_errors::ErrCanceled);
    // Even a signed-in result cannot replace a recorded cancellation, since replacement needs a
    // record that is itself signed in.
    EXPECT_EQ(attempt.Finish(signed_in, Error()).Err, context_errors::ErrCanceled);
  }
  {
    SCOPED_TRACE("a cancellation after a commit reports the sign-in");
    AccountSignInAttempt attempt(Context(), {});
    EXPECT_TRUE(attempt.Accept([&] { return AccountInfoOutcome{signed_in, Error()}; }).Info.Status.SignedIn);
    AccountInfoOutcome got = attempt.Cancel();
    EXPECT_EQ(got.Info.ID, 3);
    EXPECT_FALSE(got.Err);
    models::AccountInfo newer = signed_in;
    newer.ID = 4;
    EXPECT_EQ(attempt.Finish(newer, Error()).Info.ID, 4) << "a newer sign-in replaces a signed-in record";
    // A late failure gets the recorded sign-in back, here account 4, and its own error is dropped.
    EXPECT_EQ(attempt.Finish({}, errors::New("late")).Info.ID, 4);
  }
  {
    SCOPED_TRACE("a committed change outlives the cancellation");
    AccountSignInAttempt attempt(Context(), {});
    (void)attempt.Cancel();
    // The record says cancelled, but the caller still has to learn that the change was made, so
    // the committed error is returned past the record.
    EXPECT_EQ(attempt.Finish({}, committed).Err, committed);
    // The same rule on the other path: the parent context ends and Cancel is never called, so
    // Finish is the first to record and must prefer the committed error to the context's.
    auto [ctx, cancel] = Context().WithCancel();
    AccountSignInAttempt ended(ctx, {});
    cancel();
    EXPECT_EQ(ended.Finish({}, committed).Err, committed);
  }
  {
    SCOPED_TRACE("an ended context reports itself unless signed in");
    // A deadline one second in the past, so both attempts below start with a context that has
    // already ended.
    auto [ctx, cancel] = Context().WithDeadline(Context::Clock::now() - 1s);
    AccountSignInAttempt attempt(ctx, {});
    // The transport error is taken as a result of the passed deadline, so the deadline is what
    // gets reported.
    EXPECT_EQ(attempt.Finish({}, errors::New("transport")).Err, context_errors::ErrDeadlineExceeded);
    AccountSignInAttempt signed_late(ctx, {});
    // A sign-in that completed keeps its success although the time was up.
    EXPECT_FALSE(signed_late.Finish(signed_in, Error()).Err);
    cancel();
  }
  {
    SCOPED_TRACE("progress counts only while the run lasts");
    std::vector<models::AccountSignInStage> seen;
    AccountSignInAttempt attempt(Context(), [&](models::AccountSignInStage s) { seen.push_back(s); });
    attempt.Progress(models::AccountSignInReadingKeys);
    (void)attempt.Cancel();
    // Comes after the cancellation and must not reach the callback. The next call has no attempt
    // at all and must simply do nothing, so only the first stage is seen.
    attempt.Progress(models::AccountSignInCheckingKeys);
    ReportSignInProgress(nullptr, models::AccountSignInCheckingKeys);
    EXPECT_EQ(seen, std::vector<models::AccountSignInStage>{models::AccountSignInReadingKeys});
  }
}

}  // namespace
}  // namespace hollvane::usecases
