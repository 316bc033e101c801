// The real program on a protected library, seen from outside under an X
// server of the test's own: the unlock card comes first, a wrong password
// says so and opens nothing, the right one opens the album browser.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/lib/context.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/app/window.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/widgets/album_navigator/albums_view.h"
#include "testing/app_container.h"
#include "testing/account_key_hierarchy.h"
#include "testing/db_fixtures.h"
#include "testing/program_window.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;
namespace pw = testing::program_window;

constexpr const char* kUnlockScreen = "1600x1000x24";
// The album browser starts under the shell's header.
constexpr int kUnlockPagesTop = static_cast<int>(Shell::kHeaderHeight);
constexpr const char* kUnlockRightPassword = "Blue heron at dawn 42";

bool IsUnlockAccent(const std::uint8_t* p) {
  return p[0] == ui::ColorAccent.r && p[1] == ui::ColorAccent.g && p[2] == ui::ColorAccent.b;
}
bool IsUnlockError(const std::uint8_t* p) {
  return p[0] > 200 && p[1] > 40 && p[1] < 110 && p[2] > 50 && p[2] < 120;
}

class RealUnlockWindow : public pw::ProgramWindowTest {
 protected:
  RealUnlockWindow() : pw::ProgramWindowTest(kUnlockScreen, {"xdotool", "import"}) {}

  // One album, selected, and the library protected by a key hierarchy made
  // as registration makes it, before the program first runs.
  void ProtectedLibraryBeforeLaunch() {
    const fs::path family = home_ / "Photos/Family";
    const std::uint8_t teal[3] = {20, 200, 200};
    pw::WritePhoto(family / "lake.jpg", 96, 72, teal);
    testing::DbTestLog log;
    testing::MigratedContainer app = testing::NewMigratedContainer(db_, log);
    std::shared_ptr<adapters::SqliteAdapter> db = app.db;
    ASSERT_NE(db, nullptr);
    testing::RegisterSelectedAlbum(*app.container, family);
    const testing::AccountKeyHierarchy h =
        testing::MakeAccountKeyHierarchy(testing::NewAccountKeyCrypto(), kUnlockRightPassword);
    repositories::LibraryAccessRepository access(db);
    ASSERT_TRUE(access.Replace(Context::Background(), 1, h.Keys).ok());
    ASSERT_FALSE(db->Close());
  }

  void TypeAndEnter(const std::string& text) {
    // A click in the card's password entry, found by its fill.
    std::optional<adapters::Image> card = WaitForScreen("entry", [&](const adapters::Image& s) {
      return PasswordEntry(s).has_value();
    });
    ASSERT_TRUE(card.has_value()) << "the card shows no password entry";
    entry_ = *PasswordEntry(*card);
    window_.Click(pw::Point{entry_.Centre().x - window_.Origin().x, entry_.Centre().y - window_.Origin().y});
    // Typed for real (XTEST), as a keyboard does: the entry has the focus.
    pw::Xdo({"type", "--delay", "20", text});
    // Return once the entry shows the typed (masked) text: a Return that
    // arrives in the frame of the typing finds the entry still empty.
    ASSERT_TRUE(WaitForScreen("typed", [&](const adapters::Image& s) { return EntryFilled(s); }));
    pw::Xdo({"key", "Return"});
  }

  pw::Point OnScreen(pw::Point p) const { return pw::Point{window_.Origin().x + p.x, window_.Origin().y + p.y}; }

