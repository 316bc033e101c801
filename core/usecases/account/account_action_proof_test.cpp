// The action proof and the credential preparation against the fake account
// service over real sockets: real OPAQUE exchanges (with a cheap key
// stretching), the real key snapshot read over a migrated library database
// and the test session's keyring. Answers the fake would never send are made
// by rewriting its real answers on their way back.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/account/auth_messages.h"
#include "core/data/adapters/e2e/action_codec_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/record_json.h"
#include "core/lib/time.h"
#include "core/usecases/account/account_action_prove_use_case.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_credential_prepare_use_case.h"
#include "testing/account_fixtures.h"
#include "testing/account_registration.h"
#include "testing/account_session_rig.h"
#include "testing/fake_account_internal.h"

namespace hollvane::usecases {
namespace {

using nlohmann::json;
using testing::fake_account::kFakeNow;

constexpr char kProofPassword[] = "correct horse battery staple";
constexpr char kProofNewPassword[] = "a new and longer passphrase";
// The commits of the deletion and of the password change reuse the key their proof was prepared
// with, because the binding carries a hash of it.
constexpr char kProofRequestKey[] = "proof-request-key-0001";

// The authentication path with a hook per path that rewrites a successful
// answer's JSON body before the use case reads it.
class ProofAnswerRewrite final : public IAccountAuthRequestSendUseCase {
 public:
  explicit ProofAnswerRewrite(std::shared_ptr<IAccountAuthRequestSendUseCase> inner) : inner_(std::move(inner)) {}
  // Replaces any earlier hook of the path, and a null function switches rewriting off for it. The
  // path is the one in the client request, such as "/actions/prepare", without the "/auth/v2" that
  // the service's own request log shows.
  void On(const std::string& path, std::function<void(json&)> rewrite) {
    std::lock_guard<std::mutex> lock(mu_);
    rewrites_[path] = std::move(rewrite);
  }
  // The inner path always runs first, so the service sees the unchanged request and has acted on
  // it before its answer is altered. A failed answer passes through untouched, and so does one for
  // a path without a hook.
  Result<adapters::ClientResponse> Execute(const Context& ctx, const adapters::ClientRequest& request,
                                           models::AccountAuthResponseMode mode) override {
    Result<adapters::ClientResponse> answer = inner_->Execute(ctx, request, mode);
    // The hook is copied under the lock and called after it is released, so a hook may itself call
    // On without a deadlock.
    std::function<void(json&)> rewrite;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = rewrites_.find(request.Path);
      if (it != rewrites_.end()) rewrite = it->second;
    }
    if (!answer.ok() || !rewrite) return answer;
    // json::parse throws on a body that is not JSON, so hooks belong only on paths whose
    // successful answers are JSON. Just the body is replaced; the rest of the answer stays as the
    // service sent it.
    json body = json::parse(answer->Body);
    rewrite(body);
    answer->Body = body.dump();
    return answer;
  }

 private:
  const std::shared_ptr<IAccountAuthRequestSendUseCase> inner_;
  std::mutex mu_;
  std::map<std::string, std::function<void(json&)>> rewrites_;  // guarded by mu_
};

// The real OPAQUE client, counting the exchanges it starts and those cleared.
class ClearCountingOpaque final : public adapters::opaque::IOpaqueClientAdapter {
 public:
  explicit ClearCountingOpaque(std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> inner)
      : inner_(std::move(inner)) {}
  Result<adapters::opaque::Started<adapters::opaque::IRegistration>> RegistrationStart(
      std::string_view handle, std::span<const uint8_t> password) override {
    return Count<adapters::opaque::IRegistration, CountedRegistration>(inner_->RegistrationStart(handle, password));
  }
  Result<adapters::opaque::Started<adapters::opaque::ILogin>> LoginStart(std::string_view handle,
                                                                         std::span<const uint8_t> password) override {
    // Logins are passed on uncounted and therefore play no part in the comparison of started and
    // cleared exchanges.
    return inner_->LoginStart(handle, password);
  }
  Result<adapters::opaque::Started<adapters::opaque::IReauthentication>> ReauthStart(
      const models::ActionBinding& binding, std::span<const uint8_t> password) override {
    return Count<adapters::opaque::IReauthentication, CountedReauth>(inner_->ReauthStart(binding, password));
  }
  int started() const { return started_; }
  int cleared() const { return cleared_; }

