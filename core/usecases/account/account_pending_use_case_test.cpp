// The pending account request: staged sealed into a migrated library
// database under a real key hierarchy, sent to a commit endpoint on
// 127.0.0.1 through the real account-service client, and settled.
#include "core/usecases/account/account_pending_use_case.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "core/data/adapters/primitives/random.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "testing/account_key_hierarchy.h"
#include "testing/account_session_rig.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::usecases {
namespace {

using namespace std::chrono_literals;

constexpr char kPendingPassword[] = "correct horse battery staple";
constexpr char kCommitPath[] = "/auth/v2/credentials/commit";
constexpr char kPendingBody[] = R"({"operation_id":"AAAAAAAAAAAAAAAAAAAAAA==","password_wrap":"c2VjcmV0"})";
constexpr char kPendingRequestKey[] = "request-key-of-the-proof";

// What the commit endpoint does with the next request.
enum class CommitAnswer { kReceipt, kOlderReceipt, kDrop, kTokenInvalid, kReauthRequired, kServerError };

class AccountPendingTest : public testing::AccountSessionRig {
 protected:
  void SetUp() override {
    AccountSessionRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    crypto_ = testing::NewAccountKeyCrypto(argon2_.Func());
    h_ = testing::MakeAccountKeyHierarchy(crypto_, kPendingPassword, 7, 1, 1);
    check_ = std::make_shared<AccountMasterKeyCheckUseCase>(crypto_.kek, crypto_.hpke);
    cipher_ = *adapters::e2e::NewOwnerDocumentAdapter(kPendingDocumentContext, kPendingDocumentMagic,
                                                      adapters::primitives::SystemRandom());
    pending_ = std::make_shared<AccountPendingUseCase>(gate_, client_, library_, cipher_, crypto_.kek, check_, nullptr,
                                                       nullptr, nullptr, state_, keyring_, clock_,
                                                       adapters::NewAsyncAdapter(), nullptr, auth_);
    service_.Http().Handle("POST", kCommitPath, [this](const httplib::Request& req, httplib::Response& res) {
      Commit(req, res);
    });
    if (!protect_library_) return;
    Result<models::LibraryAccess> stored = access_->Replace(Context(), 1, h_.Keys);
    ASSERT_TRUE(stored.ok()) << stored.error().Message();
    generation_ = stored->Generation;
    ASSERT_FALSE(LibraryAccessUnlockUseCase(library_, crypto_.kek, check_)
                     .Execute(Context(), generation_, kPendingPassword));
  }

  // A password change of account 7 as its use case builds it.
  models::AccountPending PasswordChange(const models::AccountOperation& op) {
    models::NativeAccount expected;
    expected.KeySet() = h_.Keys;
    expected.AuthRevision = 1;
    expected.RecoveryGeneration = 1;
    return AccountCredentialPending(2, "access-token-of-the-session", kPendingRequestKey, "ann.lee", "POST",
                                    {op, expected, "/credentials/commit", models::ActionPurpose{1},
                                     models::BytesOf(kPendingBody), keys_, *clock_});
  }
  // A registration's record: no account yet, no session, no phase.
  models::AccountPending Registration(const models::AccountOperation& op) {
    models::AccountPending registration = PasswordChange(op);
    registration.Keys.AccountID = 0;
    registration.Path = "/register/finish";
    registration.Purpose = models::ActionPurpose{0};
    registration.Phase = "";
    registration.StagedAt = 0;
    registration.Token.clear();
    return registration;
  }
  std::optional<adapters::Bytes> RawColumn() {
    std::optional<adapters::Bytes> raw;
    EXPECT_FALSE(db_->Row(Context(), "SELECT pending FROM account_client WHERE id = 1", {}, {&raw}));
    return raw;
  }
  void Answer(std::initializer_list<CommitAnswer> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_.insert(answers_.end(), answers);
  }

