// The two request paths to the account service and the session renewal,
// against the fake account service over real sockets, with the session in
// the real keyring of the test session.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/session_token.h"
#include "testing/account_session_rig.h"

namespace hollvane::usecases {
namespace {

using namespace std::chrono_literals;
using models::AccountAuthResponseCancelable;
using models::AccountAuthResponseDurable;
using testing::FakeFault;
using testing::FakeFaultSpec;

// The path as the service records it; ReadKeys passes it without the "/auth/v2" part.
constexpr char kKeysPath[] = "/auth/v2/account/keys";
constexpr char kAccountPath[] = "/auth/v2/account";

// Gives the tests one reader for each request path. ReadKeys is handed a session and sends that
// access token, while ReadAccount names no session and depends on the one in the keyring.
class AccountRequestPathsTest : public testing::AccountSessionRig {
 protected:
  Result<adapters::ClientResponse> ReadKeys(const models::AuthSession& session,
                                            models::AccountAuthResponseMode mode = AccountAuthResponseCancelable,
                                            const Context& ctx = Context()) {
    return auth_->Execute(ctx, adapters::AuthRequest("GET", "/account/keys", session.Access, "", std::nullopt), mode);
  }
  Result<AccountResponse> ReadAccount() {
    return bearer_->Execute(Context(), adapters::ClientRequest{"GET", kAccountPath, {}, std::nullopt});
  }
  // Reads through a newly made repository, so the tests see what the keyring holds and not what an
  // object in use remembers.
  std::optional<models::AuthSession> Stored() { return NewKeyringRepository()->Session(); }
};

// Each case queues faults for one path, reads once, and compares how many requests arrived and how
// long the pauses between them were.
TEST_F(AccountRequestPathsTest, TheAuthenticationPathRetriesBusyAndConflictAnswersOnly) {
  const models::AuthSession session = SignedIn();
  struct Case {
    const char* name;
    std::vector<FakeFaultSpec> faults;
    size_t sends;
    std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> waits;  // [low, high]
    Error error;  // none: the 200 came through
  };
  // The first backoff lies between 400 and 500 ms and the second is twice that. A Retry-After of 3
  // seconds exceeds the first backoff and is taken exactly. In the 409 case the last field of the
  // first fault repeats it twice, so the third answer is the one with "operation-conflict", and
  // its error is what the caller gets.
  const Case cases[] = {
      {"503 then 200", {{FakeFault::kStatus, 503}}, 2, {{400ms, 500ms}}, Error()},
      {"Retry-After longer than the backoff", {{FakeFault::kStatus, 503, "", "3"}}, 2, {{3000ms, 3000ms}}, Error()},
      {"409 three times",
       {{FakeFault::kStatus, 409, "", "", 2}, {FakeFault::kStatus, 409, "operation-conflict"}},
       3,
       {{400ms, 500ms}, {800ms, 1000ms}},
       consts::ErrOperationRequestChanged},
      {"429 is not retried", {{FakeFault::kStatus, 429, "", "5"}}, 1, {}, Error()},
      {"401 is not retried", {{FakeFault::kStatus, 401}}, 1, {}, consts::ErrSignInRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service and the wait recorder keep counting across cases, so each case measures from its
    // own start.
    const size_t before = service_.RequestsTo(kKeysPath).size();
    const size_t waits_before = waits_.Taken().size();
    for (const FakeFaultSpec& f : c.faults) service_.Inject("GET", kKeysPath, f);
    Result<adapters::ClientResponse> got = ReadKeys(session);
    EXPECT_EQ(service_.RequestsTo(kKeysPath).size() - before, c.sends);
    const auto all = waits_.Taken();
    ASSERT_EQ(all.size() - waits_before, c.waits.size());
    for (size_t i = 0; i < c.waits.size(); ++i) {
      EXPECT_GE(all[waits_before + i], c.waits[i].first);
      EXPECT_LE(all[waits_before + i], c.waits[i].second);
    }
    // Has to be asked first: the 429 case leaves its error empty, since the expected error carries
    // a number, and would otherwise be taken for a success.
    if (c.faults.front().Status == 429) {
      ASSERT_FALSE(got.ok());
      const auto* many = errors::As<consts::TooManyRequestsError>(got.error());
      ASSERT_NE(many, nullptr);
      EXPECT_EQ(many->RetryAfter, 5);
    } else if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error) << got.error().Message();
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->Status, 200);
    }
  }
  const auto last = service_.RequestsTo(kKeysPath).back();
  EXPECT_EQ(last.Header("Authorization"), "Bearer " + session.Access);
}

