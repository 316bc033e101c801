// The account service client end to end: the transport, the protocol
// messages and the OPAQUE client against the fake account service, over real
// sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/adapters/e2e/action_codec_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "testing/account_fixtures.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/fake_account_service.h"

namespace hollvane::adapters {
namespace {

using models::Bytes;
using testing::FakeAccount;
using testing::FakeAccountService;
using testing::FakeFault;
using testing::FakeFaultSpec;
using namespace std::chrono_literals;

// Send adds this prefix itself, so its callers pass a short path such as "/account". Inject and
// RequestsTo match the whole path, which is why the tests prepend the prefix there.
const std::string kXPrefix = testing::kFakeAuthPrefix;

class AccountExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BackendAdapterOptions opts;
    // The breaker belongs to this fixture object, and GoogleTest builds a new fixture for each
    // test, so failures counted in one test cannot open the breaker in the next.
    opts.Breaker = std::make_shared<CircuitBreakerAdapter>(CircuitBreakerConfig{}, std::make_shared<TimeAdapter>());
    opts.Max429Retries = 1;
    // Waiting returns at once and without an error, so a retry after "Retry-After: 7" costs the
    // test no real seconds.
    opts.Sleep = [](const Context&, std::chrono::nanoseconds) { return Error(); };
    // Version and build come back as "desktop/1.4.2 (build 236; linux/amd64)" in the header check
    // of the first test, so the two places have to change together.
    backend_ = NewBackendAdapterWithOptions(service_.Origin(), ClientHeaderValue("1.4.2", "236"), std::move(opts));
    opaque::OpaqueStretchOptions stretch;
    // Registration and sign-in share this one client and therefore the same stretch parameters. A
    // record made under one set could not be opened under another.
    stretch.Params = {64, 1, 1};
    opaque_ = opaque::NewOpaqueClientAdapter(service_.Origin(), NewAsyncAdapter(), stretch).value();
  }

  // Sends under the protocol prefix; an answer that is not 2xx becomes
  // AuthFailure's error, as the account use cases do.
  SentAnswer Send(const Context& ctx, std::string method, const std::string& path, std::string_view token = "",
                  std::string_view key = "", std::optional<std::string> body = std::nullopt) {
    Result<ClientResponse> res =
        backend_->Send(ctx, AuthRequest(std::move(method), kXPrefix + path, token, key, std::move(body)));
    // A transport failure has no response to read, so it is returned before Status is touched.
    if (!res.ok()) return res.error();
    // Integer division keeps the hundreds: 204 / 100 is 2 and passes, while 302 / 100 is 3 and
    // goes to AuthFailure like any 4xx or 5xx.
    if (res->Status / 100 != 2) return AuthFailure(*res);
    return res;
  }
  SentAnswer Send(std::string method, const std::string& path, std::string_view token = "",
                  std::string_view key = "", std::optional<std::string> body = std::nullopt) {
    return Send(Context(), std::move(method), path, token, key, std::move(body));
  }

  // The key set that Register sends. Each wrap has its own fill byte and length, so two members
  // swapped on the way would show up in a comparison. AccountID and KeysRevision stay unset
  // because the register bodies do not carry them; a test that compares the stored set fills them
  // in first.
  models::AccountKeySet Keys() {
    models::AccountKeySet k;
    k.KeyEpoch = 1;
    k.PublicKey = Bytes(32, 7);
    k.Password = Bytes(88, 1);
    k.Recovery = Bytes(66, 2);
    k.Secrets = Bytes(98, 3);
    return k;
  }

  // The whole registration; returns the receipt.
  Result<models::CredentialChangeResult> Register(const std::string& handle, const std::string& password,
                                                  const std::string& key = "reg-key-1",
                                                  const Bytes& recovery_public_key = Bytes(32, 9)) {
    // The pair holds the client's state in first and the message for the service in second. The
    // state has to live until Finish, which needs it together with the service's answer.
    HV_ASSIGN_OR_RETURN(auto started, opaque_->RegistrationStart(handle, models::TextBytes(password)));
    HV_ASSIGN_OR_RETURN(std::string start_body, AuthRegisterStartBody(handle, started.second));
    HV_ASSIGN_OR_RETURN(AuthAttempt attempt, AuthRegisterStartResponse(Send("POST", "/register/start", "", "", start_body)));
    // The profile and the salt are chosen by the service and arrive in the start answer, so the
    // record cannot be computed before that answer is decoded. Message is the registration
    // response here.
    HV_ASSIGN_OR_RETURN(Bytes record, started.first->Finish(Context(), attempt.Metadata.ProfileID,
                                                            attempt.Metadata.KSFSalt, attempt.Message));
    // The attempt id ties this request to the start the service answered. The idempotency key goes
    // out with the finish alone, since that is the step that creates the account.
    HV_ASSIGN_OR_RETURN(std::string finish_body, AuthRegisterFinishBody(attempt.AttemptID, record, recovery_public_key, Keys()));
    return AuthReceiptResponse(Send("POST", "/register/finish", "", key, finish_body));
  }

