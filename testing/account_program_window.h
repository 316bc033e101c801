// The real program with an account, seen from outside under an X server of
// the test's own: the driver, the fake account service the program talks to
// (through HOLLVANE_TEST_ACCOUNT_SERVICE), the program's keyring items (the
// throwaway keyring of scripts/ctest-in-session.sh) and the screen readings
// the account window tests share: the album browser, the account button and
// its account panel, the dialog's entries and accent, typed text. Each test
// gives the program a keyring service name of its own.
//
// Include it last: X11's macros (Bool, Status, None, ...) would change the
// names of headers included after it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hollvane/build_config.h"
#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/account/keyring_adapter.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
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

// Last: X11's macros would change the names above.
#include "testing/program_window_x11.h"

namespace hollvane::testing {

namespace account_window {
namespace fs = std::filesystem;
namespace pw = program_window;
using app::Container;
using app::Shell;
using app::kWindowTitle;
using namespace std::chrono_literals;

constexpr const char* kSignInScreen = "1600x1000x24";
constexpr const char* kSignInWindowHandle = "anna.lee";
constexpr const char* kSignInWindowPassword = "Otters hold hands 7";
constexpr const char* kSignInLoginFinish = "/auth/v2/login/finish";
// Two Argon2id derivations at the real cost, on a loaded machine.
constexpr auto kSignInWait = 120s;

inline bool SignInNear(const std::uint8_t* p, ui::Rgba c, int slack = 2) {
  return std::abs(p[0] - c.r) <= slack && std::abs(p[1] - c.g) <= slack && std::abs(p[2] - c.b) <= slack;
}
inline bool SignInBright(const std::uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }
// Typed text and a password's dots: brighter than every fill of a dialog.
inline bool SignInInk(const std::uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }
inline bool SignInAccent(const std::uint8_t* p) { return SignInNear(p, ui::ColorAccent, 0); }

inline int SignInCount(const adapters::Image& shot, pw::Point from, pw::Point to, bool (*is)(const std::uint8_t*)) {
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

class AccountProgramWindow : public pw::ProgramWindowTest {
 protected:
  AccountProgramWindow() : pw::ProgramWindowTest(kSignInScreen, {"xdotool", "import"}) {}

  void SetUp() override {
    pw::ProgramWindowTest::SetUp();
    if (!run_ || HasFatalFailure()) return;
    if (!testing::SharedTestKeyringAvailable()) GTEST_SKIP() << "no test keyring in this session";
    // The program's keyring items go under a service name of this test's
    // own: account window tests that run side by side never meet in the
    // keyring, so none waits for another.
    keyring_service_ = "hollvane-window-" + std::to_string(::getpid()) + "-" + run_->path().filename().string();
  }
  void TearDown() override {
    pw::ProgramWindowTest::TearDown();
    program_.Kill();
    if (!keyring_service_.empty()) (void)ProgramKeyring()->DeleteSession();
  }

  // The program's keyring items, read afresh: a repository keeps what it
  // read and wrote for the rest of its run.
  std::shared_ptr<repositories::AccountKeyringRepository> ProgramKeyring() const {
    return std::make_shared<repositories::AccountKeyringRepository>(ProgramKeyringItems());
  }
  std::shared_ptr<adapters::KeyringAdapter> ProgramKeyringItems() const {
    return std::make_shared<adapters::KeyringAdapter>(keyring_service_);
  }
  std::optional<models::AuthSession> StoredSession() const { return ProgramKeyring()->Session(); }

  // The account at the fake service, signed up through the real OPAQUE
  // registration with the program's own key stretching, so that the
  // program's sign-in with the password succeeds.
  void SignUpAtService(const std::string& handle, const std::string& password) {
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
    const testing::AccountKeyHierarchy h =
        testing::RegisterFakeAccount(service_, auth, **opaque, testing::NewAccountKeyCrypto(), handle, password);
    ASSERT_GT(h.Keys.AccountID, 0) << "the account was not registered";
    account_id_ = h.Keys.AccountID;
    signed_up_ = h;
    ASSERT_FALSE(db->Close());
  }

  // `extra`: more of the program's environment, as "NAME=value".
  void Launch(std::vector<std::string> extra = {}) {
    program_.Executable = "hollvane_loopback";
    std::vector<std::string> env{"HOLLVANE_TEST_ACCOUNT_SERVICE=" + service_.Origin(),
                                 "HOLLVANE_TEST_KEYRING_SERVICE=" + keyring_service_};
    env.insert(env.end(), extra.begin(), extra.end());
    // The keyring is reached over the test's session bus.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    ASSERT_TRUE(program_.Start({"-db", db_.string()}, home_, run_->path(), env));
    ASSERT_TRUE(window_.Find(kWindowTitle, program_.Pid())) << "no window titled " << kWindowTitle << " appeared";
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
  // The middles of the lines of text in `box`, from the top: the panel's
  // title and entries (its muted status line is too dim to count). Rows of
  // ink at most two apart belong to one line; a line needs 10 ink pixels.
  // The middle of the accent fill in `box`: the panel's "Sign in" button.
  std::optional<pw::Point> AccentButton(const adapters::Image& s, const pw::Box& box) const {
    std::optional<pw::Box> fill = pw::Bounds(s, box.min, box.max, SignInAccent);
    if (!fill || fill->Width() < 60 || fill->Height() < 16) return std::nullopt;
    return fill->Centre();
  }
  // A little left of the right end of the ink on the panel's line of text
  // `line` (from 0 at the top): an action at the end of that row. The
  // profile's header, with "Sign out" at its end, is line 2, under the
  // panel's title and its tabs.
  std::optional<pw::Point> LineEnd(const adapters::Image& s, const pw::Box& box, size_t line) const {
    const std::vector<pw::Point> lines = TextLines(s, box);
    if (lines.size() <= line) return std::nullopt;
    const int y = lines[line].y;
    for (int x = box.max.x - 2; x > box.min.x + box.Width() / 2; --x) {
      for (int dy = -4; dy <= 4; ++dy) {
        if (SignInInk(s.At(x, y + dy))) return pw::Point{x - 12, y};
      }
    }
    return std::nullopt;
  }
  std::vector<pw::Point> TextLines(const adapters::Image& s, const pw::Box& box) const {
    auto ink_in_row = [&](int y) {
      int n = 0;
      for (int x = box.min.x; x < box.max.x; ++x) n += SignInInk(s.At(x, y)) ? 1 : 0;
      return n;
    };
    std::vector<pw::Point> lines;
    int top = -1, last = -1, ink = 0;
    auto close_line = [&] {
      if (top >= 0 && ink >= 10) lines.push_back(pw::Point{box.min.x + 60, (top + last) / 2});
      top = -1;
      ink = 0;
    };
    for (int y = box.min.y; y < box.max.y; ++y) {
      const int n = ink_in_row(y);
      if (n == 0) continue;
      if (top >= 0 && y - last > 3) close_line();
      if (top < 0) top = y;
      last = y;
      ink += n;
    }
    close_line();
    return lines;
  }
  // The middle of the last line of bright text in `box`: the panel's last entry.
  std::optional<pw::Point> LastTextLine(const adapters::Image& s, const pw::Box& box) const {
    std::vector<pw::Point> lines = TextLines(s, box);
    if (lines.empty()) return std::nullopt;
    return lines.back();
  }
  int InkInMiddle(const adapters::Image& s) const {
    const pw::Point size = window_.Size();
    return SignInCount(s, OnScreen(pw::Point{size.x / 2 - 300, 100}), OnScreen(pw::Point{size.x / 2 + 300, size.y - 100}),
                       SignInInk);
  }
  // The entries of the dialog over the middle of the window, from the top:
  // the rows where an entry's fill spans most of the dialog's width (screen
  // coordinates). `min_fill`: how many pixels of a row an entry's fill
  // covers at least (placeholders take their share).
  std::vector<pw::Point> Entries(const adapters::Image& s, int min_fill = 300) const {
    const pw::Point size = window_.Size();
    const pw::Point from = OnScreen(pw::Point{size.x / 2 - 300, 100}), to = OnScreen(pw::Point{size.x / 2 + 300, size.y - 100});
    std::vector<pw::Point> centres;
    int band_top = -1;
    for (int y = from.y; y <= to.y; ++y) {
      int fill = 0;
      for (int x = from.x; y < to.y && x < to.x; ++x) fill += SignInNear(s.At(x, y), ui::ColorInput, 1) ? 1 : 0;
      if (fill > min_fill && band_top < 0) band_top = y;
      if (fill <= min_fill && band_top >= 0) {
        if (y - band_top >= 10) centres.push_back(pw::Point{size.x / 2 + window_.Origin().x, (band_top + y) / 2});
        band_top = -1;
      }
    }
    return centres;
  }
  // The accent button farthest down around the middle: a dialog's primary
  // action (screen coordinates).
  std::optional<pw::Box> AccentButtonInMiddle(const adapters::Image& s) const {
    const pw::Point size = window_.Size();
    return pw::Bounds(s, OnScreen(pw::Point{size.x / 2 - 300, 100}),
                      OnScreen(pw::Point{size.x / 2 + 300, size.y - 100}), SignInAccent);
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
  // `min_ink`: how many more bright pixels the typed text adds at least.
  void TypeAndSee(const std::string& name, const std::string& text, int min_ink = 40) {
    std::optional<adapters::Image> before = WaitForScreen(name + "-before", [](const adapters::Image&) { return true; });
    ASSERT_TRUE(before.has_value());
    const int bright = InkInMiddle(*before);
    window_.Type(text);
    ASSERT_TRUE(WaitForScreen(name, [&](const adapters::Image& s) {
      window_.Nudge();
      return InkInMiddle(s) > bright + min_ink;
    })) << "the typed " << name << " is not shown";
  }

  // The unlock card, the password typed into it and Return; the album
  // browser it opens, or nothing (with a failure).
  std::optional<adapters::Image> UnlockWithPassword(const std::string& name, const std::string& password) {
    std::vector<pw::Point> entries;
    const bool card = WaitForScreen(name + "-card", [&](const adapters::Image& s) {
                        entries = Entries(s);
                        return AccentInMiddle(s) && !BrowserShown(s) && entries.size() == 1;
                      }).has_value();
    EXPECT_TRUE(card) << "the unlock card with its password entry is not shown";
    if (!card) return std::nullopt;
    window_.Click(InWindow(entries[0]));
    TypeAndSee(name + "-password", password);
    if (HasFailure()) return std::nullopt;
    window_.Key("Return");
    // The unlock's key derivation runs at its real cost, on a loaded machine.
    std::optional<adapters::Image> browser = WaitForScreen(
        name, [&](const adapters::Image& s) { return BrowserShown(s) && AccountButton(s); }, 120s);
    EXPECT_TRUE(browser.has_value()) << "the password did not open the album browser";
    return browser;
  }

  // Opens the panel at the account `button`, taps its accent "Sign in" and
  // signs in with `handle` and `password` in the dialog. The handle entry
  // has the focus already; each entry is clicked all the same, so that the
  // typing never depends on which frame the focus arrived in.
  void SignInFromPanel(const pw::Box& button, const std::string& handle, const std::string& password) {
    window_.Click(InWindow(button.Centre()));
    std::optional<pw::Box> panel;
    std::optional<adapters::Image> opened = WaitForScreen("panel", [&](const adapters::Image& s) {
      panel = Popup(s, button);
      return panel && AccentButton(s, *panel);
    });
    ASSERT_TRUE(opened.has_value()) << "the account panel offers no sign-in";
    window_.Click(InWindow(*AccentButton(*opened, *panel)));
    std::vector<pw::Point> entries;
    ASSERT_TRUE(WaitForScreen("sign-in-dialog", [&](const adapters::Image& s) {
      entries = Entries(s);
      return !Popup(s, button) && AccentInMiddle(s) && entries.size() == 2;
    })) << "the sign-in dialog did not open";
    window_.Click(InWindow(entries[0]));
    ASSERT_NO_FATAL_FAILURE(TypeAndSee("sign-in-handle", handle));
    window_.Click(InWindow(entries[1]));
    ASSERT_NO_FATAL_FAILURE(TypeAndSee("sign-in-password", password));
    window_.Key("Return");
  }

  // The account client row: its generation and whether it signs in by itself.
  std::optional<std::string> AccountClient() const {
    return Query("SELECT generation || '/' || auto_sign_in FROM account_client");
  }
  std::optional<std::string> LibraryMode() const { return Query("SELECT mode FROM library_access"); }

  testing::FakeAccountService service_;
  std::string keyring_service_;  // the program's keyring service in this test
  int64_t account_id_ = 0;
  // The keys and recovery words of the account SignUpAtService made.
  testing::AccountKeyHierarchy signed_up_;
  SignInDriver window_;
};

}  // namespace account_window

using account_window::AccountProgramWindow;

}  // namespace hollvane::testing
