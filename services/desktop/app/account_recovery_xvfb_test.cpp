// The real program restoring access with the recovery words, seen from
// outside under an X server of the test's own. The library belongs to an
// account that signed in from the toolbar's account panel; on the next run
// the unlock card's "Forgot your password?" leads to the recovery card, whose
// "Set a new password" opens the restore-access dialog. The typed @name,
// the 24 words and a new password recover the account at the fake account
// service on 127.0.0.1 and open the library. On the runs after that the old
// password no longer opens it and the new one does. The keyring is the real
// one of the test's D-Bus session.
#include <gtest/gtest.h>

#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"

// Last: it brings X11's macros.
#include "testing/account_program_window.h"

namespace hollvane::app {
namespace {

using namespace testing::account_window;

constexpr const char* kRecoveryWindowHandle = "anna.lee";
constexpr const char* kRecoveryWindowOldPassword = "Otters hold hands 7";
constexpr const char* kRecoveryWindowNewPassword = "Tulip-orbit-7-quartz-meadow-ferry";
// The sign-in, then the recovery's derivations and its own sign-in, at the
// real cost on a loaded machine.
constexpr auto kRecoveryWait = 240s;

class AccountRecoveryWindow : public testing::AccountProgramWindow {
 protected:
  // The service holds the public key of the account's recovery words, so
  // that the words prove themselves.
  void KnowTheRecoveryWords() {
    auto bip39 = adapters::e2e::NewBip39Adapter(adapters::e2e::EmbeddedBip39English()).value();
    auto recovery = adapters::e2e::NewRecoveryAdapter(models::AuthOrigin{service_.Origin()}).value();
    testing::FakeAccount account = *service_.Account(kRecoveryWindowHandle);
    const auto public_key = recovery->PublicKey(bip39->ParsePhrase(signed_up_.Phrase).value());
    account.RecoveryPublicKey.assign(public_key.begin(), public_key.end());
    service_.UpdateAccount(account);
  }

  // The middles of the lines of text under the card's accent button, from
  // the top: the buttons and links that follow it (screen coordinates).
  std::vector<pw::Point> UnderAccentButton(const adapters::Image& s) const {
    std::vector<pw::Point> lines;
    std::optional<pw::Box> accent = AccentButtonInMiddle(s);
    if (!accent) return lines;
    const int left = accent->min.x, right = accent->min.x + 220;
    int top = -1;
    for (int y = accent->max.y + 2; y < accent->max.y + 120 && y < s.Height; ++y) {
      int ink = 0;
      for (int x = left; x < right && x < s.Width; ++x) ink += SignInInk(s.At(x, y)) ? 1 : 0;
      if (ink > 0 && top < 0) top = y;
      if (ink == 0 && top >= 0) {
        lines.push_back(pw::Point{left + 40, (top + y) / 2});
        top = -1;
      }
    }
    return lines;
  }
  int ErrorInk(const adapters::Image& s) const {
    const pw::Point size = window_.Size();
    return SignInCount(s, OnScreen(pw::Point{size.x / 2 - 300, 100}),
                       OnScreen(pw::Point{size.x / 2 + 300, size.y - 100}),
                       [](const std::uint8_t* p) { return p[0] > 150 && p[1] < 120 && p[2] < 120; });
  }
};

TEST_F(AccountRecoveryWindow, TheRecoveryWordsSetANewPasswordFromTheUnlockScreen) {
  if (!OnOwnDisplay()) return;
  const fs::path family = home_ / "Photos/Family";
  const std::uint8_t teal[3] = {20, 200, 200};
  pw::WritePhoto(family / "lake.jpg", 96, 72, teal);
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Family"));
  ASSERT_TRUE(pw::ExecSql(db_, "INSERT INTO app_state (key, value, updated_at) SELECT 'selected_album_id', id, "
                               "'2024-01-01T00:00:00Z' FROM albums;"));
  ASSERT_NO_FATAL_FAILURE(SignUpAtService(kRecoveryWindowHandle, kRecoveryWindowOldPassword));
  ASSERT_NO_FATAL_FAILURE(KnowTheRecoveryWords());

  // The library becomes the account's with a sign-in from the panel.
  ASSERT_NO_FATAL_FAILURE(Launch());
  std::optional<adapters::Image> browser =
      WaitForScreen("browser", [&](const adapters::Image& s) { return BrowserShown(s) && AccountButton(s); });
  ASSERT_TRUE(browser.has_value()) << "the album browser with the account button did not open";
  ASSERT_NO_FATAL_FAILURE(SignInFromPanel(*AccountButton(*browser), kRecoveryWindowHandle, kRecoveryWindowOldPassword));
  const std::optional<std::string> protected_mode("protected");
  ASSERT_TRUE(pw::WaitUntil([&] { return LibraryMode() == protected_mode && AccountClient() == "2/1"; }, kRecoveryWait))
      << "the sign-in was not published: library " << LibraryMode().value_or("-");
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());