  // The whole sign-in; returns the session grant.
  Result<AuthSessionGrant> SignIn(const std::string& handle, const std::string& password) {
    HV_ASSIGN_OR_RETURN(auto started, opaque_->LoginStart(handle, models::TextBytes(password)));
    HV_ASSIGN_OR_RETURN(std::string start_body, AuthLoginStartBody(handle, started.second));
    HV_ASSIGN_OR_RETURN(AuthAttempt attempt, AuthLoginStartResponse(Send("POST", "/login/start", "", "", start_body)));
    // Finish checks the service's KE2 before it gives out a KE3. With a wrong password or an
    // altered KE2 the macro returns here, so /login/finish is not sent and no session can come of
    // it.
    HV_ASSIGN_OR_RETURN(Bytes ke3, started.first->Finish(Context(), attempt.Metadata.ProfileID,
                                                         attempt.Metadata.KSFSalt, attempt.Message));
    HV_ASSIGN_OR_RETURN(std::string finish_body, AuthLoginFinishBody(attempt.AttemptID, ke3));
    return AuthSessionResponse(Send("POST", "/login/finish", "", "", finish_body));
  }

  // Proves `target` with `password`: prepare, reauthenticate, and return
  // the action id and grant.
  Result<std::pair<Bytes, std::string>> Prove(const std::string& access, const models::ActionTarget& target,
                                              const std::string& password, const std::string& key) {
    // Preparing fails before anything is sent when the target is not valid, so the caller must
    // have attached the part that belongs to its purpose.
    HV_ASSIGN_OR_RETURN(std::string body, AuthActionPrepareBody(target));
    HV_ASSIGN_OR_RETURN(models::ActionBinding binding,
                        AuthActionPrepareResponse(Send("POST", "/actions/prepare", access, key, body)));
    // The binding repeats what the client meant.
    const e2e::ActionCodecAdapter codec;
    // Both values are computed again from what the client holds, not taken from the answer. If the
    // service bound another target or another key, the proof stops before the password is used.
    const models::Bytes32 digest = codec.TargetDigest(target).value();
    const models::Bytes32 key_hash = codec.RequestKeyHash(key).value();
    if (!models::SameBytes(binding.TargetDigest, digest) || !models::SameBytes(binding.RequestKeyHash, key_hash)) {
      return consts::ErrOperationRequestChanged;
    }
    HV_ASSIGN_OR_RETURN(auto started, opaque_->ReauthStart(binding, models::TextBytes(password)));
    HV_ASSIGN_OR_RETURN(std::string start_body, AuthReauthStartBody(binding.ActionID, started.second));
    HV_ASSIGN_OR_RETURN(contracts::ReauthStartResponse attempt,
                        AuthReauthStartResponse(Send("POST", "/reauth/start", access, "", start_body)));
    // Finish takes only KE2, unlike in SignIn, because the binding given to ReauthStart already
    // carries the profile and the salt.
    HV_ASSIGN_OR_RETURN(Bytes ke3, started.first->Finish(Context(), attempt.KE2));
    HV_ASSIGN_OR_RETURN(std::string finish_body, AuthReauthFinishBody(binding.ActionID, attempt.AttemptID, ke3));
    HV_ASSIGN_OR_RETURN(contracts::ReauthFinishResponse grant,
                        AuthReauthFinishResponse(Send("POST", "/reauth/finish", access, "", finish_body)));
    // The commit body needs both values: the grant is sent next to the id of the action it was
    // given for.
    return std::make_pair(binding.ActionID, grant.ActionGrant);
  }

  // Fills the part common to all purposes from a snapshot of the account. The caller still has to
  // set the member for its purpose, such as Password or Delete, since the body builders read
  // through that pointer.
  models::ActionTarget TargetOf(uint8_t purpose, const FakeAccount& a) {
    models::ActionTarget t;
    t.Purpose = purpose;
    t.AccountID = a.ID;
    t.AuthRevision = a.AuthRevision;
    t.KeysRevision = a.KeysRevision;
    t.ExpectedRecoveryGeneration = a.RecoveryGeneration;
    return t;
  }

  // Declared before the clients so that it is destroyed after them: members go in reverse order,
  // and both clients are built on this service's origin.
  FakeAccountService service_;
  std::shared_ptr<IBackendAdapter> backend_;
  std::shared_ptr<opaque::IOpaqueClientAdapter> opaque_;
};