// A pause is waited out when it fits the request; otherwise the caller gets a busy error at once,
// with the number of seconds the service asked for.
TEST_F(AccountRequestPathsTest, ABusyServiceIsToldAtOnceWhenItsPauseDoesNotFitTheRequest) {
  const models::AuthSession session = SignedIn();
  struct Case {
    const char* name;
    std::vector<FakeFaultSpec> faults;
    std::optional<std::chrono::seconds> timeout;  // the request's deadline, from now
    size_t sends;
    std::vector<std::chrono::seconds> waits;
    int64_t busy_for;  // -1: the 200 came through
    Error also;        // the answer's own error, kept beneath
  };
  // Pauses of 3600 and 600 seconds are refused even without a deadline, so there is a limit of its
  // own besides the deadline. 30 seconds fail against a deadline of 10, while 20 seconds fit into
  // 600 and lead to a second send. Three 503 answers without a Retry-After use up all three sends
  // and report 0.
  const Case cases[] = {
      {"an hour asked, no deadline", {{FakeFault::kStatus, 503, "", "3600"}}, std::nullopt, 1, {}, 3600, Error()},
      {"a pause past the deadline", {{FakeFault::kStatus, 503, "", "30"}}, 10s, 1, {}, 30, Error()},
      {"a conflict asking too long keeps its own error",
       {{FakeFault::kStatus, 409, "operation-conflict", "600"}}, std::nullopt, 1, {}, 600,
       consts::ErrOperationRequestChanged},
      {"a pause that fits both", {{FakeFault::kStatus, 503, "", "20"}}, 600s, 2, {20s}, -1, Error()},
      {"busy every time", {{FakeFault::kStatus, 503, "", "", 3}}, std::nullopt, 3, {}, 0, Error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = service_.RequestsTo(kKeysPath).size();
    const size_t waits_before = waits_.Taken().size();
    for (const FakeFaultSpec& f : c.faults) service_.Inject("GET", kKeysPath, f);
    Context ctx;
    Context::CancelFunc cancel;
    // Without a timeout the cancel function stays empty, which is why it is tested before the call
    // below.
    if (c.timeout) std::tie(ctx, cancel) = Context().WithTimeout(*c.timeout);
    Result<adapters::ClientResponse> got = ReadKeys(session, AccountAuthResponseCancelable, ctx);
    if (cancel) cancel();
    EXPECT_EQ(service_.RequestsTo(kKeysPath).size() - before, c.sends);
    const auto all = waits_.Taken();
    // The case that is busy every time pauses for backoffs the table does not list, so its waits
    // are left out of the comparison.
    if (c.busy_for != 0) {
      ASSERT_EQ(all.size() - waits_before, c.waits.size());
      for (size_t i = 0; i < c.waits.size(); ++i) EXPECT_EQ(all[waits_before + i], c.waits[i]);
    }
    if (c.busy_for < 0) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.ok());
    const auto* busy = errors::As<consts::ServiceBusyError>(got.error());
    ASSERT_NE(busy, nullptr) << got.error().Message();
    EXPECT_EQ(busy->RetryAfter, c.busy_for);
    // The busy error wraps the conflict, so a caller can still find out that the operation itself
    // was refused.
    if (c.also) {
      EXPECT_TRUE(errors::Is(got.error(), c.also)) << got.error().Message();
    }
  }
}