  // The rows where the input fill spans most of the card's width: the
  // password entry (screen coordinates). Its rounded ends and the card's
  // anti-aliased edge are left out by the count per row.
  std::optional<pw::Box> PasswordEntry(const adapters::Image& s) {
    const pw::Point from = OnScreen(pw::Point{window_.Size().x / 2 - 260, 40});
    const pw::Point to = OnScreen(pw::Point{window_.Size().x / 2 + 260, window_.Size().y - 40});
    auto input = [](const std::uint8_t* p) {
      return std::abs(p[0] - ui::ColorInput.r) <= 1 && std::abs(p[1] - ui::ColorInput.g) <= 1 &&
             std::abs(p[2] - ui::ColorInput.b) <= 1;
    };
    int top = -1;
    for (int y = from.y; y < std::min(to.y, s.Height); ++y) {
      int fill = 0;
      for (int x = from.x; x < to.x && x < s.Width; ++x) fill += input(s.At(x, y)) ? 1 : 0;
      if (fill > 300 && top < 0) top = y;
      if (fill <= 300 && top >= 0) {
        if (y - top < 10) {
          top = -1;
          continue;
        }
        const int middle = (top + y) / 2;
        std::optional<pw::Box> band = pw::Bounds(s, pw::Point{from.x, middle}, pw::Point{to.x, middle + 1}, input);
        return pw::Box{pw::Point{band->min.x, top}, pw::Point{band->max.x, y}};
      }
    }
    return std::nullopt;
  }
  bool EntryFilled(const adapters::Image& s) {
    std::optional<pw::Box> dots = pw::Bounds(s, pw::Point{entry_.min.x + 4, entry_.min.y + 2},
                                             pw::Point{entry_.max.x - 4, entry_.max.y - 2},
                                             [](const std::uint8_t* p) { return p[0] > 190 && p[1] > 190; });
    return dots && dots->Width() > 30;
  }
  // The card's accent (its lock and its sign-in button) around the middle.
  bool CardShown(const adapters::Image& s) {
    const pw::Point mid{window_.Size().x / 2, window_.Size().y / 2};
    std::optional<pw::Box> accent = pw::Bounds(s, OnScreen(pw::Point{mid.x - 260, mid.y - 160}),
                                               OnScreen(pw::Point{mid.x + 260, mid.y + 160}), IsUnlockAccent);
    return accent && accent->Width() > 20;
  }
  bool ProblemShown(const adapters::Image& s) {
    std::optional<pw::Box> red =
        pw::Bounds(s, OnScreen(pw::Point{0, 0}), OnScreen(window_.Size()), IsUnlockError);
    return red && red->Width() > 60;
  }
  bool BrowserShown(const adapters::Image& s) {
    const int right = static_cast<int>(widgets::album_navigator::AlbumsView::kWidth);
    std::optional<pw::Box> button =
        pw::Bounds(s, OnScreen(pw::Point{right - 90, kUnlockPagesTop + 8}),
                      OnScreen(pw::Point{right, kUnlockPagesTop + 44}), IsUnlockAccent);
    return button && button->Width() > 20;
  }

  pw::MainWindowDriver window_;
  pw::Box entry_;  // the password entry, as last found
};

TEST_F(RealUnlockWindow, AWrongPasswordIsRefusedAndTheRightOneOpensTheLibrary) {
  if (!OnOwnDisplay()) return;
  ProtectedLibraryBeforeLaunch();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program_.Start({"-db", db_.string()}, home_, run_->path()));
  ASSERT_TRUE(window_.Find(kWindowTitle, program_.Pid())) << "no window titled " << kWindowTitle << " appeared";

  // The password card stands, drawn before anything is typed into it: no
  // browser behind it, no scan yet.
  ASSERT_TRUE(WaitForScreen("card", [&](const adapters::Image& s) { return CardShown(s) && !BrowserShown(s); }));
  TypeAndEnter("not my password");
  ASSERT_TRUE(WaitForScreen("wrong", [&](const adapters::Image& s) { return ProblemShown(s); }))
      << "no refusal was shown";
  EXPECT_EQ(Query("SELECT COUNT(*) FROM photos"), "0") << "a refused library was scanned";

  TypeAndEnter(kUnlockRightPassword);
  EXPECT_TRUE(WaitForScreen("browser", [&](const adapters::Image& s) { return BrowserShown(s); }))
      << "the album browser did not open";
  EXPECT_TRUE(pw::WaitUntil([&] { return Query("SELECT COUNT(*) FROM photos") == std::optional<std::string>("1"); }))
      << "the unlocked library was not prepared";
}

}  // namespace
}  // namespace hollvane::app
