/*
 * Checks the message and the profile decision against tables of outcomes, with the real English
 * texts as the expected values. Both tests call the functions directly, without a dialog or a
 * service. The helpers build the statuses that matter to the rules, and a row with an empty status
 * stands for a sign-in that got nowhere. Several rows fit more than one rule, so reordering the
 * rules in SignInMessage makes them fail.
 */
#include "services/desktop/features/sign_in/sign_in_messages.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/db_fixtures.h"
#include "testing/ui_texts.h"

namespace hollvane::features::sign_in {
namespace {

// The defaults describe a complete sign-in, and each argument takes one part away. An id of 0
// means signed in with the account not read, which gives the partial text even though the handle
// is filled in.
models::AccountInfo SignInStatus(int64_t id, bool unlocked = true, bool kept = true) {
  models::AccountInfo info;
  info.ID = id;
  info.Handle = "ann.lee";
  info.Status.SignedIn = true;
  info.Status.Unlocked = unlocked;
  info.Status.Kept = kept;
  return info;
}

// The ID stays 0, so the handle is not offered to the text although it is set.
models::AccountInfo PendingStatus() {
  models::AccountInfo info;
  info.Handle = "ann.lee";
  info.Status.Pending = true;
  return info;
}

class SignInMessageTable : public ::testing::Test {
 protected:
  // The expected values are literal English sentences, so the language is fixed once before the
  // first test of the suite.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }
  testing::DbTestLog log_;
};

TEST_F(SignInMessageTable, EachOutcomeGetsTheTextOfTheFirstRuleThatFits) {
  using namespace consts;
  // Carries an inner disk error, which must not turn the message into the one about a failed local
  // step.
  const Error committed = errors::Make(AccountCommitPendingError{errors::New("disk I/O error")});
  struct Case {
    const char* name;
    // Some rows wrap or join their error, because the rules have to recognise it inside a chain
    // and not only when it comes bare.
    Error err;
    models::AccountInfo status;
    const char* want;
  };
  // The rows follow the order of the rules closely. "Session gone while reading the keys" is
  // signed in with ID 0 and would fit the partial text, but the expired rule comes first. "Signed
  // in, keys not open" has an error as well, yet the locked keys are named before the failed local
  // step. A wait of 30 reads as "30 s", while a wait of 0 joined with a stored request reads as "1
  // s", so the user is never told to wait no time.
  const Case cases[] = {
      {"deletion unknown", errors::Wrap(ErrAccountDeletionUnknown, "resume"), {},
       "The deletion went unanswered for too long to know whether it happened. This computer has forgotten the "
       "account; if it still exists, sign in again."},
      {"not deleted, signed in again", ErrAccountNotDeleted, SignInStatus(7),
       "The account @ann.lee was not deleted. You are signed in again; delete it once more if you still want to."},
      {"committed, not accepted here", committed, SignInStatus(7),
       "The account change was saved on the server. Sign in with the same @name and current password to finish "
       "setup on this computer."},
      {"rate limited", errors::Wrap(errors::Make(TooManyRequestsError{30}), "login start"), {},
       "Too many attempts. Try again in 30 s."},
      {"rate limited while a request is stored",
       errors::Join({errors::Make(TooManyRequestsError{0}), ErrRegistrationAnswerUnknown}), {},
       "Too many attempts. The account operation is kept: in 1 s choose Sign in with the same account name and "
       "password to resume it."},
      {"request stored", ErrRegistrationAnswerUnknown, {},
       "An account operation is unfinished. Choose Sign in with the same account name and password to resume it."},
      {"client outdated", errors::Make(ClientOutdatedError{"2.0.0", 3}), {},
       "Online features need a newer version of Hollvane. Albums, faces and names keep working"},
      {"blocked by version", ErrNetworkBlockedByVersion, {},
       "Online features need a newer version of Hollvane. Albums, faces and names keep working"},
      {"sessions revoking", errors::Make(SessionsRevokingError{60}), {},
       "Signing out every computer — try again in a minute"},
      {"account deleting", ErrAccountDeleting, {}, "This account is being deleted"},
      {"key wraps apart", ErrKeyWrapsMismatch, {},
       "The account's keys on the server do not agree with each other. Nothing was saved."},
      {"epoch rollback", ErrMasterKeyEpochRollback, {},
       "The account's keys on the server do not agree with each other. Nothing was saved."},
      {"another account meanwhile", ErrAccountChangedDuringKeyChange, SignInStatus(7),
       "You are now signed in to another account. Nothing was changed."},
      {"newer key format", errors::Make(FormatError{"keys", "format", true}), {},
       "The account was set up by a newer version of Hollvane: update the app."},
      {"session gone while reading the keys", errors::Wrap(ErrSessionInvalid, "read keys"), SignInStatus(0),
       "Your session has expired. Sign in again."},
      {"token invalid", ErrTokenInvalid, {}, "Your session has expired. Sign in again."},
      {"pending without an error", Error(), PendingStatus(),
       "An account operation is unfinished. Choose Sign in with the same account name and password to resume it."},
      {"keys changed elsewhere", ErrAccountKeysChanged, {},
       "The keys changed on another computer at the same moment. Nothing was saved: try again."},
      {"credential changed elsewhere", ErrCredentialChanged, {},
       "The keys changed on another computer at the same moment. Nothing was saved: try again."},
      {"signed in, account not read", errors::New("read keys: connection reset"), SignInStatus(0),
       "Sign-in confirmed. The account is not available yet. Check again to continue."},
      {"signed in, keys not open", errors::New("read keys: 500"), SignInStatus(7, false),
       "Sign-in confirmed. The keys are not available on this computer yet."},
      {"signed in, local step failed", errors::New("disk I/O error"), SignInStatus(7),
       "Sign-in confirmed, but local setup is incomplete. Check disk access and try again."},
      {"signed in, session not kept", Error(), SignInStatus(7, true, false),
       "Signed in: @ann.lee. The session lasts until Hollvane closes."},
      {"signed in", Error(), SignInStatus(7), "Signed in: @ann.lee"},
      {"deadline", errors::Wrap(context_errors::ErrDeadlineExceeded, "login finish"), {},
       "The sign-in took too long. Please try again."},
      {"wrong password", errors::Wrap(ErrOpaqueCredentialsInvalid, "login"), {},
       "The account name or password is incorrect."},
      {"password wrap did not open", ErrEncryptionPasswordWrong, {}, "The account name or password is incorrect."},
      {"network failure", errors::New("connection refused"), {}, "Could not sign in. Please try again later."},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, as every row fails on the same line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SignInMessage(c.err, c.status, *log_), c.want);
  }
  // The log is shared by all the rows, so one look after the loop covers them all.
  EXPECT_TRUE(log_.Records().empty()) << "every key-change error here has a sentence";
}

TEST_F(SignInMessageTable, OnlyOutcomesAboutTheAccountCloseTheDialogOntoTheProfile) {
  using namespace consts;
  struct Case {
    const char* name;
    Error err;
    models::AccountInfo status;
    bool want;
  };
  // The first two rows differ in error and ID but are both signed in, and that alone is enough.
  // "Committed" and "request stored" have an empty status, so there the error alone decides, also
  // when it is wrapped. The last three have neither and must leave the profile closed.
  const Case cases[] = {
      {"signed in", Error(), SignInStatus(7), true},
      {"signed in with a failed key read", errors::New("500"), SignInStatus(0), true},
      {"pending", Error(), PendingStatus(), true},
      {"committed", errors::Make(AccountCommitPendingError{}), {}, true},
      {"request stored", errors::Wrap(ErrRegistrationAnswerUnknown, "sign in"), {}, true},
      {"client outdated", errors::Make(ClientOutdatedError{"2.0.0", 3}), {}, false},
      {"wrong password", ErrOpaqueCredentialsInvalid, {}, false},
      {"cancelled", context_errors::ErrCanceled, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The status is passed as it stands in the row, so a rule that looked only at the error would
    // fail the "signed in" and "pending" rows, which have none.
    EXPECT_EQ(ConcernsProfile(c.err, c.status), c.want);
  }
}

}  // namespace
}  // namespace hollvane::features::sign_in