TEST_F(AccountRequestPathsTest, SendErrorsAndBadModesAreNeverRetried) {
  const models::AuthSession session = SignedIn();
  // 2 is neither of the two modes. The count at the end of the test shows that it was refused
  // before sending.
  EXPECT_TRUE(errors::Is(ReadKeys(session, static_cast<models::AccountAuthResponseMode>(2)).error(),
                         consts::ErrRequestInvalid));
  // A stored client block refuses before anything is sent.
  ASSERT_FALSE(state_->Set(Context(), kClientBlockKey,
                           EncodeClientBlock({models::AppVersion{{2, 0, 0}}, 4, models::AppVersion{{1, 0, 0}}})));
  EXPECT_TRUE(errors::Is(ReadKeys(session).error(), consts::ErrNetworkBlockedByVersion));
  // The block has to go first, or the redirect below would never be requested.
  ASSERT_FALSE(state_->Set(Context(), kClientBlockKey, ""));
  // A redirect is a transport failure of the client, not an answer.
  service_.Inject("GET", kKeysPath, {FakeFault::kRedirect});
  EXPECT_FALSE(ReadKeys(session).ok());
  // The one request is the redirected read: the bad mode and the block sent nothing, and the
  // redirect was not tried again.
  EXPECT_EQ(service_.RequestsTo(kKeysPath).size(), 1u);
  EXPECT_TRUE(waits_.Taken().empty());
}

// Both modes meet the same cancellation while the answer is held back. The durable one still
// returns the 200, the cancelable one returns the cancellation.
TEST_F(AccountRequestPathsTest, ADurableAnswerArrivingAfterTheCallerLeftIsStillUsed) {
  const models::AuthSession session = SignedIn();
  for (auto mode : {AccountAuthResponseDurable, AccountAuthResponseCancelable}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // Counts requests to every path, because the total given to RunHeld includes those of the
    // earlier round.
    const size_t before = service_.Requests().size();
    service_.Inject("GET", kKeysPath, {FakeFault::kStallBeforeHeader});
    auto [ctx, cancel] = Context().WithCancel();
    // Starts as an error, so a reader that never ran cannot pass for a success.
    Result<adapters::ClientResponse> got = errors::New("not run");
    RunHeld(before + 1, {[&, ctx = ctx] { got = ReadKeys(session, mode, ctx); }}, [cancel = cancel] {
      cancel();
      std::this_thread::sleep_for(50ms);  // the cancellation reaches the exchange first
    });
    if (mode == AccountAuthResponseDurable) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->Status, 200);
    } else {
      EXPECT_TRUE(errors::Is(got.error(), context_errors::ErrCanceled)) << got.error().Message();
    }
  }
}

TEST_F(AccountRequestPathsTest, TheDefaultWaitEndsWithTheContext) {
  // A negative pause ends without an error, just as a short one that runs out.
  EXPECT_FALSE(AccountAuthSleep(Context(), -1s));
  EXPECT_FALSE(AccountAuthSleep(Context(), 1ms));
  auto [ctx, cancel] = Context().WithCancel();
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  // The wait asks for an hour and the cancellation comes after about 20 ms, so a wait that ignored
  // its context would hang the test. The check does not return on failure, because the thread
  // below must still be joined before it is destroyed.
  EXPECT_TRUE(errors::Is(AccountAuthSleep(ctx, 1h), context_errors::ErrCanceled));
  canceller.join();
}