  void Commit(const httplib::Request&, httplib::Response& res) {
    CommitAnswer a = CommitAnswer::kReceipt;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
      }
    }
    const auto problem = [&](int status, const std::string& slug) {
      res.status = status;
      res.set_content(R"({"type":")" + adapters::ProblemTypeURI(slug) + R"("})", "application/problem+json");
    };
    switch (a) {
      case CommitAnswer::kReceipt:
      case CommitAnswer::kOlderReceipt:
        res.status = 200;
        res.set_content(R"({"account_id":7,"auth_revision":)" + std::string(a == CommitAnswer::kReceipt ? "2" : "1") +
                            R"(,"keys_revision":1,"recovery_generation":1})",
                        "application/json");
        return;
      case CommitAnswer::kDrop:
        // Committed, but the connection closes before any answer.
        res.set_content_provider(2, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
      case CommitAnswer::kTokenInvalid: return problem(401, "token-invalid");
      case CommitAnswer::kReauthRequired: return problem(403, "reauth-required");
      case CommitAnswer::kServerError: return problem(500, "internal");
    }
  }

  bool protect_library_ = true;  // by h_'s keys, unlocked
  testing::FakeArgon2 argon2_;
  testing::AccountKeyCrypto crypto_;
  testing::AccountKeyHierarchy h_;
  int64_t generation_ = 0;
  std::shared_ptr<AccountMasterKeyCheckUseCase> check_;
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> cipher_;
  std::shared_ptr<AccountPendingUseCase> pending_;
  adapters::IdempotencyKeyAdapter keys_;
  std::mutex mu_;
  std::deque<CommitAnswer> answers_;  // guarded by mu_
};

bool Contains(const adapters::Bytes& haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST_F(AccountPendingTest, AStagedRequestKeepsItsSecretsOnlyInsideTheSealedDocument) {
  models::AccountOperation op = Start();
  const models::AccountPending plain = PasswordChange(op);
  std::atomic<int> sending{0};
  op.Context = models::WithAccountSending(op.Context, [&] { ++sending; });
  ASSERT_FALSE(pending_->Stage({op, plain, h_.Master}));
  EXPECT_EQ(sending, 1);

  const std::optional<adapters::Bytes> raw = RawColumn();
  ASSERT_TRUE(raw.has_value());
  for (std::string_view secret : {std::string_view("access-token-of-the-session"),
                                  std::string_view(kPendingRequestKey), std::string_view("c2VjcmV0")}) {
    EXPECT_FALSE(Contains(*raw, secret)) << secret;
  }
  std::optional<models::AccountPending> stored = StoredRecord();
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->Sealed);
  EXPECT_TRUE(stored->Token.empty());
  EXPECT_TRUE(stored->IdempotencyKey.empty());
  EXPECT_NE(stored->Body, plain.Body);
  EXPECT_TRUE(stored->SameEnvelope(plain));

  Result<models::AccountPending> opened = pending_->Open(*stored, h_.Master);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(opened->Token, plain.Token);
  EXPECT_EQ(opened->IdempotencyKey, kPendingRequestKey);
  EXPECT_EQ(opened->Body, plain.Body);

  // A readable field changed after sealing, or the wrong key.
  models::AccountPending edited = *stored;
  edited.StagedAt += 1;
  EXPECT_EQ(pending_->Open(edited, h_.Master).error(), consts::ErrKeyWrapsMismatch);
  edited = *stored;
  edited.Keys.KeysRevision += 1;
  EXPECT_EQ(pending_->Open(edited, h_.Master).error(), consts::ErrKeyWrapsMismatch);
  const testing::AccountKeyHierarchy other = testing::MakeAccountKeyHierarchy(crypto_, kPendingPassword, 7, 1, 1);
  Result<models::AccountPending> wrong = pending_->Open(*stored, other.Master);
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error(), consts::ErrKeyWrapsMismatch) << "the cipher's own error";
}

