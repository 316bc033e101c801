/*
 * Runs the account operation gate on real client and library access repositories over a test
 * database, to pin down which operations it admits and with which error it refuses the rest.
 * Operations come from the fixture's Start; AdmitError tries one and frees the gate again, so a
 * test can make several attempts in a row. The refusals fall into two groups: cancelled, for an
 * operation that has ended or that this gate never started, and changed, for a current one whose
 * recorded state no longer matches.
 */
#include "core/usecases/account/account_operation_use_case.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/consts/errors.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/library_access_repository.h"
#include "testing/account_fixtures.h"
#include "testing/db_fixtures.h"
#include "testing/account_db_fixture.h"

namespace hollvane::usecases {
namespace {

class AccountGateTest : public testing::AccountDbTest {
 protected:
  void SetUp() override {
    AccountDbTest::SetUp();
    // An ASSERT that fails in the base SetUp only returns from that function, so without this
    // check the lines below would run on a database that was never set up.
    if (HasFatalFailure()) return;
    client_ = std::make_shared<repositories::AccountClientRepository>(db_);
    auto access = std::make_shared<repositories::LibraryAccessRepository>(db_);
    // Replacing at generation 1 leaves the access protected and at generation 2, which is what the
    // first test reads back from its operation.
    ASSERT_TRUE(access->Replace(Context(), 1, testing::ProtectedKeySet()).ok());
    gate_ = std::make_shared<AccountOperationUseCase>(client_, std::make_shared<LibraryAccessReadUseCase>(access));
  }

  // A failed start is recorded as a test failure and yields an empty operation, so the test goes
  // on instead of dereferencing an error.
  models::AccountOperation Start() {
    Result<models::AccountOperation> op = gate_->Execute(Context());
    EXPECT_TRUE(op.ok()) << op.error().Message();
    return op.ok() ? *op : models::AccountOperation{};
  }
  // Admits and releases at once, since a release kept here would leave the lock held and block the
  // next gate call. An empty Error means admitted, so EXPECT_FALSE on the result reads as "was let
  // in".
  Error AdmitError(const models::AccountOperation& op, AccountAdmissionMode mode = AccountAdmissionCheck) {
    Result<GateRelease> got = gate_->Admit(op, mode);
    if (!got.ok()) return got.error();
    (*got)();
    return Error();
  }