 private:
  struct CountedRegistration final : adapters::opaque::IRegistration {
    std::unique_ptr<adapters::opaque::IRegistration> inner;
    // Points at the counter inside the adapter that made this exchange, so the adapter must
    // outlive the exchanges it hands out.
    std::atomic<int>* cleared;
    Result<models::Bytes> Finish(const Context& ctx, uint16_t profile, std::span<const uint8_t> salt,
                                 std::span<const uint8_t> response) override {
      return inner->Finish(ctx, profile, salt, response);
    }
    void Clear() override {
      // Counts calls to Clear, not exchanges: clearing the same one twice adds two. Equal totals
      // therefore expect a single Clear for each exchange.
      ++*cleared;
      inner->Clear();
    }
  };
  struct CountedReauth final : adapters::opaque::IReauthentication {
    std::unique_ptr<adapters::opaque::IReauthentication> inner;
    std::atomic<int>* cleared;
    Result<models::Bytes> Finish(const Context& ctx, std::span<const uint8_t> ke2) override {
      return inner->Finish(ctx, ke2);
    }
    void Clear() override {
      ++*cleared;
      inner->Clear();
    }
  };
  // Wraps the exchange of a successful start in its counting twin and passes the first message on
  // unchanged. The twin takes over ownership of the real exchange.
  template <class Exchange, class Counted>
  Result<adapters::opaque::Started<Exchange>> Count(Result<adapters::opaque::Started<Exchange>> started) {
    // A refused start, for example for a badly formed password, has no exchange to clear, so it
    // must not raise the started count.
    if (!started.ok()) return started;
    ++started_;
    auto counted = std::make_unique<Counted>();
    counted->inner = std::move(started->first);
    counted->cleared = &cleared_;
    return adapters::opaque::Started<Exchange>{std::move(counted), std::move(started->second)};
  }

  const std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> inner_;
  std::atomic<int> started_{0};
  std::atomic<int> cleared_{0};
};

// Signs up ann.lee and takes one account snapshot that the request builders share. The proof and
// the preparation send through rewrite_, while the sign-up, the snapshot and the commits use auth_
// directly, so a hook cannot disturb them. Tests change single fields of the requests the builders
// return.
class AccountActionProofTest : public testing::AccountSessionRig {
 protected:
  void SetUp() override {
    AccountSessionRig::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so without this
    // check the code below would go on with a rig that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    adapters::opaque::OpaqueStretchOptions stretch;
    stretch.Params = {64, 1, 1};
    // The sign-up and both use cases end up at this one adapter, so a password is stretched the
    // same way when it is registered and when it is used again.
    real_opaque_ =
        adapters::opaque::NewOpaqueClientAdapter(service_.Origin(), adapters::NewAsyncAdapter(), stretch).value();
    // The sign-up below uses real_opaque_ instead of this wrapper, so its registration is not
    // counted and each test begins with both counts at zero.
    opaque_ = std::make_shared<ClearCountingOpaque>(real_opaque_);
    recovery_ = adapters::e2e::NewRecoveryAdapter(models::AuthOrigin{service_.Origin()}).value();
    rewrite_ = std::make_shared<ProofAnswerRewrite>(auth_);
    prove_ = std::make_shared<AccountActionProveUseCase>(
        rewrite_, opaque_, std::make_shared<adapters::e2e::ActionCodecAdapter>(), service_.Origin());
    prepare_ = std::make_shared<AccountCredentialPrepareUseCase>(rewrite_, opaque_, recovery_, clock_,
                                                                 service_.Origin());
    snapshot_ = std::make_shared<AccountAuthSnapshotReadUseCase>(auth_, keyring_, client_, refresh_, clock_);
    recovery_key_ = models::Key(std::span<const uint8_t, 32>(testing::fake_account::FakeRandom(32).data(), 32));
    const auto pub = recovery_->PublicKey(recovery_key_);
    // The order matters from here: the account must exist before a session can be issued for it,
    // and the snapshot is read with that session. The account gets the public half of
    // recovery_key_, which lets the recovery test sign with the key itself.
    testing::SignUpWithOpaque(*auth_, *real_opaque_, service_, "ann.lee", kProofPassword,
                              testing::ProtectedKeySet(0, 1, 1), models::Bytes(pub.begin(), pub.end()));
    keyring_->SetSession(service_.IssueSession("ann.lee"));
    // Read once and not refreshed, so after a commit snap_ still describes the account as it was
    // before. The password test relies on that when it expects the old revision plus one.
    snap_ = snapshot_->Execute(Context(), {}).value();
  }