TEST_F(AccountPendingTest, StagingIsRefusedWhenSomethingMovedOrARecordIsStored) {
  models::AccountOperation op = Start();
  ASSERT_FALSE(pending_->Stage({op, PasswordChange(op), h_.Master}));
  const std::optional<adapters::Bytes> before = RawColumn();
  EXPECT_EQ(RequireNoAccountPending(Context(), *client_), consts::ErrRegistrationAnswerUnknown);

  std::atomic<int> sending{0};
  models::AccountOperation again = Start();
  again.Context = models::WithAccountSending(again.Context, [&] { ++sending; });
  EXPECT_EQ(pending_->Stage({again, PasswordChange(again), h_.Master}), consts::ErrRegistrationAnswerUnknown);
  EXPECT_EQ(RawColumn(), before) << "byte for byte";
  ASSERT_FALSE(client_->Clear(Context(), StoredRecord()->ID));
  EXPECT_FALSE(RequireNoAccountPending(Context(), *client_));

  // An operation that a newer one replaced.
  models::AccountOperation old = Start();
  models::AccountOperation newer = Start();
  EXPECT_TRUE(errors::Is(pending_->Stage({old, PasswordChange(old), h_.Master}), context_errors::ErrCanceled));
  // A registration (account 0) over a protected library, and a locked library.
  const models::AccountPending registration = Registration(newer);
  EXPECT_EQ(pending_->Stage({newer, registration, h_.Master}), consts::ErrAccountChangedDuringKeyChange);
  library_->Lock();
  EXPECT_EQ(pending_->Stage({newer, PasswordChange(newer), h_.Master}), consts::ErrAccountChangedDuringKeyChange);
  EXPECT_EQ(RawColumn(), std::nullopt);
  EXPECT_EQ(sending, 0);
}

TEST_F(AccountPendingTest, AResendCarriesTheSameKeyAndBodyAndRecordsTheReceiptOnce) {
  models::AccountOperation op = Start();
  const models::AccountPending plain = PasswordChange(op);
  ASSERT_FALSE(pending_->Stage({op, plain, h_.Master}));

  // The first answer is lost after the service committed.
  Answer({CommitAnswer::kDrop, CommitAnswer::kReceipt});
  Result<models::CredentialChangeResult> lost =
      ReadAccountReceipt(Context(), *auth_, models::AccountAuthResponseCancelable, plain);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(pending_->Refusal(Context(), plain, lost.error()), lost.error());
  ASSERT_TRUE(StoredRecord().has_value()) << "an answer that never came leaves the record";

  Result<models::AccountPending> reopened = pending_->Open(*StoredRecord(), h_.Master);
  ASSERT_TRUE(reopened.ok());
  AccountResendOutcome resent = pending_->Resend(Context(), *reopened, h_.Master);
  ASSERT_FALSE(resent.Err) << resent.Err.Message();
  EXPECT_TRUE(resent.Committed);
  EXPECT_EQ(resent.Receipt, plain.ExpectedReceipt());

  const auto sent = service_.RequestsTo(kCommitPath);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.Header("Idempotency-Key"), kPendingRequestKey);
    EXPECT_EQ(r.body, kPendingBody);
    EXPECT_EQ(r.Header("Authorization"), "Bearer access-token-of-the-session");
  }
  std::optional<models::AccountPending> stored = StoredRecord();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Phase, models::PendingPhaseServerCommitted);
  ASSERT_TRUE(stored->Receipt.has_value());

  // A committed record is never sent again.
  reopened = pending_->Open(*stored, h_.Master);
  ASSERT_TRUE(reopened.ok()) << reopened.error().Message();
  resent = pending_->Resend(Context(), *reopened, h_.Master);
  EXPECT_FALSE(resent.Err);
  EXPECT_TRUE(resent.Committed);
  EXPECT_EQ(service_.RequestsTo(kCommitPath).size(), 2u);
}

TEST_F(AccountPendingTest, AReceiptThatDoesNotMatchRecordsNothing) {
  models::AccountOperation op = Start();
  const models::AccountPending plain = PasswordChange(op);
  ASSERT_FALSE(pending_->Stage({op, plain, h_.Master}));
  Answer({CommitAnswer::kOlderReceipt});
  AccountResendOutcome resent = pending_->Resend(Context(), plain, h_.Master);
  EXPECT_EQ(resent.Err, consts::ErrAccountChangedDuringKeyChange);
  EXPECT_FALSE(resent.Committed);
  EXPECT_EQ(StoredRecord()->Phase, models::PendingPhaseReadyToSend);

  // A receipt whose recording fails is still the service's commit.
  ASSERT_FALSE(client_->Clear(Context(), plain.ID));
  resent = pending_->Resend(Context(), plain, h_.Master);
  EXPECT_TRUE(resent.Committed);
  ASSERT_NE(errors::As<consts::AccountCommitPendingError>(resent.Err), nullptr) << resent.Err.Message();
  EXPECT_TRUE(errors::Is(resent.Err, consts::ErrAccountChangedDuringKeyChange));
}