  std::shared_ptr<repositories::AccountClientRepository> client_;
  std::shared_ptr<AccountOperationUseCase> gate_;
};

TEST_F(AccountGateTest, ANewerOperationCancelsTheOlder) {
  models::AccountOperation first = Start();
  EXPECT_EQ(first.Library.Generation, 2);
  EXPECT_EQ(first.Library.Mode, models::LibraryModeProtected);
  models::AccountOperation second = Start();
  EXPECT_TRUE(errors::Is(first.Context.Err(), context_errors::ErrCanceled));
  EXPECT_TRUE(errors::Is(AdmitError(first), context_errors::ErrCanceled));
  EXPECT_FALSE(AdmitError(second));
  // A child of the operation's context is admitted while both live.
  auto [child, cancel] = second.Context.WithTimeout(std::chrono::minutes(1));
  // Only the context differs from the current operation. The child inherits the capability from
  // its parent, but has a cancellation of its own, which is enough to refuse it below.
  models::AccountOperation derived = second;
  derived.Context = child;
  EXPECT_FALSE(AdmitError(derived));
  cancel();
  EXPECT_TRUE(errors::Is(AdmitError(derived), context_errors::ErrCanceled));
}

TEST_F(AccountGateTest, AFinalAdmissionEndsTheOperationWhileTheLockIsHeld) {
  models::AccountOperation op = Start();
  Result<GateRelease> release = gate_->Admit(op, AccountAdmissionFinal);
  ASSERT_TRUE(release.ok());
  // Read before the release is called, so the cancellation must have happened inside Admit.
  EXPECT_TRUE(op.Context.Done()) << "cancelled before the lock is released";
  (*release)();
  for (AccountAdmissionMode mode : {AccountAdmissionCheck, AccountAdmissionFinal}) {
    EXPECT_TRUE(errors::Is(AdmitError(op, mode), context_errors::ErrCanceled));
  }
  // A fresh operation is used so that the refusal comes from the mode, 2 being outside the enum,
  // and not from the cancellation of the one above.
  EXPECT_TRUE(errors::Is(AdmitError(Start(), static_cast<AccountAdmissionMode>(2)), consts::ErrRequestInvalid));
}

TEST_F(AccountGateTest, WhatMovedSinceTheStartRefusesTheAdmission) {
  models::AccountOperation op = Start();
  models::AccountOperation altered = op;
  altered.Library.Keys.Password[40] ^= 1;  // the caller's bytes only
  EXPECT_TRUE(errors::Is(AdmitError(altered), consts::ErrAccountChangedDuringKeyChange));
  EXPECT_FALSE(AdmitError(op)) << "the gate's copy did not change with the caller's";
  models::AccountOperation other_generation = op;
  other_generation.Generation += 1;
  EXPECT_TRUE(errors::Is(AdmitError(other_generation), consts::ErrAccountChangedDuringKeyChange));

  // The operation itself is untouched and was admitted a few lines earlier; the intent recorded
  // through the shared client repository is what refuses it now.
  ASSERT_TRUE(client_->Intent(Context(), true).ok());  // a sign-in elsewhere in the process
  EXPECT_TRUE(errors::Is(AdmitError(op), consts::ErrAccountChangedDuringKeyChange));
}

TEST_F(AccountGateTest, AStartWhoseLibraryReadFailsStillCancelsTheCurrentOne) {
  models::AccountOperation op = Start();
  // Writes past the repository, so the stored key set no longer parses and the next start fails in
  // its library read.
  ASSERT_FALSE(db_->Execute(Context(), "UPDATE library_access SET key_set = ?", {models::BytesOf("{not json")}));  // edited by hand
  Result<models::AccountOperation> failed = gate_->Execute(Context());
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(errors::Is(failed.error(), consts::ErrLibraryAccessInvalid)) << failed.error().Message();
  EXPECT_TRUE(op.Context.Done());
  EXPECT_TRUE(errors::Is(AdmitError(op), context_errors::ErrCanceled));
}

TEST_F(AccountGateTest, CloseEndsEverythingButInvalidateNeverBlocks) {
  models::AccountOperation op = Start();
  gate_->Close();
  EXPECT_TRUE(op.Context.Done());
  EXPECT_TRUE(errors::Is(AdmitError(op), context_errors::ErrCanceled));
  EXPECT_TRUE(errors::Is(gate_->Inspect().error(), context_errors::ErrCanceled));
  // The second pair of parentheses calls the returned release. It has to be callable even after
  // Close, because calling an empty std::function throws.
  gate_->Invalidate()();
  gate_->Cancel();
  EXPECT_TRUE(errors::Is(gate_->Execute(Context()).error(), consts::ErrLibraryAccessClosed));
}

TEST_F(AccountGateTest, AnOperationOfAnotherGateIsNotAdmitted) {
  models::AccountOperation op = Start();
  // This gate shares the repository and the database, so generation and library access agree; the
  // operation is refused because the other gate did not start it.
  auto other = std::make_shared<AccountOperationUseCase>(
      client_, std::make_shared<LibraryAccessReadUseCase>(std::make_shared<repositories::LibraryAccessRepository>(db_)));
  EXPECT_TRUE(errors::Is(other->Admit(op, AccountAdmissionCheck).error(), context_errors::ErrCanceled));
  models::AccountOperation forged = op;
  // Generation and library access stay those of a current operation, but a new context carries no
  // capability.
  forged.Context = Context();
  EXPECT_TRUE(errors::Is(AdmitError(forged), context_errors::ErrCanceled));
}

}  // namespace
}  // namespace hollvane::usecases