TEST_F(AccountRequestPathsTest, ARenewalCarriesOneIdempotencyKeyPerRefreshToken) {
  const models::AuthSession session = SignedIn();
  // The 503 makes the first renewal send twice, so the three recorded requests are two for the
  // first refresh token and one for the second.
  service_.Inject("POST", "/auth/v2/session/refresh", {FakeFault::kStatus, 503});
  Result<models::AuthSession> renewed = refresh_->Execute(Context(), session);
  ASSERT_TRUE(renewed.ok()) << renewed.error().Message();
  Result<models::AuthSession> again = refresh_->Execute(Context(), *renewed);
  ASSERT_TRUE(again.ok()) << again.error().Message();

  const auto sent = service_.RequestsTo("/auth/v2/session/refresh");
  ASSERT_EQ(sent.size(), 3u);
  const std::string first_key = sent[0].Header("Idempotency-Key");
  EXPECT_EQ(first_key, RefreshIdempotencyKey(*models::NewSessionToken(session.Refresh)));
  // The prefix checked below takes 11 of the 54 characters, which leaves 43 for the part that
  // differs between tokens.
  EXPECT_EQ(first_key.size(), 54u);
  EXPECT_EQ(first_key.rfind("refresh-v1-", 0), 0u);
  EXPECT_EQ(sent[1].Header("Idempotency-Key"), first_key) << "the retry after the 503";
  EXPECT_NE(sent[2].Header("Idempotency-Key"), first_key) << "a new refresh token";
  // A renewal is sent without the access token it is about to replace.
  EXPECT_TRUE(sent[0].Header("Authorization").empty());
  // The test never stores a session after signing in, so the renewal itself must have written this
  // one.
  EXPECT_EQ(Stored(), *again) << "swapped into the keyring itself";
  EXPECT_EQ(again->AccountID, session.AccountID);
}

// An answer that fails a check must neither replace the stored session nor remove it, so both
// halves end by comparing the keyring with the session from before.
TEST_F(AccountRequestPathsTest, RenewalAnswersThatDoNotFitChangeNothing) {
  const models::AuthSession session = SignedIn();
  // The credential changed on another device: the service now answers with
  // another authentication revision.
  testing::FakeAccount account = *service_.Account("ann.lee");
  ++account.AuthRevision;
  service_.UpdateAccount(account);
  EXPECT_EQ(refresh_->Execute(Context(), session).error(), consts::ErrSessionInvalid);
  EXPECT_EQ(Stored(), session);
  // Puts the revision back, so the second half can fail for the expiry alone.
  --account.AuthRevision;
  service_.UpdateAccount(account);

  // An access token that has already expired by this machine's clock.
  const models::AuthSession next = service_.IssueSession("ann.lee");
  keyring_->SetSession(next);
  // Moves the clock forward to the very second in which the stored access token expires.
  clock_->Advance(std::chrono::seconds(next.AccessExpiresAt - UnixSeconds(clock_->Now())));
  EXPECT_EQ(refresh_->Execute(Context(), next).error(), consts::ErrSessionInvalid);
  EXPECT_EQ(Stored(), next);
}

// Unlike an answer that does not fit, a refusal of the refresh token itself removes the stored
// session.
TEST_F(AccountRequestPathsTest, ARefusedRefreshTokenDropsOnlyItsOwnSession) {
  const models::AuthSession session = SignedIn();
  service_.Inject("POST", "/auth/v2/session/refresh", {FakeFault::kStatus, 401, "token-invalid"});
  Result<models::AuthSession> refused = refresh_->Execute(Context(), session);
  EXPECT_EQ(refused.error(), consts::ErrTokenInvalid);
  // The specific error also matches the general one, so a caller that asks just whether a new
  // sign-in is needed gets its answer.
  EXPECT_TRUE(errors::Is(refused.error(), consts::ErrSignInRequired));
  EXPECT_FALSE(Stored().has_value());
  EXPECT_FALSE(keyring_->Session().has_value());
}