  models::AccountActionProofRequest ProofRequest(models::ActionTarget target,
                                                 const std::string& password = kProofPassword) {
    models::AccountActionProofRequest r;
    r.Snapshot = snap_;
    r.Handle = "ann.lee";
    r.Password = password;
    r.RequestKey = kProofRequestKey;
    r.Target = std::move(target);
    return r;
  }
  // The part has to go with the purpose: a deletion target whose Delete is empty is refused, as
  // the refusal test below checks.
  models::ActionTarget DeleteTarget() {
    models::ActionTarget t = snap_.Account.ActionTarget(models::ActionDelete);
    t.Delete = std::make_shared<models::ActionDeleteTarget>(models::ActionDeleteTarget{"ann.lee"});
    return t;
  }
  // The token depends on the purpose: a password change is prepared with the session's access
  // token, a recovery with the recovery grant. The password is the new one; the current password
  // is not part of this request.
  models::AccountCredentialPrepareRequest PrepareRequest(models::CredentialChangePurpose purpose,
                                                         const std::string& token) {
    models::AccountCredentialPrepareRequest r;
    r.Account = snap_.Account;
    r.Purpose = purpose;
    r.Token = token;
    r.RequestKey = kProofRequestKey;
    r.Handle = "ann.lee";
    r.Password = kProofNewPassword;
    return r;
  }
  // The password change of `preparation` as an action target.
  models::ActionTarget PasswordTarget(const models::AccountCredentialPreparation& preparation) {
    models::ActionTarget t = snap_.Account.ActionTarget(models::ActionPasswordChange);
    auto part = std::make_shared<models::ActionPasswordTarget>();
    // std::copy does not resize its destination, so the prepared operation id must fit the room
    // the part already has.
    std::copy(preparation.OperationID.begin(), preparation.OperationID.end(), part->OperationID.begin());
    part->Metadata = preparation.Metadata();
    part->Record = preparation.Record;
    part->PasswordWrap = testing::KeyCell(1, 1, 0x5A);
    t.Password = part;
    return t;
  }
  // Sends the proven action to the service and parses the receipt; an error from the send comes
  // out through the same result. The target must be the one that was proven, since the binding
  // holds a digest of it, and the proof must have been made with kProofRequestKey.
  Result<models::CredentialChangeResult> Commit(const std::string& method, const std::string& path,
                                                const models::AccountActionProof& proof,
                                                const models::ActionTarget& target) {
    const std::string body = adapters::AuthActionCommitBody(proof.ActionID, proof.Grant, target).value();
    return adapters::AuthReceiptResponse(
        auth_->Execute(Context(), adapters::AuthRequest(method, path, snap_.Session.Access, kProofRequestKey, body),
                       models::AccountAuthResponseCancelable));
  }
  // Meaningful only after the use cases have returned: during a run an exchange is started but not
  // yet cleared. It covers all the calls made so far in the test, failed ones included.
  void ExpectEveryExchangeCleared() {
    EXPECT_EQ(opaque_->cleared(), opaque_->started());
  }

