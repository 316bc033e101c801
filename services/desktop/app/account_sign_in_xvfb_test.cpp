// The real program signing in to an account, seen from outside under an X
// server of the test's own: the toolbar's account panel opens the sign-in
// dialog, the typed handle and password sign in against the fake account
// service on 127.0.0.1, and the library becomes the account's. The next run
// shows the unlock card; the password opens the library and the program
// signs in again by itself. The keyring is the real one of the test's D-Bus
// session (the throwaway keyring of scripts/ctest-in-session.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hollvane/build_config.h"
#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/keyring_adapter.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/usecases/account_auth_request_send_use_case.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/shell.h"
#include "services/desktop/app/window.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/widgets/album_navigator/albums_view.h"
#include "testing/account_key_hierarchy.h"
#include "testing/account_registration.h"
#include "testing/app_container.h"
#include "testing/db_fixtures.h"
#include "testing/fake_account_service.h"
#include "testing/keyring_session.h"
#include "testing/program_window.h"

// Last: X11's macros (Bool, Status, None, ...) would change the names above.
#include "testing/program_window_x11.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;
namespace pw = testing::program_window;
using namespace std::chrono_literals;

constexpr const char* kSignInScreen = "1600x1000x24";
constexpr const char* kSignInWindowHandle = "anna.lee";
constexpr const char* kSignInWindowPassword = "Otters hold hands 7";
constexpr const char* kSignInLoginFinish = "/auth/v2/login/finish";
// Two Argon2id derivations at the real cost, on a loaded machine.
constexpr auto kSignInWait = 120s;

bool SignInNear(const std::uint8_t* p, ui::Rgba c, int slack = 2) {
  return std::abs(p[0] - c.r) <= slack && std::abs(p[1] - c.g) <= slack && std::abs(p[2] - c.b) <= slack;
}
bool SignInBright(const std::uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }
// Typed text and a password's dots: brighter than every fill of a dialog.
bool SignInInk(const std::uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }
bool SignInAccent(const std::uint8_t* p) { return SignInNear(p, ui::ColorAccent, 0); }

int SignInCount(const adapters::Image& shot, pw::Point from, pw::Point to, bool (*is)(const std::uint8_t*)) {
  int n = 0;
  for (int y = std::max(0, from.y); y < std::min(shot.Height, to.y); ++y) {
    for (int x = std::max(0, from.x); x < std::min(shot.Width, to.x); ++x) n += is(shot.At(x, y)) ? 1 : 0;
  }
  return n;
}

// The driver with the window manager's close request and keys pressed as a
// finger holds them: a press and release within one frame would go unseen.
class SignInDriver : public pw::MainWindowDriver {
 public:
  bool AskToClose() { return pw::AskWindowToClose(std::strtoul(Id().c_str(), nullptr, 10)); }
  void Key(const std::string& name) {
    pw::Xdo({"keydown", name});
    pw::Xdo({"keyup", name});
  }
  void Type(const std::string& text) { pw::Xdo({"type", "--delay", "60", text}); }
  // The program draws on events: a small move of the pointer gets it a
  // frame, so that what it took in is drawn for the next screenshot.
  void Nudge() {
    const pw::Point at = pointer_at_;
    pointer_at_ = pw::Point{at.x == 5 ? 6 : 5, 5};
    MoveTo(pointer_at_);
  }

 private:
  pw::Point pointer_at_{5, 5};
};

class AccountSignInWindow : public pw::ProgramWindowTest {
 protected:
  AccountSignInWindow() : pw::ProgramWindowTest(kSignInScreen, {"xdotool", "import"}) {}

  void SetUp() override {
    pw::ProgramWindowTest::SetUp();
    if (!run_ || HasFatalFailure()) return;
    if (!testing::SharedTestKeyringAvailable()) GTEST_SKIP() << "no test keyring in this session";
    keyring_ready_ = true;
    // A session left by an earlier failed run would sign in by itself.
    (void)ProgramKeyring()->DeleteSession();
  }
  void TearDown() override {
    pw::ProgramWindowTest::TearDown();
    program_.Kill();
    if (keyring_ready_) (void)ProgramKeyring()->DeleteSession();
  }

  // The program's keyring items, read afresh: a repository keeps what it
  // read and wrote for the rest of its run.
  static std::shared_ptr<repositories::AccountKeyringRepository> ProgramKeyring() {
    return std::make_shared<repositories::AccountKeyringRepository>(
        std::make_shared<adapters::KeyringAdapter>(build_config::kKeyringService));
  }
  std::optional<models::AuthSession> StoredSession() const { return ProgramKeyring()->Session(); }