  // The next run: "Forgot your password?" under the card's "Sign in", then
  // "Set a new password" under the recovery card's "Open library".
  ASSERT_NO_FATAL_FAILURE(Launch());
  std::vector<pw::Point> under;
  ASSERT_TRUE(WaitForScreen("password-card", [&](const adapters::Image& s) {
    under = UnderAccentButton(s);
    return AccentInMiddle(s) && !BrowserShown(s) && !under.empty();
  })) << "the unlock card is not shown";
  const pw::Point forgot = under[0];
  window_.Click(InWindow(forgot));
  // The recovery card has two buttons under its accent one.
  ASSERT_TRUE(WaitForScreen("recovery-card", [&](const adapters::Image& s) {
    window_.Nudge();
    under = UnderAccentButton(s);
    return under.size() >= 2 && under[0].y != forgot.y;
  })) << "the recovery card is not shown: " << under.size() << " lines under its accent, the first at "
      << (under.empty() ? -1 : under[0].y) << ", the forgot link at " << forgot.y;
  window_.Click(InWindow(under[0]));
  std::vector<pw::Point> entries;
  ASSERT_TRUE(WaitForScreen("restore-dialog", [&](const adapters::Image& s) {
    window_.Nudge();
    entries = Entries(s, 160);
    return entries.size() == 4;
  })) << "the restore-access dialog did not open";
  const std::string fields[4] = {kRecoveryWindowHandle, signed_up_.Phrase, kRecoveryWindowNewPassword,
                                 kRecoveryWindowNewPassword};
  const char* names[4] = {"restore-handle", "restore-phrase", "restore-new", "restore-repeat"};
  for (size_t i = 0; i < 4; ++i) {
    window_.Click(InWindow(entries[i]));
    ASSERT_NO_FATAL_FAILURE(TypeAndSee(names[i], fields[i]));
  }
  window_.Key("Return");

  // The words open the library for this run, the new password is committed
  // and the unlock screen, started again, goes on to the browser.
  EXPECT_TRUE(WaitForScreen("recovered", [&](const adapters::Image& s) { return BrowserShown(s) && AccountButton(s); },
                            kRecoveryWait))
      << "the recovery did not open the album browser";
  EXPECT_TRUE(pw::WaitUntil([&] { return service_.Account(kRecoveryWindowHandle)->AuthRevision == 2; }))
      << "the service holds no new credential";
  EXPECT_EQ(service_.RequestsTo("/auth/v2/recovery/proof").size(), 1u);
  EXPECT_EQ(LibraryMode(), protected_mode);
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());

  // The runs after: the old password is refused, the new one opens it.
  ASSERT_NO_FATAL_FAILURE(Launch());
  std::vector<pw::Point> card_entries;
  ASSERT_TRUE(WaitForScreen("old-card", [&](const adapters::Image& s) {
    card_entries = Entries(s);
    return AccentInMiddle(s) && !BrowserShown(s) && card_entries.size() == 1;
  }));
  window_.Click(InWindow(card_entries[0]));
  ASSERT_NO_FATAL_FAILURE(TypeAndSee("old-password", kRecoveryWindowOldPassword));
  window_.Key("Return");
  EXPECT_TRUE(WaitForScreen("old-refused", [&](const adapters::Image& s) {
    window_.Nudge();
    return !BrowserShown(s) && AccentInMiddle(s) && ErrorInk(s) > 20;
  }, 120s))
      << "the old password was not refused";
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(UnlockWithPassword("new-password", kRecoveryWindowNewPassword).has_value());
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());
}

}  // namespace
}  // namespace hollvane::app
