// The real program signing in to an account, seen from outside under an X
// server of the test's own: the toolbar's account panel opens the sign-in
// dialog, the typed handle and password sign in against the fake account
// service on 127.0.0.1, and the library becomes the account's. The next run
// shows the unlock card; the password opens the library and the program
// signs in again by itself. The keyring is the real one of the test's D-Bus
// session (the throwaway keyring of scripts/ctest-in-session.sh).
#include <gtest/gtest.h>

// Last: it brings X11's macros.
#include "testing/account_program_window.h"

namespace hollvane::app {
namespace {

using namespace testing::account_window;

class AccountSignInWindow : public testing::AccountProgramWindow {};

TEST_F(AccountSignInWindow, SignsInFromTheToolbarAndUnlocksWithThePasswordAfterARestart) {
  if (!OnOwnDisplay()) return;
  const fs::path family = home_ / "Photos/Family";
  const std::uint8_t teal[3] = {20, 200, 200}, rose[3] = {220, 90, 120};
  pw::WritePhoto(family / "lake.jpg", 96, 72, teal);
  pw::WritePhoto(family / "garden.jpg", 80, 60, rose);
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Family"));
  ASSERT_TRUE(pw::ExecSql(db_, "INSERT INTO app_state (key, value, updated_at) SELECT 'selected_album_id', id, "
                               "'2024-01-01T00:00:00Z' FROM albums;"));
  ASSERT_NO_FATAL_FAILURE(SignUpAtService(kSignInWindowHandle, kSignInWindowPassword));
  ASSERT_EQ(LibraryMode(), "guest");
  ASSERT_EQ(AccountClient(), "1/0");

  ASSERT_NO_FATAL_FAILURE(Launch());
  std::optional<adapters::Image> browser =
      WaitForScreen("browser", [&](const adapters::Image& s) { return BrowserShown(s) && AccountButton(s); });
  ASSERT_TRUE(browser.has_value()) << "the album browser with the account button did not open";
  const pw::Box button = *AccountButton(*browser);

  // The account panel; a guest's only button is "Sign in", in the accent.
  ASSERT_NO_FATAL_FAILURE(SignInFromPanel(button, kSignInWindowHandle, kSignInWindowPassword));

  // The publish makes the library the account's, counts one account change
  // and keeps the session in the keyring.
  const std::optional<std::string> protected_mode("protected"), published("2/1");
  EXPECT_TRUE(pw::WaitUntil(
      [&] {
        return service_.RequestsTo(kSignInLoginFinish).size() == 1 && LibraryMode() == protected_mode &&
               AccountClient() == published;
      },
      kSignInWait))
      << "the sign-in was not published: library " << LibraryMode().value_or("-") << ", account client "
      << AccountClient().value_or("-") << ", " << service_.RequestsTo(kSignInLoginFinish).size() << " sign-ins";
  std::optional<models::AuthSession> session;
  ASSERT_TRUE(pw::WaitUntil([&] { return (session = StoredSession()).has_value(); })) << "no session in the keyring";
  EXPECT_EQ(session->AccountID, account_id_);
  // The dialog closes and the panel opens on the account.
  std::optional<pw::Box> signed_in_button;
  EXPECT_TRUE(WaitForScreen("signed-in", [&](const adapters::Image& s) {
    signed_in_button = AccountButton(s);
    return signed_in_button && Popup(s, *signed_in_button) && BrowserShown(s);
  })) << "the account panel did not open over the browser";
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());

  // The next run: the library is the account's, so its password opens it.
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(UnlockWithPassword("unlocked", kSignInWindowPassword).has_value());
  // The program signs in again by itself with the typed password: a new
  // session in the keyring, published once more.
  std::optional<models::AuthSession> renewed;
  EXPECT_TRUE(pw::WaitUntil(
      [&] {
        renewed = StoredSession();
        return service_.RequestsTo(kSignInLoginFinish).size() == 2 && renewed && renewed->Access != session->Access &&
               AccountClient() == "3/1";
      },
      kSignInWait))
      << "the program did not sign in again by itself: " << service_.RequestsTo(kSignInLoginFinish).size()
      << " sign-ins, account client " << AccountClient().value_or("-") << ", "
      << (renewed ? (renewed->Access != session->Access ? "a new session" : "the old session") : "no session");
  EXPECT_EQ(LibraryMode(), protected_mode);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(renewed->AccountID, account_id_);
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());
}

}  // namespace
}  // namespace hollvane::app