  // The account at the fake service, signed up through the real OPAQUE
  // registration with the program's own key stretching, so that the
  // program's sign-in with the password succeeds.
  void RegisterAccount() {
    testing::DbTestLog log;
    app::ContainerSettings settings = testing::TestContainerSettings(log);
    settings.account_service_url = service_.Origin();
    Container c(Context::Background(), (run_->path() / "registration.db").string(), settings);
    std::shared_ptr<adapters::SqliteAdapter> db = c.BuildDB();
    ASSERT_NE(db, nullptr);
    ASSERT_FALSE(migrations::Run(*db, *log));
    std::shared_ptr<usecases::IClientRequestSendUseCase> send = c.BuildClientRequestSendUseCase();
    ASSERT_NE(send, nullptr);
    usecases::AccountAuthRequestSendUseCase auth(send, usecases::AccountAuthRetryOptions{});
    auto opaque = adapters::opaque::NewOpaqueClientAdapter(service_.Origin(), adapters::NewAsyncAdapter());
    ASSERT_TRUE(opaque.ok());
    const testing::AccountKeyHierarchy h = testing::RegisterFakeAccount(
        service_, auth, **opaque, testing::NewAccountKeyCrypto(), kSignInWindowHandle, kSignInWindowPassword);
    ASSERT_GT(h.Keys.AccountID, 0) << "the account was not registered";
    account_id_ = h.Keys.AccountID;
    ASSERT_FALSE(db->Close());
  }

  void Launch() {
    program_.Executable = "hollvane_loopback";
    std::vector<std::string> env{"HOLLVANE_TEST_ACCOUNT_SERVICE=" + service_.Origin()};
    // The keyring is reached over the test's session bus.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    ASSERT_TRUE(program_.Start({"-db", db_.string()}, home_, run_->path(), env));
    ASSERT_TRUE(window_.Find(kWindowTitle)) << "no window titled " << kWindowTitle << " appeared";
  }

  void CloseAndExpectCleanExit() {
    ASSERT_TRUE(window_.AskToClose()) << "could not send the close request";
    std::optional<int> status = program_.WaitExit(pw::kStateWait);
    ASSERT_TRUE(status.has_value()) << "the program kept running after its window was closed";
    EXPECT_EQ(*status, 0) << program_.Stderr();
  }

  pw::Point OnScreen(pw::Point p) const { return pw::Point{window_.Origin().x + p.x, window_.Origin().y + p.y}; }
  pw::Point InWindow(pw::Point p) const { return pw::Point{p.x - window_.Origin().x, p.y - window_.Origin().y}; }

  // The album navigator's add-album button under the header.
  bool BrowserShown(const adapters::Image& s) const {
    const int right = static_cast<int>(widgets::album_navigator::AlbumsView::kWidth);
    const int top = static_cast<int>(Shell::kHeaderHeight);
    std::optional<pw::Box> button =
        pw::Bounds(s, OnScreen(pw::Point{right - 90, top + 8}), OnScreen(pw::Point{right, top + 44}), SignInAccent);
    return button && button->Width() > 20;
  }
  // The account button: the rounded border at the toolbar's right end (screen coordinates).
  std::optional<pw::Box> AccountButton(const adapters::Image& s) const {
    const int w = window_.Size().x;
    return pw::Bounds(s, OnScreen(pw::Point{w - 320, 2}),
                      OnScreen(pw::Point{w, static_cast<int>(Shell::kToolbarHeight) - 2}),
                      [](const std::uint8_t* p) { return SignInNear(p, ui::ColorBorder); });
  }
  // The account panel below the account button, right-aligned with it (screen coordinates).
  std::optional<pw::Box> Popup(const adapters::Image& s, const pw::Box& button) const {
    std::optional<pw::Box> box = pw::Bounds(s, pw::Point{button.max.x - 320, button.max.y + 1},
                                            pw::Point{button.max.x + 8, button.max.y + 400},
                                            [](const std::uint8_t* p) { return SignInNear(p, ui::ColorSurface); });
    if (box && box->Width() > 280 && box->Height() > 40) return box;
    return std::nullopt;
  }
  // The middle of the accent fill in `box`: the panel's "Sign in" button.
  std::optional<pw::Point> AccentButton(const adapters::Image& s, const pw::Box& box) const {
    std::optional<pw::Box> fill = pw::Bounds(s, box.min, box.max, SignInAccent);
    if (!fill || fill->Width() < 60 || fill->Height() < 16) return std::nullopt;
    return fill->Centre();
  }
  int InkInMiddle(const adapters::Image& s) const {
    const pw::Point size = window_.Size();
    return SignInCount(s, OnScreen(pw::Point{size.x / 2 - 300, 100}), OnScreen(pw::Point{size.x / 2 + 300, size.y - 100}),
                       SignInInk);
  }
  // The entries of the dialog over the middle of the window, from the top:
  // the rows where an entry's fill spans most of the dialog's width (screen
  // coordinates).
  std::vector<pw::Point> Entries(const adapters::Image& s) const {
    const pw::Point size = window_.Size();
    const pw::Point from = OnScreen(pw::Point{size.x / 2 - 300, 100}), to = OnScreen(pw::Point{size.x / 2 + 300, size.y - 100});
    std::vector<pw::Point> centres;
    int band_top = -1;
    for (int y = from.y; y <= to.y; ++y) {
      int fill = 0;
      for (int x = from.x; y < to.y && x < to.x; ++x) fill += SignInNear(s.At(x, y), ui::ColorInput, 1) ? 1 : 0;
      if (fill > 300 && band_top < 0) band_top = y;
      if (fill <= 300 && band_top >= 0) {
        if (y - band_top >= 10) centres.push_back(pw::Point{size.x / 2 + window_.Origin().x, (band_top + y) / 2});
        band_top = -1;
      }
    }
    return centres;
  }
  // Accent around the middle: the unlock card (its lock and its button) or
  // the sign-in dialog (its button).
  bool AccentInMiddle(const adapters::Image& s) const {
    const pw::Point mid{window_.Size().x / 2, window_.Size().y / 2};
    std::optional<pw::Box> accent = pw::Bounds(s, OnScreen(pw::Point{mid.x - 260, mid.y - 160}),
                                               OnScreen(pw::Point{mid.x + 260, mid.y + 160}), SignInAccent);
    return accent && accent->Width() > 20;
  }

