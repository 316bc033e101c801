/*
 * Checks SettleAttempt against a table that pairs errors with the outcome expected for them. Some
 * rows hold a bare error, others wrap it or join it with a second cause, which pins both the
 * matching through layers and the order of the tests. A new branch in SettleAttempt needs a row of
 * its own, and a joined row where it can overlap another branch.
 */
#include "services/desktop/entities/account/attempt.h"

#include <gtest/gtest.h>

#include "core/data/adapters/http/http_client.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::entities::account {
namespace {

using O = AttemptOutcome;

TEST(SettleAttempt, EveryErrorEndsInItsOneOutcome) {
  using namespace consts;
  // Shared by three rows: under a pending commit, joined with an unknown answer, and wrapped
  // alone. Only the last may settle as OutcomeOffline, so the same failure shows which tests
  // outrank the network one.
  const Error network = errors::Make(adapters::HttpTransportError{"POST http://127.0.0.1/x", "connection reset"});
  const Error timeout = errors::Make(adapters::HttpTimeoutError{"POST http://127.0.0.1/x", "response header", {}});
  // The value 7 has no effect on the outcome, since SettleAttempt looks only at the error's type.
  const Error limited = errors::Make(TooManyRequestsError{7});
  struct Case {
    const char* name;
    Error err;
    O want;
  };
  // Rows are independent, so their order is free. The joined rows guard precedence: a cancellation
  // joined with ErrOpaqueCredentialsInvalid must give OutcomeCancelled, which fails if the
  // password test moves ahead of the cancellation test. The closing rows guard the fallback, where
  // a passed deadline or a locked account must not slip into a more specific outcome.
  const Case cases[] = {
      {"none", Error(), O::OutcomeDone},
      {"commit pending", errors::Make(AccountCommitPendingError{errors::New("disk full")}), O::OutcomeSaveError},
      {"commit pending around a cancellation",
       errors::Make(AccountCommitPendingError{context_errors::ErrCanceled}), O::OutcomeSaveError},
      {"commit pending, wrapped", errors::Wrap(errors::Make(AccountCommitPendingError{network}), "change password"),
       O::OutcomeSaveError},
      {"cancelled", errors::Wrap(context_errors::ErrCanceled, "GET /account/keys"), O::OutcomeCancelled},
      {"cancelled before a wrong password", errors::Join(context_errors::ErrCanceled, ErrOpaqueCredentialsInvalid),
       O::OutcomeCancelled},
      {"OPAQUE refusal", errors::Wrap(ErrOpaqueCredentialsInvalid, "reauth"), O::OutcomeWrongPassword},
      {"password wrap did not open", ErrEncryptionPasswordWrong, O::OutcomeWrongPassword},
      {"answer unknown", errors::Join(ErrRegistrationAnswerUnknown, network), O::OutcomePending},
      {"answer unknown while limited", errors::Join(ErrRegistrationAnswerUnknown, limited), O::OutcomePending},
      {"too many requests", errors::Wrap(limited, "POST /actions/prepare"), O::OutcomeRate},
      {"operation expired", ErrOperationExpired, O::OutcomeExpired},
      {"authority lost", ErrOperationAuthorityLost, O::OutcomeRefreshed},
      {"sign-in required", errors::Wrap(ErrSignInRequired, "keys"), O::OutcomeRefreshed},
      {"token invalid wraps sign-in required", ErrTokenInvalid, O::OutcomeRefreshed},
      {"session invalid", ErrSessionInvalid, O::OutcomeRefreshed},
      {"keys changed", ErrAccountKeysChanged, O::OutcomeConflict},
      {"credential changed", errors::Wrap(ErrCredentialChanged, "commit"), O::OutcomeConflict},
      {"not deleted", ErrAccountNotDeleted, O::OutcomeConflict},
      {"deletion unknown", ErrAccountDeletionUnknown, O::OutcomeReceiptExpired},
      {"no connection", errors::Wrap(network, "GET /account/keys"), O::OutcomeOffline},
      {"no answer in time", timeout, O::OutcomeOffline},
      {"anything else", errors::New("storage unavailable"), O::OutcomeOther},
      {"a deadline is not a cancellation", context_errors::ErrDeadlineExceeded, O::OutcomeOther},
      {"account locked here", ErrAccountLocked, O::OutcomeOther},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message; EXPECT_EQ does not stop the loop, so one run
    // reports every mismatching row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SettleAttempt(c.err), c.want);
  }
}

}  // namespace
}  // namespace hollvane::entities::account
