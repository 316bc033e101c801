// The real program creating an account, seen from outside under an X server
// of the test's own: the toolbar's account panel opens the registration
// wizard of a guest library; the handle, the password (twice), the recovery
// words and three of them typed back create the account at the fake account
// service on 127.0.0.1, and the library becomes the account's. Signing out
// from the panel locks the library; its password opens it again, and the
// account signs in again from the panel. The next run shows the unlock card,
// and the new password opens the library.
//
// The program draws its new keys from a seed the test gives it
// (HOLLVANE_TEST_KEY_SEED, known only to the test program), so the test
// knows the words the wizard shows and asks back.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/usecases/account/account_rules.h"
#include "testing/seeded_random.h"

// Last: it brings X11's macros.
#include "testing/account_program_window.h"

namespace hollvane::app {
namespace {

using namespace testing::account_window;

constexpr const char* kRegisterWindowHandle = "anna.lee";
constexpr const char* kRegisterWindowPassword = "orbit Velvet 7 plum-harbor quartz";
constexpr const char* kRegisterWindowSeed = "registration window test seed";
// The panel's line of text that ends in "Sign out".
constexpr size_t kProfileHeaderLine = 2;
// Four Argon2id derivations at the real cost, on a loaded machine.
constexpr auto kRegisterWait = 240s;

class AccountRegisterWindow : public testing::AccountProgramWindow {
 protected:
  // The words the program asks back, in order: its first draws are the new
  // master, recovery and secret keys, then the asked positions.
  static std::array<std::string, 3> AskedWords() {
    testing::SeededRandom replay(kRegisterWindowSeed);
    std::array<uint8_t, 128> keys{};
    EXPECT_FALSE(replay.Read(keys));
    const models::Key recovery(std::span<const uint8_t, 32>(keys.data() + 32, 32));
    auto bip39 = adapters::e2e::NewBip39Adapter(adapters::e2e::EmbeddedBip39English()).value();
    const usecases::RecoveryWords words = usecases::NewRecoveryWords(*bip39, replay, recovery);
    std::array<std::string, 3> asked;
    for (size_t i = 0; i < 3; ++i) asked[i] = words.Words()[words.Ask()[i] - 1];
    return asked;
  }
  std::vector<std::string> SeededLaunch() { return {std::string("HOLLVANE_TEST_KEY_SEED=") + kRegisterWindowSeed}; }

  // Waits for a wizard step with `count` entries whose first two stand at
  // most `max_spacing` apart (any spacing when 0).
  // The entries once two screens in a row show them at the same places: a
  // step's first frames may still be laid out at the last step's size.
  std::vector<pw::Point> WaitForEntries(const std::string& name, size_t count, int max_spacing = 0) {
    std::vector<pw::Point> entries, before;
    auto same = [](const std::vector<pw::Point>& a, const std::vector<pw::Point>& b) {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const pw::Point& p, const pw::Point& q) {
               return p.x == q.x && p.y == q.y;
             });
    };
    EXPECT_TRUE(WaitForScreen(name, [&](const adapters::Image& s) {
      window_.Nudge();
      before = std::exchange(entries, Entries(s));
      if (entries.size() != count || !same(entries, before)) return false;
      return max_spacing == 0 || count < 2 || entries[1].y - entries[0].y <= max_spacing;
    })) << "the wizard's step " << name << " is not shown";
    return entries;
  }
  std::optional<std::string> AccountCurrent() const {
    return Query("SELECT value FROM app_state WHERE key = 'account_current'");
  }
};