TEST_F(AccountExchangeTest, RegistrationSignInAndTheAccountReads) {
  auto available = AuthHandleAvailabilityResponse(Send("GET", "/handles/ann.lee"));
  ASSERT_TRUE(available.ok());
  EXPECT_TRUE(available->Available);

  auto receipt = Register("ann.lee", "correct horse");
  ASSERT_TRUE(receipt.ok()) << receipt.error().Message();
  auto stored = service_.Account("ann.lee");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(receipt->AccountID, stored->ID);
  EXPECT_EQ(stored->Record.size(), 192u);
  // The same lookup answered true before the registration, so the change to false comes from the
  // committed account.
  EXPECT_FALSE(AuthHandleAvailabilityResponse(Send("GET", "/handles/ann.lee"))->Available);

  auto grant = SignIn("ann.lee", "correct horse");
  ASSERT_TRUE(grant.ok()) << grant.error().Message();
  EXPECT_EQ(grant->AccountID, stored->ID);
  const std::string access = grant->Access.Encode();
  EXPECT_TRUE(service_.SessionLive(access));

  auto info = Send("GET", "/account", access);
  ASSERT_TRUE(info.ok());
  auto account = ParseAccountContract(info->Body);
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account->Handle, "ann.lee");
  EXPECT_EQ(account->KeyVersion.Epoch, 1u);
  auto keys = AuthKeysResponse(Send("GET", "/account/keys", access));
  ASSERT_TRUE(keys.ok());
  // Keys() leaves out what the service assigns, so the account id and the first keys revision, 1,
  // are filled in before comparing. The recovery public key is not set by Keys() and is checked on
  // its own below.
  EXPECT_TRUE(keys->Equal([&] {
    models::AccountKeySet k = Keys();
    k.AccountID = stored->ID;
    k.KeysRevision = 1;
    return k;
  }()));
  EXPECT_EQ(keys->RecoveryPublicKey, Bytes(32, 9));

  // The refresh token travels in the body, and no bearer token is sent. The logout afterwards uses
  // the access token of the new grant, not that of the first sign-in.
  auto refreshed = AuthSessionResponse(Send("POST", "/session/refresh", "", "refresh-1",
                                            AuthRefreshBody(grant->Refresh.Encode()).value()));
  ASSERT_TRUE(refreshed.ok());
  auto logout = Send("POST", "/session/logout", refreshed->Access.Encode());
  ASSERT_TRUE(logout.ok()) << logout.error().Message();
  EXPECT_FALSE(service_.SessionLive(refreshed->Access.Encode()));
  EXPECT_TRUE(errors::Is(Send("GET", "/account", refreshed->Access.Encode()).error(), consts::ErrSignInRequired));

  // What went over the wire.
  for (const auto& r : service_.Requests()) {
    SCOPED_TRACE(r.method + " " + r.path);
    EXPECT_EQ(r.Header("Hollvane-Client"), "desktop/1.4.2 (build 236; linux/amd64)");
    // Both sides are true for a request without a body and false for one with a body, so a single
    // comparison covers a missing Content-Type as well as a needless one.
    EXPECT_EQ(r.Header("Content-Type").empty(), r.body.empty());
  }
  auto finish = service_.RequestsTo(kXPrefix + "/register/finish");
  // Exactly one finish request shows that the transport did not send the registration twice.
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_EQ(finish[0].Header("Idempotency-Key"), "reg-key-1");
  // The body must be compact JSON. No value in it contains a space, so a single space would have
  // to come from the formatting.
  EXPECT_EQ(finish[0].body.find(' '), std::string::npos);
  // The member has to be absent, not null, which is why the test searches for its name and not for
  // a value.
  EXPECT_EQ(finish[0].body.find("previous_master_wrap"), std::string::npos);
}