TEST_F(AccountRequestPathsTest, ARenewalThatWasAlreadyDoneAsksTheServiceNothing) {
  const models::AuthSession old_session = SignedIn();
  Result<models::AuthSession> renewed = refresh_->Execute(Context(), old_session);
  ASSERT_TRUE(renewed.ok()) << renewed.error().Message();
  const size_t renewals = Renewals();
  // The old session was already replaced, so the renewal finds its successor in the keyring and
  // returns that without a request.
  Result<models::AuthSession> late = refresh_->Execute(Context(), old_session);
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(*late, *renewed);
  // Given the bare old refresh token, the call reports a changed account where Execute returned
  // the successor.
  EXPECT_EQ(refresh_->Refresh(Context(), old_session.Refresh).error(), consts::ErrAccountChangedDuringKeyChange);
  EXPECT_EQ(Renewals(), renewals);

  // A closed gate ends the renewal before the keyring is touched.
  gate_->Close();
  // The stored session is current here, so the closed gate is what stops the renewal.
  EXPECT_TRUE(errors::Is(refresh_->Execute(Context(), *renewed).error(), context_errors::ErrCanceled));
  EXPECT_EQ(Stored(), *renewed);
}

TEST_F(AccountRequestPathsTest, TheBearerPathRenewsOnceOnA401AndSendsAgain) {
  const models::AuthSession session = SignedIn();
  // Expires the token at the service while the stored session stays as it was, so the client
  // learns of it from the 401.
  service_.ExpireAccess(session.Access);
  Result<AccountResponse> got = ReadAccount();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->Status, 200);
  const std::optional<models::AuthSession> stored = Stored();
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->Access, session.Access);
  EXPECT_TRUE(got->Session.Matches(*stored)) << "the answer belongs to the renewed session";
  const auto sent = service_.RequestsTo(kAccountPath);
  // One send with the old token and one with the renewed one; the header checks below fix that
  // order.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer " + session.Access);
  EXPECT_EQ(sent[1].Header("Authorization"), "Bearer " + stored->Access);
  EXPECT_EQ(Renewals(), 1u);

  // Statuses other than 401 are answers, not errors.
  service_.Inject("GET", kAccountPath, {FakeFault::kStatus, 500});
  got = ReadAccount();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Status, 500);
  // Still the count from the first half: the 500 went to the caller without a renewal.
  EXPECT_EQ(Renewals(), 1u);
}

// Four readers are refused with the same expired token. One renewal has to serve them all, and
// each must end with an answer that belongs to the renewed session.
TEST_F(AccountRequestPathsTest, RequestsRefusedAtTheSameMomentRenewTheSessionOnce) {
  const models::AuthSession session = SignedIn();
  service_.ExpireAccess(session.Access);
  constexpr int kRequests = 4;
  // Every request is held until all have arrived with the expired token.
  service_.Inject("GET", kAccountPath, {FakeFault::kStallBeforeHeader, 0, "", "", kRequests});
  std::vector<Result<AccountResponse>> got(kRequests, errors::New("not run"));
  std::vector<std::function<void()>> readers;
  // Takes i by value, so each reader writes to its own slot and the threads share no result.
  for (int i = 0; i < kRequests; ++i) readers.push_back([&, i] { got[i] = ReadAccount(); });
  RunHeld(kRequests, readers);

  EXPECT_EQ(Renewals(), 1u);
  const std::optional<models::AuthSession> stored = Stored();
  ASSERT_TRUE(stored.has_value());
  for (const auto& r : got) {
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->Status, 200);
    EXPECT_TRUE(r->Session.Matches(*stored));
  }
  // Eight requests: each of the four readers sends once with the expired token and once with the
  // renewed one.
  EXPECT_EQ(service_.RequestsTo(kAccountPath).size(), 2u * kRequests);
}