TEST_F(AccountRegisterWindow, CreatesAnAccountInFourStepsAndUnlocksWithItsPasswordAfterARestart) {
  if (!OnOwnDisplay()) return;
  const fs::path family = home_ / "Photos/Family";
  const std::uint8_t teal[3] = {20, 200, 200};
  pw::WritePhoto(family / "lake.jpg", 96, 72, teal);
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Family"));
  ASSERT_TRUE(pw::ExecSql(db_, "INSERT INTO app_state (key, value, updated_at) SELECT 'selected_album_id', id, "
                               "'2024-01-01T00:00:00Z' FROM albums;"));
  ASSERT_EQ(LibraryMode(), "guest");

  ASSERT_NO_FATAL_FAILURE(Launch(SeededLaunch()));
  std::optional<adapters::Image> browser =
      WaitForScreen("browser", [&](const adapters::Image& s) { return BrowserShown(s) && AccountButton(s); });
  ASSERT_TRUE(browser.has_value()) << "the album browser with the account button did not open";
  const pw::Box button = *AccountButton(*browser);

  // A guest's panel: the title, "Sign in", then "Create an account…".
  window_.Click(InWindow(button.Centre()));
  std::optional<pw::Box> popup;
  std::optional<adapters::Image> opened = WaitForScreen("popup", [&](const adapters::Image& s) {
    popup = Popup(s, button);
    return popup.has_value() && TextLines(s, *popup).size() >= 3;
  });
  ASSERT_TRUE(opened.has_value()) << "the account panel offers no new account";
  window_.Click(InWindow(TextLines(*opened, *popup).back()));

  // Step 1: the handle, then the signature under its own text.
  std::vector<pw::Point> entries = WaitForEntries("handle", 2);
  ASSERT_EQ(entries.size(), 2u);
  const int handle_spacing = entries[1].y - entries[0].y;
  window_.Click(InWindow(entries[0]));
  ASSERT_NO_FATAL_FAILURE(TypeAndSee("handle", kRegisterWindowHandle));
  window_.Key("Return");
  ASSERT_TRUE(pw::WaitUntil([&] { return !service_.RequestsTo("/auth/v2/handles/anna.lee").empty(); }))
      << "the handle was not checked";

  // Step 2: the password and its repetition, one right under the other.
  entries = WaitForEntries("password", 2, handle_spacing - 10);
  ASSERT_EQ(entries.size(), 2u);
  window_.Click(InWindow(entries[0]));
  ASSERT_NO_FATAL_FAILURE(TypeAndSee("password", kRegisterWindowPassword));
  window_.Click(InWindow(entries[1]));
  ASSERT_NO_FATAL_FAILURE(TypeAndSee("repeat", kRegisterWindowPassword));
  window_.Key("Return");

  // Step 3: the words, no entry; "I wrote them down" is the accent button.
  std::optional<pw::Box> written;
  ASSERT_TRUE(WaitForScreen("words", [&](const adapters::Image& s) {
    window_.Nudge();
    written = AccentButtonInMiddle(s);
    return Entries(s).empty() && written && written->Width() > 40;
  })) << "the recovery words are not shown";
  window_.Click(InWindow(written->Centre()));

  // Step 4: the three asked words, then Return in the last one creates.
  entries = WaitForEntries("answers", 3);
  ASSERT_EQ(entries.size(), 3u);
  const std::array<std::string, 3> asked = AskedWords();
  for (size_t i = 0; i < 3; ++i) {
    window_.Click(InWindow(entries[i]));
    // A word may be as short as three letters.
    ASSERT_NO_FATAL_FAILURE(TypeAndSee("answer-" + std::to_string(i + 1), asked[i], 10));
  }
  window_.Key("Return");

  const std::optional<std::string> protected_mode("protected");
  EXPECT_TRUE(pw::WaitUntil(
      [&] {
        return service_.RequestsTo("/auth/v2/register/finish").size() == 1 && LibraryMode() == protected_mode &&
               AccountCurrent().value_or("") != "";
      },
      kRegisterWait))
      << "the account was not created here: library " << LibraryMode().value_or("-") << ", "
      << service_.RequestsTo("/auth/v2/register/start").size() << " starts, "
      << service_.RequestsTo("/auth/v2/register/finish").size() << " finishes";
  EXPECT_EQ(service_.RequestsTo("/auth/v2/register/start").size(), 1u);
  const std::optional<testing::FakeAccount> created = service_.Account(kRegisterWindowHandle);
  ASSERT_TRUE(created.has_value());
  std::optional<models::AuthSession> session;
  ASSERT_TRUE(pw::WaitUntil([&] { return (session = StoredSession()).has_value(); })) << "no session in the keyring";
  EXPECT_EQ(session->AccountID, created->ID);
  // The staged request is cleared once the sign-in that follows it is kept.
  EXPECT_TRUE(pw::WaitUntil([&] { return Query("SELECT COUNT(*) FROM account_client WHERE pending IS NOT NULL") == "0"; }))
      << "the registration's staged request stayed";
  // The wizard closes onto the new account's panel.
  std::optional<pw::Box> panel;
  std::optional<adapters::Image> registered = WaitForScreen("registered", [&](const adapters::Image& s) {
    std::optional<pw::Box> b = AccountButton(s);
    panel = b ? Popup(s, *b) : std::nullopt;
    return panel && BrowserShown(s) && LineEnd(s, *panel, kProfileHeaderLine);
  });
  ASSERT_TRUE(registered.has_value()) << "the account's panel did not open over the browser";

  // Signing out here, from the panel's header, asks first; then the session
  // ends at the service and here, and the library, still the account's,
  // asks for its password again.
  window_.Click(InWindow(*LineEnd(*registered, *panel, kProfileHeaderLine)));
  std::optional<pw::Box> confirm;
  // The confirmation's accent "Sign out"; the signed-in panel has no accent.
  ASSERT_TRUE(WaitForScreen("sign-out-confirm", [&](const adapters::Image& s) {
    confirm = AccentButtonInMiddle(s);
    return confirm && confirm->Width() > 40;
  })) << "signing out is not confirmed first";
  window_.Click(InWindow(confirm->Centre()));
  EXPECT_TRUE(pw::WaitUntil(
      [&] { return service_.RequestsTo("/auth/v2/session/logout").size() == 1 && !StoredSession().has_value(); },
      kRegisterWait))
      << "not signed out: " << service_.RequestsTo("/auth/v2/session/logout").size() << " sign-outs";
  EXPECT_EQ(LibraryMode(), protected_mode);
  std::optional<adapters::Image> reopened = UnlockWithPassword("signed-out", kRegisterWindowPassword);
  ASSERT_TRUE(reopened.has_value()) << "the password did not open the library after signing out";

  // Signing in again with the new account, from the panel's accent button.
  const size_t logins = service_.RequestsTo("/auth/v2/login/finish").size();
  ASSERT_NO_FATAL_FAILURE(SignInFromPanel(*AccountButton(*reopened), kRegisterWindowHandle, kRegisterWindowPassword));
  std::optional<models::AuthSession> signed_in;
  EXPECT_TRUE(pw::WaitUntil(
      [&] {
        signed_in = StoredSession();
        return service_.RequestsTo("/auth/v2/login/finish").size() == logins + 1 && signed_in.has_value();
      },
      kRegisterWait))
      << "the new account did not sign in again";
  ASSERT_TRUE(signed_in.has_value());
  EXPECT_EQ(signed_in->AccountID, created->ID);
  EXPECT_EQ(LibraryMode(), protected_mode);
  EXPECT_EQ(service_.RequestsTo("/auth/v2/register/start").size(), 1u) << "no second account";
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());

  // The next run: the library is the new account's; its password opens it.
  ASSERT_NO_FATAL_FAILURE(Launch());
  ASSERT_TRUE(UnlockWithPassword("unlocked", kRegisterWindowPassword).has_value());
  EXPECT_EQ(LibraryMode(), protected_mode);
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());
}

}  // namespace
}  // namespace hollvane::app