TEST_F(AccountPendingTest, RefusalsThatEndTheRequestClearItWithinTheirWindow) {
  struct Case {
    const char* name;
    CommitAnswer answer;
    std::chrono::hours age;
    bool cleared;
    Error error;  // the result, by identity
  };
  const Case cases[] = {
      {"reauthentication refused after 22 h", CommitAnswer::kReauthRequired, 22h, true,
       consts::ErrReauthenticationRequired},
      {"reauthentication refused after 24 h", CommitAnswer::kReauthRequired, 24h, false, Error()},
      {"token invalid within 23 h", CommitAnswer::kTokenInvalid, 1h, true, consts::ErrOperationAuthorityLost},
      {"token invalid after 23 h", CommitAnswer::kTokenInvalid, 24h, false, Error()},
      {"server error", CommitAnswer::kServerError, 1h, false, Error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    models::AccountOperation op = Start();
    const models::AccountPending plain = PasswordChange(op);
    ASSERT_FALSE(pending_->Stage({op, plain, h_.Master}));
    clock_->Advance(c.age);
    Answer({c.answer});
    AccountResendOutcome resent = pending_->Resend(Context(), plain, h_.Master);
    EXPECT_FALSE(resent.Committed);
    EXPECT_EQ(StoredRecord().has_value(), !c.cleared);
    if (c.error) {
      EXPECT_TRUE(errors::Is(resent.Err, c.error)) << resent.Err.Message();
    } else if (c.answer == CommitAnswer::kServerError) {
      EXPECT_TRUE(resent.Err) << "kept, with the error";
    } else {
      EXPECT_FALSE(resent.Err) << "unresolved: the outcome is read from the service later";
    }
    if (!c.cleared) {
      ASSERT_FALSE(client_->Clear(Context(), plain.ID));
    }
  }
}

// The library as it is before any account protects it.
class AccountPendingGuestTest : public AccountPendingTest {
 protected:
  AccountPendingGuestTest() { protect_library_ = false; }
};

TEST_F(AccountPendingGuestTest, ARegistrationIsStagedOverAGuestLibraryAndEndsWhenTheHandleIsTaken) {
  models::AccountOperation op = Start();
  ASSERT_EQ(op.Library.Mode, "guest");
  const models::AccountPending registration = Registration(op);
  ASSERT_FALSE(pending_->Stage({op, registration, h_.Master}));

  // The same answer ends a registration but not a password change.
  models::AccountPending change = PasswordChange(op);
  change.ID = registration.ID;
  EXPECT_EQ(pending_->Refusal(Context(), change, consts::ErrHandleTaken), consts::ErrHandleTaken);
  EXPECT_TRUE(StoredRecord().has_value());
  EXPECT_EQ(pending_->Refusal(Context(), registration, consts::ErrHandleTaken), consts::ErrHandleTaken);
  EXPECT_FALSE(StoredRecord().has_value());
}

TEST_F(AccountPendingTest, AnUnfinishedResultSaysTheAnswerIsUnknownUnlessTheUserLeft) {
  models::AccountOperation op = Start();
  const models::AccountPending plain = PasswordChange(op);
  ASSERT_FALSE(pending_->Stage({op, plain, h_.Master}));
  const Error network = errors::New("connection reset");
  AccountInfoOutcome got = pending_->PendingResult(Context(), plain.ID, network, {});
  EXPECT_TRUE(got.Info.Status.Pending);
  EXPECT_EQ(got.Info.Handle, "ann.lee");
  EXPECT_TRUE(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown));
  EXPECT_TRUE(errors::Is(got.Err, network));

  auto [ctx, cancel] = Context().WithCancel();
  cancel();
  got = pending_->PendingResult(ctx, plain.ID, ctx.Err(), {});
  EXPECT_TRUE(got.Info.Status.Pending) << "read on a context the cancellation does not reach";
  EXPECT_FALSE(errors::Is(got.Err, consts::ErrRegistrationAnswerUnknown));
  EXPECT_TRUE(errors::Is(got.Err, context_errors::ErrCanceled));

  got = pending_->PendingResult(Context(), "another-id", network, {});
  EXPECT_FALSE(got.Info.Status.Pending);
  EXPECT_EQ(got.Err, network);
}

}  // namespace
}  // namespace hollvane::usecases