  // Types `text` into the focused entry and waits until it is drawn: keys
  // that arrive before the frame that shows the last ones may be lost with
  // the next focus change.
  void TypeAndSee(const std::string& name, const std::string& text) {
    std::optional<adapters::Image> before = WaitForScreen(name + "-before", [](const adapters::Image&) { return true; });
    ASSERT_TRUE(before.has_value());
    const int bright = InkInMiddle(*before);
    window_.Type(text);
    ASSERT_TRUE(WaitForScreen(name, [&](const adapters::Image& s) {
      window_.Nudge();
      return InkInMiddle(s) > bright + 40;
    })) << "the typed " << name << " is not shown";
  }

  // The account client row: its generation and whether it signs in by itself.
  std::optional<std::string> AccountClient() const {
    return Query("SELECT generation || '/' || auto_sign_in FROM account_client");
  }
  std::optional<std::string> LibraryMode() const { return Query("SELECT mode FROM library_access"); }

  testing::FakeAccountService service_;
  bool keyring_ready_ = false;
  int64_t account_id_ = 0;
  SignInDriver window_;
};

TEST_F(AccountSignInWindow, SignsInFromTheToolbarAndUnlocksWithThePasswordAfterARestart) {
  if (!OnOwnDisplay()) return;
  const fs::path family = home_ / "Photos/Family";
  const std::uint8_t teal[3] = {20, 200, 200}, rose[3] = {220, 90, 120};
  pw::WritePhoto(family / "lake.jpg", 96, 72, teal);
  pw::WritePhoto(family / "garden.jpg", 80, 60, rose);
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Family"));
  ASSERT_TRUE(pw::ExecSql(db_, "INSERT INTO app_state (key, value, updated_at) SELECT 'selected_album_id', id, "
                               "'2024-01-01T00:00:00Z' FROM albums;"));
  ASSERT_NO_FATAL_FAILURE(RegisterAccount());
  ASSERT_EQ(LibraryMode(), "guest");
  ASSERT_EQ(AccountClient(), "1/0");

  ASSERT_NO_FATAL_FAILURE(Launch());
  std::optional<adapters::Image> browser =
      WaitForScreen("browser", [&](const adapters::Image& s) { return BrowserShown(s) && AccountButton(s); });
  ASSERT_TRUE(browser.has_value()) << "the album browser with the account button did not open";
  const pw::Box button = *AccountButton(*browser);

  // The account panel; a guest's only button is "Sign in", in the accent.
  window_.Click(InWindow(button.Centre()));
  std::optional<pw::Box> popup;
  std::optional<adapters::Image> opened = WaitForScreen("popup", [&](const adapters::Image& s) {
    popup = Popup(s, button);
    return popup.has_value() && AccentButton(s, *popup).has_value();
  });
  ASSERT_TRUE(opened.has_value()) << "the account panel did not open";
  window_.Click(InWindow(*AccentButton(*opened, *popup)));

  // The dialog: its two entries and its accent "Sign in" button. The handle
  // entry has the focus already; each entry is clicked all the same, so that
  // the typing never depends on which frame the focus arrived in.
  std::vector<pw::Point> entries;
  ASSERT_TRUE(WaitForScreen("dialog", [&](const adapters::Image& s) {
    entries = Entries(s);
    return !Popup(s, button) && AccentInMiddle(s) && entries.size() == 2;
  })) << "the sign-in dialog did not open";
  window_.Click(InWindow(entries[0]));
  ASSERT_NO_FATAL_FAILURE(TypeAndSee("handle", kSignInWindowHandle));
  window_.Click(InWindow(entries[1]));
  ASSERT_NO_FATAL_FAILURE(TypeAndSee("password", kSignInWindowPassword));
  window_.Key("Return");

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
  ASSERT_TRUE(WaitForScreen("unlock-card", [&](const adapters::Image& s) { return AccentInMiddle(s) && !BrowserShown(s); }))
      << "the unlock card is not shown";
  window_.Click(pw::Point{window_.Size().x / 2, window_.Size().y / 2 + 11});
  ASSERT_NO_FATAL_FAILURE(TypeAndSee("unlock-password", kSignInWindowPassword));
  window_.Key("Return");
  ASSERT_TRUE(WaitForScreen("unlocked", [&](const adapters::Image& s) { return BrowserShown(s); }))
      << "the album browser did not open";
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
