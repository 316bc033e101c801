/*
 * Pins the sentence chosen for account errors and what goes to the log. Sentences are compared in
 * full English, so a changed wording and a changed order of the tests inside DescribeKeyChange
 * both fail here. GoogleTest builds the fixture anew for each test, so the log starts empty and
 * the record counts belong to one test.
 */
#include "services/desktop/entities/account/key_change_messages.h"

#include <gtest/gtest.h>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/db_fixtures.h"
#include "testing/ui_texts.h"

namespace hollvane::entities::account {
namespace {

class KeyChangeMessages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }
  testing::DbTestLog log_;
};

TEST_F(KeyChangeMessages, EachErrorGetsTheFirstSentenceThatFits) {
  using namespace consts;
  // Fits both the rate limit and the unknown answer. The expected sentence needs both parts: the
  // 30 seconds from the limit and the advice to resume from the pending operation.
  const Error unknown_limited = errors::Join(errors::Make(TooManyRequestsError{30}), ErrRegistrationAnswerUnknown);
  struct Case {
    const char* name;
    Error err;
    std::string want;
  };
  // Several rows carry more than their name says. The committed one has ErrAccountKeysChanged as
  // its cause and must still say that the change was saved. A wait of 0 must read as 1 s, and the
  // "login" wrap around it must not hide the error's type. The 3600 of the busy row does not
  // appear in its sentence.
  const Case cases[] = {
      {"committed", errors::Make(AccountCommitPendingError{ErrAccountKeysChanged}),
       "The account change was saved on the server. Sign in with the same @name and current password to finish "
       "setup on this computer."},
      {"rate limit over a pending answer", unknown_limited,
       "Too many attempts. The account operation is kept: in 30 s choose Sign in with the same account name and "
       "password to resume it."},
      {"rate limit without a wait", errors::Wrap(errors::Make(TooManyRequestsError{0}), "login"),
       "Too many attempts. Try again in 1 s."},
      {"pending", ErrRegistrationAnswerUnknown,
       "An account operation is unfinished. Choose Sign in with the same account name and password to resume it."},
      {"outdated", errors::Make(ClientOutdatedError{"2.0.0", 3}),
       "Online features need a newer version of Hollvane. Albums, faces and names keep working"},
      {"blocked", ErrNetworkBlockedByVersion,
       "Online features need a newer version of Hollvane. Albums, faces and names keep working"},
      {"session", ErrSessionInvalid, "Your session has expired. Sign in again."},
      {"revoking", errors::Make(SessionsRevokingError{5}), "Signing out every computer \xe2\x80\x94 try again in a minute"},
      {"locked", ErrAccountLocked,
       "The account's keys changed on another computer. Unlock it with the current password, then try again."},
      {"other account", ErrAccountChangedDuringKeyChange, "You are now signed in to another account. Nothing was changed."},
      {"credential elsewhere", ErrCredentialChanged,
       "The keys changed on another computer at the same moment. Nothing was saved: try again."},
      {"epoch rollback", ErrMasterKeyEpochRollback,
       "The account's keys on the server do not agree with each other. Nothing was saved."},
      {"newer format", errors::Make(FormatError{"password wrap", "version", true}),
       "The account was set up by a newer version of Hollvane: update the app."},
      {"deleting", ErrAccountDeleting, "This account is being deleted"},
      {"busy", errors::Wrap(errors::Make(ServiceBusyError{3600, errors::New("native auth: HTTP 503")}), "login"),
       "Hollvane is busy right now. Try again in a few minutes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribeKeyChange("change password", c.err, *log_), c.want);
  }
  // A row that fell through to the general sentence would have left an error record here.
  EXPECT_TRUE(log_.Records().empty()) << "only errors no sentence fits are logged";
}

// Sends the same two errors through both functions: an operation that asked for no password must
// not tell the user that one was wrong.
TEST_F(KeyChangeMessages, AWrongCurrentPasswordIsToldOnlyWhereThePasswordWasAsked) {
  // One error is bare and the other wrapped, so the cause has to be found beneath a wrap too.
  for (const Error& err : {consts::ErrOpaqueCredentialsInvalid, errors::Wrap(consts::ErrEncryptionPasswordWrong, "x")}) {
    SCOPED_TRACE(err.Message());
    EXPECT_EQ(DescribeCurrentPassword("delete account", err, *log_),
              "The current password is incorrect. Try again or recover your password with your 24 words.");
    EXPECT_EQ(DescribeKeyChange("delete account", err, *log_), "Could not reach Hollvane. Please try again later.");
  }
  // Both records come from DescribeKeyChange, one for each error; DescribeCurrentPassword returns
  // before it reaches the log.
  EXPECT_EQ(log_.Records().size(), 2u);
}

TEST_F(KeyChangeMessages, AnUnfittingErrorIsLoggedUnderTheActionAndNotShown) {
  // The same type as the newer-format row above but with the flag false, so advice to update the
  // app would be wrong and the error has to reach the log.
  const Error old_format = errors::Make(consts::FormatError{"password wrap", "version", false});
  const std::string shown = DescribeKeyChange("renew recovery key", old_format, *log_);
  EXPECT_EQ(shown, "Could not reach Hollvane. Please try again later.");
  std::optional<testing::DbLogRecord> rec = log_.Find("renew recovery key");
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->level, "ERROR");
  // Compares the whole dumped value, so an additional field fails as well as a different message.
  EXPECT_EQ(rec->value.dump(), nlohmann::ordered_json({{"err", old_format.Message()}}).dump());
}

}  // namespace
}  // namespace hollvane::entities::account