  std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> real_opaque_;
  std::shared_ptr<ClearCountingOpaque> opaque_;
  std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery_;
  std::shared_ptr<ProofAnswerRewrite> rewrite_;
  std::shared_ptr<AccountActionProveUseCase> prove_;
  std::shared_ptr<AccountCredentialPrepareUseCase> prepare_;
  std::shared_ptr<AccountAuthSnapshotReadUseCase> snapshot_;
  models::Key recovery_key_;
  models::AccountAuthSnapshot snap_;
};

// --- Action proof -------------------------------------------------------------

TEST_F(AccountActionProofTest, AProvenDeletionIsAcceptedByTheService) {
  const models::ActionTarget target = DeleteTarget();
  Result<models::AccountActionProof> proof = prove_->Execute(Context(), ProofRequest(target));
  ASSERT_TRUE(proof.ok()) << proof.error().Message();
  EXPECT_EQ(proof->ActionID.size(), 16u);
  EXPECT_EQ(proof->Grant.size(), 43u);
  EXPECT_TRUE(models::NewSessionToken(proof->Grant).ok());
  // The caller's key travels with the prepare request, while the reauthentication steps are sent
  // with an empty one. The at(0) throws if the service recorded no such request, which fails the
  // test too.
  EXPECT_EQ(service_.RequestsTo("/auth/v2/actions/prepare").at(0).Header("Idempotency-Key"), kProofRequestKey);
  EXPECT_EQ(service_.RequestsTo("/auth/v2/reauth/start").at(0).Header("Idempotency-Key"), "");
  ExpectEveryExchangeCleared();

  // The use case stops at the proof. The deletion is a request of its own, built from the action
  // id, the grant and the same target.
  const std::string body = adapters::AuthActionCommitBody(proof->ActionID, proof->Grant, target).value();
  Result<adapters::ClientResponse> deleted = auth_->Execute(
      Context(), adapters::AuthRequest("DELETE", "/account", snap_.Session.Access, kProofRequestKey, body),
      models::AccountAuthResponseCancelable);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  // Looks at the service's state as well as its answer: the account must really be gone.
  EXPECT_FALSE(service_.Account("ann.lee").has_value());
}

TEST_F(AccountActionProofTest, RefusalsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void(models::AccountActionProofRequest&)> change;
    Error want;
  };
  // Each row spoils one field of a request that would otherwise pass. The bad access token is
  // caught in Execute; the other rows fail in Prepare, where the key hash, the target digest and
  // the body are made before the send. The purpose row keeps its Delete part, so the purpose alone
  // causes the refusal.
  const Case cases[] = {
      {"access token not a token", [](auto& r) { r.Snapshot.Session.Access = "not-a-token"; },
       consts::ErrSignInRequired},
      {"empty request key", [](auto& r) { r.RequestKey.clear(); }, consts::ErrRequestInvalid},
      {"request key with a space", [](auto& r) { r.RequestKey = "two words"; }, consts::ErrRequestInvalid},
      {"request key of 129 characters", [](auto& r) { r.RequestKey = std::string(129, 'k'); },
       consts::ErrRequestInvalid},
      {"target without its part", [](auto& r) { r.Target.Delete.reset(); }, consts::ErrRequestInvalid},
      {"purpose of no action", [](auto& r) { r.Target.Purpose = models::ActionPurpose{2}; },
       consts::ErrRequestInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::AccountActionProofRequest request = ProofRequest(DeleteTarget());
    c.change(request);
    Result<models::AccountActionProof> proof = prove_->Execute(Context(), request);
    ASSERT_FALSE(proof.ok());
    EXPECT_TRUE(errors::Is(proof.error(), c.want)) << proof.error().Message();
  }
  // Checked once after the loop, which covers every row: a single request or exchange from any of
  // them would show here.
  EXPECT_TRUE(service_.RequestsTo("/auth/v2/actions/prepare").empty());
  EXPECT_EQ(opaque_->started(), 0);
}

TEST_F(AccountActionProofTest, ABindingForAnythingElseIsRefusedBeforeThePasswordIsUsed) {
  const std::string prepare = "/actions/prepare";
  struct Case {
    const char* name;
    std::function<void(json&)> rewrite;
    Error want;
  };
  // Each row alters one field of a real binding, so each shows that this field is compared. A
  // deletion has no credential operation, so even a well-formed 16-byte id must be refused. The
  // last two rows concern the lifetime and have their own error: 301 seconds is one too many, and
  // an expiry equal to the creation time leaves no lifetime at all.
  const Case cases[] = {
      {"deletion binding with a credential operation",
       [](json& b) { b["binding"]["credential_operation_id"] = models::record_json::Base64Std(models::Bytes(16, 7)); },
       consts::ErrOperationRequestChanged},
      {"another origin", [](json& b) { b["binding"]["origin"] = "https://auth.example.com"; },
       consts::ErrOperationRequestChanged},
      {"another handle", [](json& b) { b["binding"]["handle"] = "bob.lee"; }, consts::ErrOperationRequestChanged},
      {"another keys revision", [](json& b) { b["binding"]["keys_revision"] = 2; },
       consts::ErrOperationRequestChanged},
      {"another key epoch", [](json& b) { b["binding"]["key_epoch"] = 2; }, consts::ErrOperationRequestChanged},
      {"another target digest",
       [](json& b) { b["binding"]["target_digest"] = models::record_json::Base64Std(models::Bytes(32, 1)); },
       consts::ErrOperationRequestChanged},
      {"another session's authority",
       [](json& b) { b["binding"]["authority_hash"] = models::record_json::Base64Std(models::Bytes(32, 1)); },
       consts::ErrOperationRequestChanged},
      {"version 2", [](json& b) { b["binding"]["version"] = 2; }, consts::ErrOperationRequestChanged},
      {"action id of 15 bytes",
       [](json& b) { b["binding"]["action_id"] = models::record_json::Base64Std(models::Bytes(15, 1)); },
       consts::ErrOperationRequestChanged},
      {"living 301 seconds",
       [](json& b) { b["binding"]["expires_at"] = b["binding"]["created_at"].get<int64_t>() + 301; },
       consts::ErrReauthenticationExpired},
      {"expiring as it is created",
       [](json& b) { b["binding"]["expires_at"] = b["binding"]["created_at"]; }, consts::ErrReauthenticationExpired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows hook the same path, so each hook replaces the one before. The service receives the
    // same key and target every round, and the only difference is in the answer on its way back.
    rewrite_->On(prepare, c.rewrite);
    Result<models::AccountActionProof> proof = prove_->Execute(Context(), ProofRequest(DeleteTarget()));
    ASSERT_FALSE(proof.ok());
    EXPECT_TRUE(errors::Is(proof.error(), c.want)) << proof.error().Message();
  }
  EXPECT_TRUE(service_.RequestsTo("/auth/v2/reauth/start").empty());
  // Zero started exchanges means the password never got as far as a successful start in the OPAQUE
  // client.
  EXPECT_EQ(opaque_->started(), 0);
}

TEST_F(AccountActionProofTest, TheBindingMayLiveExactlyThreeHundredSecondsButNotPastTheAccessToken) {
  models::AccountActionProofRequest request = ProofRequest(DeleteTarget());
  // The fake's bindings live from kFakeNow for exactly 300 seconds.
  request.Snapshot.Session.AccessExpiresAt = kFakeNow + 300;
  // Equality is allowed: the binding and the access token both end at kFakeNow + 300.
  EXPECT_TRUE(prove_->Execute(Context(), request).ok());

  // Now the token ends one second before the binding, which is enough for a refusal. Only the
  // request's copy of the session changes; the service's session is the same as before.
  request.Snapshot.Session.AccessExpiresAt = kFakeNow + 299;
  request.RequestKey = "proof-request-key-0002";
  Result<models::AccountActionProof> late = prove_->Execute(Context(), request);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(errors::Is(late.error(), consts::ErrReauthenticationExpired)) << late.error().Message();
}

TEST_F(AccountActionProofTest, ReauthenticationAnswersForAnotherActionOrWithABadGrantGiveNoProof) {
  // Of the right length but not the id in the binding, so it is the comparison that refuses it and
  // not a size check.
  const std::string other = models::record_json::Base64Std(models::Bytes(16, 0xEE));
  struct Case {
    const char* name;
    const char* path;
    std::function<void(json&)> rewrite;
    Error want;
  };
  // The start rows fail before the service's KE2 is given to the exchange. The finish rows fail
  // after the password has been proven to the service, and still no proof may come out.
  const Case cases[] = {
      {"start for another action", "/reauth/start", [&](json& b) { b["action_id"] = other; },
       consts::ErrOperationRequestChanged},
      {"start with a 15-byte attempt", "/reauth/start",
       [](json& b) { b["attempt_id"] = models::record_json::Base64Std(models::Bytes(15, 1)); },
       consts::ErrOperationRequestChanged},
      {"finish for another action", "/reauth/finish", [&](json& b) { b["action_id"] = other; },
       consts::ErrOperationRequestChanged},
      {"grant not a token", "/reauth/finish", [](json& b) { b["action_grant"] = "short"; },
       consts::ErrKeyWrapsMismatch},
  };
  // Incremented before use, so the rounds send the keys ending in 11 to 14 and each prepares an
  // action of its own.
  int key = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rewrite_->On(c.path, c.rewrite);
    models::AccountActionProofRequest request = ProofRequest(DeleteTarget());
    request.RequestKey = "proof-request-key-" + std::to_string(++key);
    Result<models::AccountActionProof> proof = prove_->Execute(Context(), request);
    // Without this the hook for the 15-byte attempt would stay on the start path, and the "finish
    // for another action" row would fail there with the very error it expects, never reaching the
    // finish step.
    rewrite_->On(c.path, nullptr);
    ASSERT_FALSE(proof.ok());
    EXPECT_TRUE(errors::Is(proof.error(), c.want)) << proof.error().Message();
  }
  ExpectEveryExchangeCleared();
  // Four rows all get past prepare and start one exchange each. Fewer would mean that a row was
  // refused earlier than intended.
  EXPECT_EQ(opaque_->started(), 4);
}

TEST_F(AccountActionProofTest, AWrongPasswordOrARefusedPrepareGivesTheirErrors) {
  // The password has the right form but is not the registered one. In OPAQUE the client finds this
  // out while finishing with the server's KE2, so an exchange is open at that point and has to be
  // cleared.
  Result<models::AccountActionProof> wrong = prove_->Execute(Context(), ProofRequest(DeleteTarget(), "not the one"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(errors::Is(wrong.error(), consts::ErrOpaqueCredentialsInvalid)) << wrong.error().Message();

  // A password with a tab is refused for its form, and the typed error names the field. The
  // prepare request comes earlier in the use case and has already been sent by then, hence the
  // separate request key.
  models::AccountActionProofRequest tab = ProofRequest(DeleteTarget(), "tab\there");
  tab.RequestKey = "proof-request-key-0003";
  Result<models::AccountActionProof> refused = prove_->Execute(Context(), tab);
  ASSERT_FALSE(refused.ok());
  const auto* format = errors::As<consts::OpaqueFormatError>(refused.error());
  ASSERT_NE(format, nullptr) << refused.error().Message();
  EXPECT_EQ(format->Field, "password");
  ExpectEveryExchangeCleared();

  // The service matches full paths, unlike the hooks of rewrite_. A 401 on prepare has to reach
  // the caller as a need to sign in again.
  service_.Inject("POST", "/auth/v2/actions/prepare", testing::FakeFaultSpec(testing::FakeFault::kStatus, 401));
  models::AccountActionProofRequest again = ProofRequest(DeleteTarget());
  again.RequestKey = "proof-request-key-0004";
  Result<models::AccountActionProof> unauthorised = prove_->Execute(Context(), again);
  ASSERT_FALSE(unauthorised.ok());
  EXPECT_TRUE(errors::Is(unauthorised.error(), consts::ErrSignInRequired)) << unauthorised.error().Message();
}

// --- Credential preparation -----------------------------------------------------

TEST_F(AccountActionProofTest, APreparedPasswordChangeIsProvenAndCommitted) {
  // Preparing leaves the account as it is: the old password still proves the action below, and
  // snap_ still matches the binding.
  Result<models::AccountCredentialPreparation> prepared =
      prepare_->Execute(Context(), PrepareRequest(models::CredentialChangePassword, snap_.Session.Access));
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  EXPECT_EQ(prepared->OperationID.size(), 16u);
  EXPECT_EQ(prepared->Record.size(), 192u);
  EXPECT_EQ(prepared->CredentialID.size(), 32u);
  // The service leaves the digest for the client to fill in.
  EXPECT_TRUE(models::AllZero(prepared->Challenge.TargetDigest));
  ExpectEveryExchangeCleared();

  // The target takes over the prepared operation id, which the prove use case then expects to find
  // in the binding. This ties the proof to this one preparation.
  const models::ActionTarget target = PasswordTarget(*prepared);
  // ProofRequest uses the current password here, since the new one counts only after the commit.
  Result<models::AccountActionProof> proof = prove_->Execute(Context(), ProofRequest(target));
  ASSERT_TRUE(proof.ok()) << proof.error().Message();
  Result<models::CredentialChangeResult> receipt = Commit("POST", "/credentials/commit", *proof, target);
  ASSERT_TRUE(receipt.ok()) << receipt.error().Message();
  // Compared with the snapshot from before the change: one commit raises the revision by exactly
  // one.
  EXPECT_EQ(receipt->AuthRevision, snap_.Account.AuthRevision + 1);
  EXPECT_TRUE(models::SameBytes(service_.Account("ann.lee")->Record, prepared->Record));
  // Covers two exchanges by now, the registration from the preparation and the reauthentication
  // from the proof; the check above saw only the first.
  ExpectEveryExchangeCleared();
}

TEST_F(AccountActionProofTest, ARecoveryCredentialIsSignedOverTheNewKeySetAndCommitted) {
  // The recovery grant of a proven recovery key.
  models::RecoveryChallenge start =
      adapters::AuthRecoveryChallengeResponse(
          auth_->Execute(Context(),
                         adapters::AuthRequest("POST", "/recovery/start", "", "",
                                               adapters::AuthRecoveryStartBody("ann.lee").value()),
                         models::AccountAuthResponseCancelable))
          .value();
  // The check returns an Error, which converts to false when there is none, so ASSERT_FALSE here
  // means that the challenge was accepted.
  ASSERT_FALSE(CheckAccountRecoveryChallenge(*recovery_, service_.Origin(), UnixSeconds(clock_->Now()), "ann.lee", 1,
                                             start));
  const auto start_signature = recovery_->Sign(recovery_key_, start).value();
  const std::string grant =
      adapters::AuthRecoveryProofResponse(
          auth_->Execute(Context(),
                         adapters::AuthRequest("POST", "/recovery/proof", "", "",
                                               adapters::AuthRecoveryProofBody(start.AttemptID, start_signature).value()),
                         models::AccountAuthResponseCancelable))
          .value()
          .RecoveryGrant;

  // The recovery grant stands where the access token stood in the password change, both here and
  // in the commit.
  Result<models::AccountCredentialPreparation> prepared =
      prepare_->Execute(Context(), PrepareRequest(models::CredentialChangeRecovery, grant));
  ASSERT_TRUE(prepared.ok()) << prepared.error().Message();
  models::RecoveryTarget keys = snap_.Account.CredentialTarget(*prepared);
  models::RecoveryChallenge challenge = prepared->Challenge;
  // The digest of the new key set must be in the challenge before it is signed, since the
  // signature is what ties the recovery key to these keys. The work is done on a copy, so the
  // preparation keeps the challenge as it came.
  challenge.TargetDigest = recovery_->TargetDigest(keys).value();
  const auto signature = recovery_->Sign(recovery_key_, challenge).value();
  const std::string body =
      adapters::AuthRecoveryCommitBody(prepared->OperationID, signature, snap_.Account, keys).value();
  // No action proof is made on this path: the commit body carries the signature instead of an
  // action id and grant.
  Result<models::CredentialChangeResult> receipt = adapters::AuthReceiptResponse(
      auth_->Execute(Context(), adapters::AuthRequest("POST", "/credentials/commit", grant, "recover-1", body),
                     models::AccountAuthResponseCancelable));
  ASSERT_TRUE(receipt.ok()) << receipt.error().Message();
  EXPECT_TRUE(models::SameBytes(service_.Account("ann.lee")->Record, prepared->Record));
}

TEST_F(AccountActionProofTest, ACredentialAnswerForAnotherStateOrAForeignChallengeIsRefused) {
  const std::string path = "/credentials/prepare";
  struct Case {
    const char* name;
    std::function<void(json&)> rewrite;
    Error want;
  };
  // Flips one bit of the first byte and keeps the length, so the result is a well-formed id that
  // differs from the real one. It needs a value of at least one byte.
  auto flip_first = [](const json& text) {
    models::Bytes b = models::record_json::DecodeBase64Std(text.get<std::string>()).value();
    b[0] ^= 1;
    return models::record_json::Base64Std(b);
  };
  // The error shows which kind of check refused the answer. Wrong ids and a different account
  // state, the first eight rows, mean that the account changed; a challenge with a wrong origin,
  // handle, purpose or nonce length makes the request invalid. Each row leaves the other fields as
  // the service sent them.
  const Case cases[] = {
      {"operation id one byte off the attempt",
       [&](json& b) { b["operation_id"] = flip_first(b["operation_id"]); }, consts::ErrAccountChangedDuringKeyChange},
      {"operation id of 15 bytes",
       [](json& b) { b["operation_id"] = models::record_json::Base64Std(models::Bytes(15, 1)); },
       consts::ErrAccountChangedDuringKeyChange},
      {"another account", [](json& b) { b["challenge"]["account_id"] = 999; },
       consts::ErrAccountChangedDuringKeyChange},
      {"another auth revision", [](json& b) { b["challenge"]["auth_revision"] = 5; },
       consts::ErrAccountChangedDuringKeyChange},
      {"another keys revision", [](json& b) { b["challenge"]["keys_revision"] = 5; },
       consts::ErrAccountChangedDuringKeyChange},
      {"another recovery generation", [](json& b) { b["challenge"]["recovery_generation"] = 5; },
       consts::ErrAccountChangedDuringKeyChange},
      {"credential id of 31 bytes",
       [](json& b) { b["credential_id"] = models::record_json::Base64Std(models::Bytes(31, 1)); },
       consts::ErrAccountChangedDuringKeyChange},
      {"auth key id 0", [](json& b) { b["auth_key_id"] = 0; }, consts::ErrAccountChangedDuringKeyChange},
      {"another origin", [](json& b) { b["challenge"]["origin"] = "https://auth.example.com"; },
       consts::ErrRequestInvalid},
      {"another handle", [](json& b) { b["challenge"]["handle"] = "bob.lee"; }, consts::ErrRequestInvalid},
      {"purpose 1", [](json& b) { b["challenge"]["purpose"] = 1; }, consts::ErrRequestInvalid},
      {"nonce of 31 bytes",
       [](json& b) { b["challenge"]["nonce"] = models::record_json::Base64Std(models::Bytes(31, 1)); },
       consts::ErrRequestInvalid},
  };
  int key = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rewrite_->On(path, c.rewrite);
    models::AccountCredentialPrepareRequest request =
        PrepareRequest(models::CredentialChangePassword, snap_.Session.Access);
    // Gives the rounds the keys prepare-key-21 to prepare-key-32, so no round repeats the request
    // of another.
    request.RequestKey = "prepare-key-" + std::to_string(++key);
    Result<models::AccountCredentialPreparation> prepared = prepare_->Execute(Context(), request);
    ASSERT_FALSE(prepared.ok());
    EXPECT_TRUE(errors::Is(prepared.error(), c.want)) << prepared.error().Message();
  }
  // Every row is refused with a registration already open, so this checks the clearing on the
  // failure paths.
  ExpectEveryExchangeCleared();
}

TEST_F(AccountActionProofTest, AChallengeExpiresAtItsOwnSecond) {
  // The fake's challenges expire 600 seconds after its now.
  clock_->Advance(FromUnixSeconds(kFakeNow + 599) - clock_->Now());
  // The clock is moved by the difference to its current time, so it lands on second 599 wherever
  // it started. That is the last second in which the challenge is accepted.
  EXPECT_TRUE(prepare_->Execute(Context(), PrepareRequest(models::CredentialChangePassword, snap_.Session.Access)).ok());

  // Now the clock equals the expiry, and equality already counts as expired. The service's own
  // time does not follow clock_, so the new challenge ends at the same second as the first.
  clock_->Advance(std::chrono::seconds(1));
  models::AccountCredentialPrepareRequest request =
      PrepareRequest(models::CredentialChangePassword, snap_.Session.Access);
  request.RequestKey = "prepare-key-late";
  Result<models::AccountCredentialPreparation> late = prepare_->Execute(Context(), request);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(errors::Is(late.error(), consts::ErrRequestInvalid)) << late.error().Message();
}

TEST_F(AccountActionProofTest, ANewPasswordTheClientRefusesSendsNothing) {
  models::AccountCredentialPrepareRequest request =
      PrepareRequest(models::CredentialChangePassword, snap_.Session.Access);
  request.Password = std::string(129, 'p');
  Result<models::AccountCredentialPreparation> prepared = prepare_->Execute(Context(), request);
  ASSERT_FALSE(prepared.ok());
  const auto* format = errors::As<consts::OpaqueFormatError>(prepared.error());
  ASSERT_NE(format, nullptr) << prepared.error().Message();
  EXPECT_EQ(format->Field, "password");
  // The registration is started before the request is built and sent, so a password the client
  // refuses leaves no trace at the service.
  EXPECT_TRUE(service_.RequestsTo("/auth/v2/credentials/prepare").empty());
}

}  // namespace
}  // namespace hollvane::usecases