TEST_F(AccountExchangeTest, FailedSignInsSendNoKE3AndLeaveNoSession) {
  ASSERT_TRUE(Register("ann.lee", "correct horse").ok());
  struct Case {
    const char* name;
    std::string handle;
    std::string password;
    std::optional<FakeFault> fault;
  };
  // All four cases must end in the same error, so a caller cannot tell an unknown handle from a
  // wrong password. The wrong password differs in its last letter only, and the two faults use the
  // right password, so there it is the service's answer that fails.
  const Case cases[] = {
      {"wrong password", "ann.lee", "correct horsf", std::nullopt},
      {"unknown handle", "bob.ray", "correct horse", std::nullopt},
      {"altered server MAC", "ann.lee", "correct horse", FakeFault::kTamperKE2},
      {"replayed KE2", "ann.lee", "correct horse", FakeFault::kReplayKE2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is queued before SignIn so that it meets this case's own login start.
    if (c.fault) service_.Inject("POST", kXPrefix + "/login/start", FakeFaultSpec{*c.fault});
    auto grant = SignIn(c.handle, c.password);
    EXPECT_EQ(grant.error(), consts::ErrOpaqueCredentialsInvalid);
  }
  // Checked once after the loop, so it covers the four cases together. The session count can be
  // expected to be zero because registering opens no session.
  EXPECT_TRUE(service_.RequestsTo(kXPrefix + "/login/finish").empty());
  EXPECT_EQ(service_.SessionCount(), 0u);
  // The same handle and password work once the faults are used up, so the failures left neither
  // the client nor the account in a bad state.
  ASSERT_TRUE(SignIn("ann.lee", "correct horse").ok());
}

TEST_F(AccountExchangeTest, ProblemTypesComeBackAsTheirErrors) {
  ASSERT_TRUE(Register("ann.lee", "pw").ok());
  // The new idempotency key makes this a second registration. With the first key, the service
  // could take it for a repeat of the request it has already answered.
  EXPECT_EQ(Register("ann.lee", "pw", "reg-key-2").error(), consts::ErrHandleTaken);

  struct Case {
    const char* path;
    FakeFaultSpec fault;
    Error want;
  };
  // The empty slug reaches AuthFailure's rule for a bare 401. "token-invalid" has its own entry in
  // the slug table, yet it is expected as ErrSignInRequired, so this relies on errors::Is matching
  // through the more specific error.
  const Case cases[] = {
      {"/account", {FakeFault::kStatus, 401, "reauth-required"}, consts::ErrReauthenticationRequired},
      {"/account", {FakeFault::kStatus, 401, "token-invalid"}, consts::ErrSignInRequired},
      {"/account", {FakeFault::kStatus, 401, ""}, consts::ErrSignInRequired},
      {"/account", {FakeFault::kStatus, 409, "keys-changed"}, consts::ErrAccountKeysChanged},
      {"/account", {FakeFault::kStatus, 410, "account-missing"}, consts::ErrAccountMissing},
      {"/account", {FakeFault::kStatus, 409, "account-deleting"}, consts::ErrAccountDeleting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.Slug);
    service_.Inject("GET", kXPrefix + c.path, c.fault);
    // "t" is not a token of any session, but the injected answer comes first. Without a fault the
    // same request ends in a 401.
    EXPECT_TRUE(errors::Is(Send("GET", c.path, "t").error(), c.want));
  }
  // Twice 429: the one retry configured, then the error with the seconds.
  service_.Inject("GET", kXPrefix + "/account", {FakeFault::kStatus, 429, "", "7", 2});
  Error busy = Send("GET", "/account", "t").error();
  // The error is kept in busy because tmr is a pointer obtained from it.
  auto* tmr = errors::As<consts::TooManyRequestsError>(busy);
  ASSERT_NE(tmr, nullptr) << busy.Message();
  EXPECT_EQ(tmr->RetryAfter, 7);
  service_.Inject("GET", "/client-policy", {FakeFault::kStatus, 400, "client-outdated"});
  EXPECT_EQ(backend_->Policy(Context()).error().Message(), "client policy: HTTP 400");  // no min: a plain 400
  // The fault was used up by the call before, so this one gets the real policy, and the earlier
  // failure is not remembered.
  EXPECT_TRUE(backend_->Policy(Context()).ok());
}

TEST_F(AccountExchangeTest, BadAnswersOverRealSockets) {
  ASSERT_TRUE(Register("ann.lee", "pw").ok());
  auto grant = SignIn("ann.lee", "pw");
  ASSERT_TRUE(grant.ok());
  const std::string access = grant->Access.Encode();
  const std::string keys = kXPrefix + "/account/keys";

  // The limit in the message is 4 * 1024 * 1024 = 4194304 bytes. The text names method and path
  // and is not AuthFailure's, so the transport itself gave up on the answer.
  service_.Inject("GET", keys, {FakeFault::kOversize});
  EXPECT_EQ(Send("GET", "/account/keys", access).error().Message(),
            "GET " + keys + ": response over 4194304 bytes");

  service_.Inject("GET", keys, {FakeFault::kRedirect});
  // The redirect is not followed: the 302 itself comes back, and as AuthFailure has no rule for
  // it, the plain status error results.
  EXPECT_EQ(Send("GET", "/account/keys", access).error().Message(), "native auth: HTTP 302");

  service_.Inject("GET", keys, {FakeFault::kStallBeforeHeader});
  auto [ctx, cancel] = Context().WithTimeout(300ms);
  // No header arrives within the 300 ms, so the context's deadline ends the call. The handler is
  // still held at that point, and ReleaseStalls lets it go before the next fault is set.
  EXPECT_TRUE(errors::Is(Send(ctx, "GET", "/account/keys", access).error(), context_errors::ErrDeadlineExceeded));
  service_.ReleaseStalls();

  service_.Inject("GET", keys, {FakeFault::kStallMidBody});
  auto [ctx2, cancel2] = Context().WithTimeout(300ms);
  // The status line has already arrived here, so the test asks only that a body cut short is not
  // taken for a success, without fixing which error it becomes.
  EXPECT_FALSE(Send(ctx2, "GET", "/account/keys", access).ok());
  service_.ReleaseStalls();

  // Answers naming another account or an older key epoch decode as sent: the
  // caller compares them with what it holds.
  const int64_t id = service_.Account("ann.lee")->ID;
  service_.Inject("GET", keys, {FakeFault::kWrongAccount});
  EXPECT_NE(AuthKeysResponse(Send("GET", "/account/keys", access))->AccountID, id);
  service_.Inject("GET", keys, {FakeFault::kOlderKeyEpoch});
  // The account was registered with epoch 1, so 0 is the older one. The decoder accepts it as an
  // ordinary number.
  EXPECT_EQ(AuthKeysResponse(Send("GET", "/account/keys", access))->KeyEpoch, 0u);
  // A third read without a fault gives the right id again, so nothing of the two odd answers was
  // kept.
  EXPECT_EQ(AuthKeysResponse(Send("GET", "/account/keys", access))->AccountID, id);
}

TEST_F(AccountExchangeTest, ARegistrationAnswerLostAfterTheCommitIsReplayedForTheSameKey) {
  service_.Inject("POST", kXPrefix + "/register/finish", {FakeFault::kDropAfterCommit});
  auto lost = Register("ann.lee", "pw", "reg-key-9");
  ASSERT_FALSE(lost.ok());
  // ErrHandleTaken would tell users that somebody else holds the handle they have just registered.
  EXPECT_FALSE(errors::Is(lost.error(), consts::ErrHandleTaken));
  ASSERT_TRUE(service_.Account("ann.lee").has_value());  // the service did commit

  // Resending the same request with the same key gets the first answer.
  auto sent = service_.RequestsTo(kXPrefix + "/register/finish");
  // One request means the transport did not resend the lost POST by itself. Repeating it is left
  // to the caller, who knows the key.
  ASSERT_EQ(sent.size(), 1u);
  // The recorded body is sent again byte for byte. Calling Register again would open a new attempt
  // with a new record, which is a different request.
  auto receipt = AuthReceiptResponse(Send("POST", "/register/finish", "", "reg-key-9", sent[0].body));
  ASSERT_TRUE(receipt.ok()) << receipt.error().Message();
  EXPECT_EQ(receipt->AccountID, service_.Account("ann.lee")->ID);
}

TEST_F(AccountExchangeTest, TheBreakerOpensOnRepeated503sOverRealSockets) {
  // Five answers, one for each turn of the loop below. They are enough to open a breaker with the
  // default configuration, as the sixth call shows.
  service_.Inject("GET", kXPrefix + "/account", {FakeFault::kStatus, 503, "", "", 5});
  for (int i = 0; i < 5; ++i) {
    const Error busy = Send("GET", "/account", "t").error();
    ASSERT_NE(errors::As<consts::ServiceBusyError>(busy), nullptr) << busy.Message();
    // The busy error keeps the plain status error as its cause, so the HTTP status is still
    // readable after the mapping.
    EXPECT_EQ(errors::As<consts::ServiceBusyError>(busy)->Cause.Message(), "native auth: HTTP 503");
  }
  // The count is taken after the five failures and compared after the sixth call. An equal count
  // proves that the open breaker refused the call locally.
  const size_t before = service_.Requests().size();
  EXPECT_TRUE(errors::Is(Send("GET", "/account", "t").error(), consts::ErrServiceDegraded));
  EXPECT_EQ(service_.Requests().size(), before);

  // A caller's cancellation while the breaker is closed counts nothing.
  BackendAdapterOptions opts;
  // The fixture's breaker is open by now, so this part needs an adapter with a breaker of its own
  // that starts closed.
  opts.Breaker = std::make_shared<CircuitBreakerAdapter>(CircuitBreakerConfig{}, std::make_shared<TimeAdapter>());
  auto fresh = NewBackendAdapterWithOptions(service_.Origin(), "x", std::move(opts));
  // Six cancellations are one more than the five failures that opened the first breaker. If they
  // counted, the request after the loop would be refused instead of answered.
  for (int i = 0; i < 6; ++i) {
    service_.Inject("GET", kXPrefix + "/account", {FakeFault::kStallBeforeHeader});
    auto [ctx, cancel] = Context().WithCancel();
    std::thread canceller([&, cancel = cancel, i] {
      // Cancelling waits until the service has the request, so that a call in flight is cancelled
      // and not one that was never sent. With before at 5, the first turn waits for request 6 and
      // the last for request 11.
      service_.Http().WaitForRequests(before + static_cast<size_t>(i) + 1, 5s);
      cancel();
    });
    EXPECT_TRUE(errors::Is(fresh->Send(ctx, AuthRequest("GET", kXPrefix + "/account", "t", "", std::nullopt)).error(),
                           context_errors::ErrCanceled));
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program.
    canceller.join();
    // The request arrives before its handler begins to hold it: a release in
    // between would leave it held, and with it one of the service's
    // threads, so releases go on until it has ended.
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (service_.Http().InFlight() > 0 && std::chrono::steady_clock::now() < give_up) {
      service_.ReleaseStalls();
      std::this_thread::sleep_for(10ms);
    }
  }
  // This goes to the adapter directly and not through the fixture's Send, so the 401 for the
  // unknown token is a successful transport result with a status, not an error.
  auto after = fresh->Send(Context(), AuthRequest("GET", kXPrefix + "/account", "t", "", std::nullopt));
  ASSERT_TRUE(after.ok()) << after.error().Message();
  EXPECT_EQ(after->Status, 401);
}

TEST_F(AccountExchangeTest, AnAccountDeletionProvenByReauthentication) {
  ASSERT_TRUE(Register("ann.lee", "pw").ok());
  const std::string access = SignIn("ann.lee", "pw").value().Access.Encode();
  // Purpose 5 is the deletion, whose payload is nothing but the handle typed again as
  // confirmation.
  models::ActionTarget target = TargetOf(5, *service_.Account("ann.lee"));
  auto part = std::make_shared<models::ActionDeleteTarget>();
  part->ConfirmHandle = "ann.lee";
  target.Delete = part;

  // The wrong password proves nothing, and a commit without a grant is refused.
  EXPECT_EQ(Prove(access, target, "pX", "del-1").error(), consts::ErrOpaqueCredentialsInvalid);
  // The wrong password fails in the client when it checks KE2, so Prove returns before it builds
  // the finish request.
  EXPECT_TRUE(service_.RequestsTo(kXPrefix + "/reauth/finish").empty());
  // The body is well formed and the target is real; only the action id and the grant are made up,
  // so the refusal must come from the missing proof.
  const std::string no_grant = AuthActionCommitBody(Bytes(16, 1), "nothing", target).value();
  EXPECT_EQ(Send("DELETE", "/account", access, "del-1c", no_grant).error(), consts::ErrReauthenticationRequired);

  // A fresh key is used because "del-1" already belongs to the failed attempt's prepare. The
  // commit has a third key, "del-2c", as it is a request of its own.
  auto proof = Prove(access, target, "pw", "del-2");
  ASSERT_TRUE(proof.ok()) << proof.error().Message();
  const std::string commit = AuthActionCommitBody(proof->first, proof->second, target).value();
  auto deleted = Send("DELETE", "/account", access, "del-2c", commit);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  EXPECT_EQ(deleted->Status, 204);
  EXPECT_FALSE(service_.Account("ann.lee").has_value());
  // Deleting the account also ends its sessions, including the one that asked for the deletion.
  EXPECT_FALSE(service_.SessionLive(access));
}

TEST_F(AccountExchangeTest, APasswordChangeRegistersTheNewCredential) {
  ASSERT_TRUE(Register("ann.lee", "old password").ok());
  const std::string access = SignIn("ann.lee", "old password").value().Access.Encode();
  const FakeAccount before = *service_.Account("ann.lee");
  // The prepare body reads just these three values from the account, so the rest can stay at its
  // defaults.
  models::NativeAccount account;
  account.AccountID = before.ID;
  account.AuthRevision = before.AuthRevision;
  account.KeysRevision = before.KeysRevision;

  auto started = opaque_->RegistrationStart("ann.lee", models::TextBytes("new password")).value();
  auto prep = AuthCredentialsPrepareResponse(
      Send("POST", "/credentials/prepare", access, "prep-1",
           AuthCredentialsPrepareBody(1, started.second, account).value()));
  ASSERT_TRUE(prep.ok()) << prep.error().Message();
  EXPECT_EQ(prep->Challenge.Handle, "ann.lee");
  // prep->Record is the service's registration response, stored under that name by
  // AuthCredentialsPrepareResponse. The credential record proper is what Finish returns.
  Bytes record = started.first->Finish(Context(), prep->ProfileID, prep->KSFSalt, prep->Record).value();

  // The revisions are those read before the prepare. The commit replaces the state they describe,
  // and the receipt is then expected one auth revision higher.
  models::ActionTarget target = TargetOf(1, before);
  auto part = std::make_shared<models::ActionPasswordTarget>();
  std::copy(prep->OperationID.begin(), prep->OperationID.end(), part->OperationID.begin());
  part->Metadata = prep->Metadata();
  part->Record = record;
  part->PasswordWrap = testing::KeyCell(1, 1);
  target.Password = part;
  // The old password proves the change; the new one appears only inside the record that is being
  // proven.
  auto proof = Prove(access, target, "old password", "pw-1");
  ASSERT_TRUE(proof.ok()) << proof.error().Message();
  auto receipt = AuthReceiptResponse(Send("POST", "/credentials/commit", access, "pw-1c",
                                          AuthActionCommitBody(proof->first, proof->second, target).value()));
  ASSERT_TRUE(receipt.ok()) << receipt.error().Message();
  EXPECT_EQ(receipt->AuthRevision, before.AuthRevision + 1);

  // Both directions are checked: the old credential must stop working, not merely the new one
  // start.
  EXPECT_EQ(SignIn("ann.lee", "old password").error(), consts::ErrOpaqueCredentialsInvalid);
  EXPECT_TRUE(SignIn("ann.lee", "new password").ok());
}

TEST_F(AccountExchangeTest, AStartOverInstallsANewCredentialAndKeySet) {
  ASSERT_TRUE(Register("ann.lee", "old pw").ok());
  const std::string access = SignIn("ann.lee", "old pw").value().Access.Encode();
  const FakeAccount before = *service_.Account("ann.lee");
  models::NativeAccount account;
  account.AccountID = before.ID;
  account.AuthRevision = before.AuthRevision;
  account.KeysRevision = before.KeysRevision;
  auto started = opaque_->RegistrationStart("ann.lee", models::TextBytes("fresh pw")).value();
  auto prep = AuthCredentialsPrepareResponse(Send("POST", "/credentials/prepare", access, "so-p",
                                                  AuthCredentialsPrepareBody(4, started.second, account).value()));
  ASSERT_TRUE(prep.ok()) << prep.error().Message();

  // The purpose matches the 4 sent in the prepare body, since the prepared operation is used for a
  // start over.
  models::ActionTarget target = TargetOf(4, before);
  auto part = std::make_shared<models::ActionStartOverTarget>();
  std::copy(prep->OperationID.begin(), prep->OperationID.end(), part->OperationID.begin());
  part->AuthKeyID = prep->AuthKeyID;
  part->ConfirmHandle = "ann.lee";
  // The ready-made key set supplies wraps and keys, but its credential is not the prepared one.
  // Credential id, salt and record are therefore replaced; a record kept from the fixture would
  // not open with "fresh pw".
  part->KeySet = testing::ValidKeySet(2);
  part->KeySet.CredentialID = prep->CredentialID;
  part->KeySet.KSFSalt = prep->KSFSalt;
  part->KeySet.Record = started.first->Finish(Context(), prep->ProfileID, prep->KSFSalt, prep->Record).value();
  target.StartOver = part;
  auto proof = Prove(access, target, "old pw", "so-1");
  ASSERT_TRUE(proof.ok()) << proof.error().Message();
  auto receipt = AuthReceiptResponse(Send("POST", "/account/start-over", access, "so-1c",
                                          AuthActionCommitBody(proof->first, proof->second, target).value()));
  ASSERT_TRUE(receipt.ok()) << receipt.error().Message();
  EXPECT_EQ(service_.Account("ann.lee")->KeyEpoch, part->KeySet.KeyEpoch);
  EXPECT_TRUE(SignIn("ann.lee", "fresh pw").ok());
}

TEST_F(AccountExchangeTest, RecoveryKeyReplacementAndKeyRotation) {
  ASSERT_TRUE(Register("ann.lee", "pw").ok());
  const std::string access = SignIn("ann.lee", "pw").value().Access.Encode();
  struct Case {
    uint8_t purpose;
    const char* method;
    const char* path;
  };
  const Case cases[] = {{3, "PUT", "/account/recovery"}, {6, "POST", "/credentials/rotate-keys"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Read again on every turn, because the first case raises the keys revision and a target built
    // from the old snapshot would be out of date for the second.
    const FakeAccount before = *service_.Account("ann.lee");
    models::ActionTarget target = testing::ValidActionTarget(c.purpose);
    target.AccountID = before.ID;
    target.AuthRevision = before.AuthRevision;
    target.KeysRevision = before.KeysRevision;
    target.ExpectedRecoveryGeneration = before.RecoveryGeneration;
    // The purpose makes the keys distinct: "act-3" and "act-3c" for the recovery key, "act-6" and
    // "act-6c" for the rotation.
    const std::string key = std::string("act-") + std::to_string(c.purpose);
    auto proof = Prove(access, target, "pw", key);
    ASSERT_TRUE(proof.ok()) << proof.error().Message();
    auto receipt = AuthReceiptResponse(
        Send(c.method, c.path, access, key + "c", AuthActionCommitBody(proof->first, proof->second, target).value()));
    ASSERT_TRUE(receipt.ok()) << receipt.error().Message();
    EXPECT_EQ(receipt->KeysRevision, before.KeysRevision + 1);
    const FakeAccount after = *service_.Account("ann.lee");
    if (c.purpose == 3) {
      EXPECT_EQ(after.RecoveryWrap, target.Recovery->RecoveryWrap);
      EXPECT_EQ(after.RecoveryGeneration, 2);
    } else {
      EXPECT_EQ(after.KeyEpoch, 2u);
      EXPECT_EQ(after.PasswordWrap, target.RotateKeys->PasswordWrap);
    }
  }
  // A rotation from an epoch the account has left is refused at the commit.
  const FakeAccount now = *service_.Account("ann.lee");
  // The revisions are brought up to date below, so the only stale value is the epoch the
  // ready-made target expects. The rotation above started from that same epoch and moved the
  // account to 2.
  models::ActionTarget stale = testing::ValidActionTarget(6);
  stale.AccountID = now.ID;
  stale.AuthRevision = now.AuthRevision;
  stale.KeysRevision = now.KeysRevision;
  stale.ExpectedRecoveryGeneration = now.RecoveryGeneration;
  auto proof = Prove(access, stale, "pw", "act-stale");
  // Preparing and proving still succeed. The epoch is compared at the commit, so a valid proof
  // alone does not let the rotation through.
  ASSERT_TRUE(proof.ok()) << proof.error().Message();
  EXPECT_EQ(Send("POST", "/credentials/rotate-keys", access, "act-stale-c",
                 AuthActionCommitBody(proof->first, proof->second, stale).value())
                .error(),
            consts::ErrAccountKeysChanged);
}

TEST_F(AccountExchangeTest, TheRecoveryKeyProvesItselfAndReadsTheKeys) {
  Bytes raw(32);
  // Read returns an error that is false on success, so ASSERT_FALSE means that the key was filled.
  ASSERT_FALSE(primitives::SystemRandom()->Read(raw));
  const models::Key recovery(std::span<const uint8_t, 32>(raw.data(), 32));
  auto signer = e2e::NewRecoveryAdapter(models::AuthOrigin{service_.Origin()}).value();
  const auto public_key = signer->PublicKey(recovery);
  // The real public key replaces Register's default filler bytes, because the service has to
  // verify signatures against it.
  ASSERT_TRUE(Register("ann.lee", "pw", "reg-r", Bytes(public_key.begin(), public_key.end())).ok());

  auto challenge = AuthRecoveryChallengeResponse(Send("POST", "/recovery/start", "", "",
                                                      AuthRecoveryStartBody("ann.lee").value()));
  ASSERT_TRUE(challenge.ok()) << challenge.error().Message();
  auto signature = signer->Sign(recovery, *challenge);
  ASSERT_TRUE(signature.ok()) << signature.error().Message();

  // A signature over another challenge is refused.
  auto other = AuthRecoveryChallengeResponse(Send("POST", "/recovery/start", "", "",
                                                  AuthRecoveryStartBody("ann.lee").value()));
  ASSERT_TRUE(other.ok());
  // The attempt id is from the second challenge and the signature from the first, so only the
  // pairing is wrong. The error is the same as for a wrong password.
  EXPECT_EQ(Send("POST", "/recovery/proof", "", "",
                 AuthRecoveryProofBody(other->AttemptID, *signature).value()).error(),
            consts::ErrOpaqueCredentialsInvalid);

  // The first challenge still works although a second was issued after it and a proof was refused
  // in between.
  auto grant = AuthRecoveryProofResponse(Send("POST", "/recovery/proof", "", "",
                                              AuthRecoveryProofBody(challenge->AttemptID, *signature).value()));
  ASSERT_TRUE(grant.ok()) << grant.error().Message();
  // The recovery grant takes the place of a session's access token in the Authorization header,
  // here and in the two credential requests below.
  auto keys = AuthRecoveryKeysResponse(Send("GET", "/recovery/keys", grant->RecoveryGrant));
  ASSERT_TRUE(keys.ok()) << keys.error().Message();
  EXPECT_EQ(keys->AccountID, service_.Account("ann.lee")->ID);
  EXPECT_EQ(keys->Recovery, Keys().Recovery);

  // A new password under the recovery grant, signed with the recovery key.
  auto started = opaque_->RegistrationStart("ann.lee", models::TextBytes("new pw")).value();
  // Purpose 2 is the recovery. The account id and the revisions come from the keys just read with
  // the grant, as there is no session to take them from.
  auto prep = AuthCredentialsPrepareResponse(Send("POST", "/credentials/prepare", grant->RecoveryGrant, "rp-1",
                                                  AuthCredentialsPrepareBody(2, started.second, *keys).value()));
  ASSERT_TRUE(prep.ok()) << prep.error().Message();
  models::RecoveryTarget target;
  target.ProfileID = prep->ProfileID;
  target.CredentialID = prep->CredentialID;
  target.KSFSalt = prep->KSFSalt;
  target.Record = started.first->Finish(Context(), prep->ProfileID, prep->KSFSalt, prep->Record).value();
  // Public key, epoch, recovery wrap and secrets are carried over unchanged. What is new is the
  // credential and the password wrap, so the recovery key goes on working.
  target.PublicKey = keys->PublicKey;
  target.KeyEpoch = keys->KeyEpoch;
  target.PasswordWrap = testing::KeyCell(1, 1);
  target.RecoveryWrap = keys->Recovery;
  target.SecretsWrap = keys->Secrets;
  target.RecoveryPublicKey = Bytes(public_key.begin(), public_key.end());
  target.RecoveryGeneration = keys->RecoveryGeneration;
  models::RecoveryChallenge to_sign = prep->Challenge;
  // The digest must be set after the target is complete and before signing. The signature then
  // covers exactly this target, and a later change to any member would no longer match it.
  to_sign.TargetDigest = signer->TargetDigest(target).value();
  auto commit_signature = signer->Sign(recovery, to_sign);
  ASSERT_TRUE(commit_signature.ok()) << commit_signature.error().Message();
  const std::string commit = AuthRecoveryCommitBody(prep->OperationID, *commit_signature, *keys, target).value();
  auto receipt = AuthReceiptResponse(Send("POST", "/credentials/commit", grant->RecoveryGrant, "rp-1c", commit));
  ASSERT_TRUE(receipt.ok()) << receipt.error().Message();
  EXPECT_EQ(SignIn("ann.lee", "pw").error(), consts::ErrOpaqueCredentialsInvalid);
  EXPECT_TRUE(SignIn("ann.lee", "new pw").ok());
}

}  // namespace
}  // namespace hollvane::adapters