TEST_F(AccountRequestPathsTest, ASecondRefusalDropsTheRenewedSession) {
  SignedIn();
  // The fault counts for two answers, the first send and the one that follows the renewal.
  service_.Inject("GET", kAccountPath, {FakeFault::kStatus, 401, "", "", 2});
  EXPECT_EQ(ReadAccount().error(), consts::ErrSignInRequired);
  EXPECT_EQ(Renewals(), 1u);
  EXPECT_FALSE(Stored().has_value());
  EXPECT_EQ(ReadAccount().error(), consts::ErrSignInRequired) << "nothing left to send with";
  // Still two, so the read just above failed without reaching the service.
  EXPECT_EQ(service_.RequestsTo(kAccountPath).size(), 2u);
}

// A 401 with this code means the sessions are being revoked, so the path neither renews nor drops
// the stored session and hands on the pause of 7 seconds.
TEST_F(AccountRequestPathsTest, RevokingSessionsStopsTheBearerPathWithoutARenewal) {
  const models::AuthSession session = SignedIn();
  service_.Inject("GET", kAccountPath, {FakeFault::kStatus, 401, "sessions-revoking", "7"});
  Result<AccountResponse> got = ReadAccount();
  const auto* revoking = errors::As<consts::SessionsRevokingError>(got.error());
  ASSERT_NE(revoking, nullptr);
  EXPECT_EQ(revoking->RetryAfter, 7);
  EXPECT_EQ(Renewals(), 0u);
  EXPECT_EQ(Stored(), session);

  // Before the stored threshold nothing is sent at all.
  const int64_t now = UnixSeconds(clock_->Now());
  struct Case {
    std::string stored;
    int64_t retry_after;  // 0: passes
  };
  // The pause is the stored second minus now, plus one: now + 30 gives 31 and now itself gives 1,
  // while now - 1 lies in the past and passes. Text that is not a number holds nothing back.
  const Case cases[] = {{std::to_string(now + 30), 31}, {std::to_string(now), 1}, {std::to_string(now - 1), 0},
                        {"soon", 0}, {"12x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_FALSE(state_->Set(Context(), kAccountTokensValidAfterKey, c.stored));
    const size_t before = service_.RequestsTo(kAccountPath).size();
    got = ReadAccount();
    if (c.retry_after == 0) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
      continue;
    }
    revoking = errors::As<consts::SessionsRevokingError>(got.error());
    ASSERT_NE(revoking, nullptr);
    EXPECT_EQ(revoking->RetryAfter, c.retry_after);
    // An unchanged count shows that the error came from the stored threshold and not from an
    // answer.
    EXPECT_EQ(service_.RequestsTo(kAccountPath).size(), before);
  }
}

// The keyring changes to another account while a request of the first is held. The refusal that
// follows must not be answered with a renewal or a second send under the new account.
TEST_F(AccountRequestPathsTest, ASessionOfAnotherAccountStoredMeanwhileIsNotUsed) {
  EXPECT_EQ(ReadAccount().error(), consts::ErrSignInRequired) << "no session at all";
  const models::AuthSession ann = SignedIn("ann.lee");
  testing::FakeAccount bob;
  bob.Handle = "bob.roe";
  bob.KeyEpoch = 1;
  service_.AddAccount(bob);
  const models::AuthSession bobs = service_.IssueSession("bob.roe");
  // Makes the held request end in a 401, the point at which the path has to look at the stored
  // session again.
  service_.ExpireAccess(ann.Access);
  service_.Inject("GET", kAccountPath, {FakeFault::kStallBeforeHeader});
  Result<AccountResponse> got = errors::New("not run");
  // Another sign-in while the request is on its way.
  RunHeld(service_.Requests().size() + 1, {[&] { got = ReadAccount(); }}, [&] { keyring_->SetSession(bobs); });
  EXPECT_EQ(got.error(), consts::ErrAccountChangedDuringKeyChange);
  EXPECT_EQ(Renewals(), 0u);
  // The newcomer's session is left as it was; the failed request belonged to the other account.
  EXPECT_EQ(Stored(), bobs);
}

}  // namespace
}  // namespace hollvane::usecases
