// The main window of the real program, seen from outside under an X server
// of the test's own: what it costs while nobody uses it, its tooltips, how
// it names itself to the desktop, and what its welcome screen says of faces.
//
// Processor time is read from /proc as a count of the process's own work
// (every thread), not timed; the bounds are generous, so a loaded machine
// only makes the program use less of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/context.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/app/window.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/widgets/album_navigator/albums_view.h"
#include "testing/app_container.h"
#include "testing/db_fixtures.h"
#include "testing/program_window.h"
#include "testing/stand_in_build.h"
#include "testing/temp_dir.h"
#include "testing/ui_headless.h"
#include "testing/ui_xvfb.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;
namespace pw = testing::program_window;
using namespace std::chrono_literals;

constexpr const char* kMainScreen = "1600x1000x24";
// How long the idle window is watched, and the processor time it may use
// meanwhile: a tenth of one core. A window that draws while nothing moves
// uses several cores under software OpenGL.
constexpr auto kIdleWatch = 3s;
constexpr auto kIdleBudget = 300ms;
// The pages start under the shell's header.
constexpr int kMainPagesTop = static_cast<int>(Shell::kHeaderHeight);

constexpr std::uint8_t kMainMagenta[3] = {230, 30, 230};
bool IsMainMagenta(const std::uint8_t* p) { return p[0] > 180 && p[2] > 180 && p[1] < 100; }
bool IsMainAccent(const std::uint8_t* p) {
  return p[0] == ui::ColorAccent.r && p[1] == ui::ColorAccent.g && p[2] == ui::ColorAccent.b;
}
// The tooltip's text (ColorText) and nothing else near the grid's header.
bool IsMainText(const std::uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

class RealMainWindow : public pw::ProgramWindowTest {
 protected:
  RealMainWindow() : pw::ProgramWindowTest(kMainScreen, {"xdotool", "import", "xprop"}) {}

  // Records the folder as an album, as the add-album flow does, and makes
  // it the selected one, before the program first runs on the database.
  void AlbumBeforeLaunch(const fs::path& folder) {
    testing::DbTestLog log;
    testing::MigratedContainer app = testing::NewMigratedContainer(db_, log);
    ASSERT_NE(app.db, nullptr);
    testing::RegisterSelectedAlbum(*app.container, folder);
    ASSERT_FALSE(app.db->Close());
  }

  void Launch() {
    ASSERT_TRUE(program_.Start({"-db", db_.string()}, home_, run_->path()));
    ASSERT_TRUE(window_.Find(kWindowTitle, program_.Pid())) << "no window titled " << kWindowTitle << " appeared";
  }

  // A point of the window, and the bounds of what `is` holds for in the
  // window's area [from, to), in screen coordinates.
  pw::Point OnScreen(pw::Point p) const { return pw::Point{window_.Origin().x + p.x, window_.Origin().y + p.y}; }
  std::optional<pw::Box> BoundsInWindow(const adapters::Image& shot, pw::Point from, pw::Point to,
                                        const std::function<bool(const std::uint8_t*)>& is) const {
    return pw::Bounds(shot, OnScreen(from), OnScreen(to), is);
  }

  // The album browser is up: its add-album button is drawn in the accent.
  void WaitForTheBrowser() {
    const int right = static_cast<int>(widgets::album_navigator::AlbumsView::kWidth);
    ASSERT_TRUE(WaitForScreen("browser", [&](const adapters::Image& s) {
      std::optional<pw::Box> button = BoundsInWindow(s, pw::Point{right - 90, kMainPagesTop + 8},
                                                      pw::Point{right, kMainPagesTop + 44}, IsMainAccent);
      return button && button->Width() > 20;
    })) << "the album browser did not open";
  }

  // The grid shows the photo's thumbnail.
  std::optional<adapters::Image> WaitForTheThumbnail() {
    const pw::Point from{static_cast<int>(widgets::album_navigator::AlbumsView::kWidth), 0};
    return WaitForScreen("grid", [&](const adapters::Image& s) {
      std::optional<pw::Box> tile = BoundsInWindow(s, from, window_.Size(), IsMainMagenta);
      return tile && tile->Width() > 64 && tile->Height() > 48;
    });
  }

  // Starts the program on an album of one photo, selected; the screen once
  // the grid shows the photo, or nothing.
  std::optional<adapters::Image> LaunchOnAnAlbum() {
    const fs::path family = home_ / "Photos/Family";
    pw::WritePhoto(family / "beach.jpg", 96, 72, kMainMagenta);
    AlbumBeforeLaunch(family);
    if (HasFatalFailure()) return std::nullopt;
    Launch();
    if (HasFatalFailure()) return std::nullopt;
    return WaitForTheThumbnail();
  }

  // The processor time the program uses over kIdleWatch with nobody at it
  // stays under kIdleBudget.
  void ExpectIdle(const std::string& what) {
    // The pointer rests outside the window, so no hover changes anything.
    pw::Xdo({"mousemove", "--sync", std::to_string(window_.Size().x + 100), std::to_string(window_.Size().y + 100)});
    // The last frames of what was going on settle first.
    std::this_thread::sleep_for(1s);
    const std::optional<std::chrono::milliseconds> before = program_.CpuTime();
    std::this_thread::sleep_for(kIdleWatch);
    const std::optional<std::chrono::milliseconds> after = program_.CpuTime();
    ASSERT_TRUE(before && after) << "the program is not running";
    const std::chrono::milliseconds used = *after - *before;
    EXPECT_LT(used, kIdleBudget) << what << " used " << used.count() << " ms of processor time in "
                                 << std::chrono::milliseconds(kIdleWatch).count() << " ms with nothing happening";
  }

  pw::MainWindowDriver window_;
};

TEST_F(RealMainWindow, TheIdleWelcomeScreenUsesAlmostNoProcessor) {
  if (!OnOwnDisplay()) return;
  Launch();
  WaitForTheBrowser();
  if (HasFatalFailure()) return;
  ExpectIdle("the welcome screen");
}

TEST_F(RealMainWindow, AnIdleOpenAlbumUsesAlmostNoProcessor) {
  if (!OnOwnDisplay()) return;
  ASSERT_TRUE(LaunchOnAnAlbum()) << "the album's grid did not show the photo";
  ExpectIdle("the open album");
}

// The tile-size slider sits at the right end of the grid's header bar; a
// pointer that rests on it brings its tooltip, "Tile size", under it.
TEST_F(RealMainWindow, RestingOnTheTileSizeSliderShowsItsTooltip) {
  if (!OnOwnDisplay()) return;
  std::optional<adapters::Image> grid = LaunchOnAnAlbum();
  ASSERT_TRUE(grid) << "the album's grid did not show the photo";

  // The slider is drawn in the accent colour, the grid header's only accent.
  const pw::Point size = window_.Size();
  std::optional<pw::Box> slider =
      BoundsInWindow(*grid, pw::Point{size.x - 200, kMainPagesTop}, pw::Point{size.x, kMainPagesTop + 80}, IsMainAccent);
  ASSERT_TRUE(slider) << "no tile-size slider in the header";
  const pw::Point o = window_.Origin();
  const pw::Point below_from{size.x - 240, slider->max.y - o.y + 2}, below_to{size.x, slider->max.y - o.y + 40};
  ASSERT_FALSE(BoundsInWindow(*grid, below_from, below_to, IsMainText)) << "text under the slider before any hover";

  // Each pointer step arms the tooltip again; the pointer then rests.
  window_.MoveTo(pw::Point{slider->Centre().x - o.x - 20, slider->Centre().y - o.y});
  window_.MoveTo(pw::Point{slider->Centre().x - o.x, slider->Centre().y - o.y});
  std::optional<pw::Box> tip;
  ASSERT_TRUE(WaitForScreen("tooltip", [&](const adapters::Image& s) {
    tip = BoundsInWindow(s, below_from, below_to, IsMainText);
    return tip.has_value();
  })) << "no tooltip appeared under the slider";

  // Its text is "Tile size" at the tooltip's 12 px: as wide as the kit
  // measures it (anti-aliased edges fall under the brightness threshold).
  float want = 0;
  {
    testing::HeadlessUi fonts;
    want = ui::MeasureText("Tile size", 12, false).x;
  }
  EXPECT_NEAR(tip->Width(), want, 5) << "the tooltip's text is not \"Tile size\"";
  EXPECT_LE(tip->Height(), 16);
  EXPECT_GE(tip->min.y, slider->max.y + 4) << "the tooltip stands under the slider";
}

// The toolbar's section switcher at the window's top left: its two
// segments, from the layout and confirmed on screenshots.
constexpr pw::Point kAlbumsSegment{43, 26};
constexpr pw::Point kPeopleSegment{97, 26};

// The People section replaces the album page under the toolbar, keys there
// break nothing, and Albums brings the grid back.
TEST_F(RealMainWindow, TheSwitcherShowsThePeopleSectionAndBringsTheAlbumsBack) {
  if (!OnOwnDisplay()) return;
  ASSERT_TRUE(LaunchOnAnAlbum()) << "the album's grid did not show the photo";
  const pw::Point pages_from{0, kMainPagesTop};
  auto tile_shown = [&](const adapters::Image& s) {
    std::optional<pw::Box> tile = BoundsInWindow(s, pages_from, window_.Size(), IsMainMagenta);
    return tile && tile->Width() > 64;
  };

  window_.Click(kPeopleSegment);
  std::optional<adapters::Image> people = WaitForScreen("people", [&](const adapters::Image& s) {
    return !tile_shown(s) && !BoundsInWindow(s, pages_from, window_.Size(), IsMainAccent);
  });
  ASSERT_TRUE(people) << "the album page stayed on screen after switching to People";
  // The toolbar stays: the switcher is still drawn where it was.
  EXPECT_TRUE(BoundsInWindow(*people, pw::Point{0, 0}, pw::Point{200, kMainPagesTop}, IsMainText))
      << "no switcher captions in the toolbar";
  pw::Xdo({"key", "--clearmodifiers", "Right"});
  pw::Xdo({"key", "--clearmodifiers", "Escape"});

  window_.Click(kAlbumsSegment);
  ASSERT_TRUE(WaitForScreen("albums-again", tile_shown)) << "Albums did not bring the grid back";
}

// Desktops group windows and find their launcher by the X11 class.
TEST_F(RealMainWindow, TheWindowNamesItsApplicationClass) {
  if (!OnOwnDisplay()) return;
  Launch();
  const std::string wm_class = pw::Tool({"xprop", "-id", window_.Id(), "WM_CLASS"});
  EXPECT_EQ(wm_class, std::string("WM_CLASS(STRING) = \"") + kAppId + "\", \"" + kAppId + "\"\n");
}

// The start of an empty library draws its screen from the build's fonts,
// icons and window icon alone: the image stack (libvips with its loaders,
// and ImageMagick) is not even loaded, and the window's icon comes at the
// sizes desktops show.
TEST_F(RealMainWindow, TheWelcomeScreenStartsWithoutTheImageStack) {
  if (!OnOwnDisplay()) return;
  Launch();
  WaitForTheBrowser();
  std::ifstream maps("/proc/" + std::to_string(program_.Pid()) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(mapped.empty());
  EXPECT_EQ(mapped.find("vips-modules"), std::string::npos) << "libvips was started";
  EXPECT_EQ(mapped.find("/libvips"), std::string::npos) << "libvips was loaded";
  EXPECT_EQ(mapped.find("/libMagickCore"), std::string::npos) << "ImageMagick was loaded";
  const std::string icons = pw::Tool({"xprop", "-id", window_.Id(), "-notype", "_NET_WM_ICON"});
  for (const char* size : {"128 x 128", "64 x 64", "32 x 32"}) {
    EXPECT_NE(icons.find(size), std::string::npos) << size;
  }
  EXPECT_EQ(icons.find("1024 x 1024"), std::string::npos);
}

// The welcome screen of an installation that lacks its face recognition
// file says that faces are off and dims the steps that need them; one
// that has it draws them in the accent. Both are stand-in builds of the
// tests' program, alike but for the file.
TEST_F(RealMainWindow, TheWelcomeScreenDimsTheFaceStepsOfAnInstallationWithoutTheRecognitionModel) {
  if (!OnOwnDisplay()) return;
  const testing::TempDir builds;
  const fs::path with = builds.path() / "with", without = builds.path() / "without";
  testing::MakeStandInBuild(with);
  testing::MakeStandInBuild(without);
  builds.Write(std::string("with/models/") + testing::kRecognitionModelName, testing::GeneratedRecognitionModel());
  std::vector<std::string> env;
  for (const auto& [name, value] : testing::StandInEnvironment()) env.push_back(name + "=" + value);

  // The accent's pixels on the page beside the album list: the add-album
  // button, the choose-folder button and the steps' icons.
  const pw::Point page_from{static_cast<int>(widgets::album_navigator::AlbumsView::kWidth), kMainPagesTop};
  auto accent = [&](const adapters::Image& s) {
    return pw::CountPixels(s, OnScreen(page_from), OnScreen(window_.Size()), IsMainAccent);
  };
  auto welcome = [&](const fs::path& build, const std::string& name) -> std::optional<adapters::Image> {
    program_.Kill();
    program_.Folder = build;
    if (!program_.Start({"-db", (build / "hollvane.db").string()}, home_, run_->path(), env)) return std::nullopt;
    if (!window_.Find(kWindowTitle, program_.Pid())) return std::nullopt;
    WaitForTheBrowser();
    // The check of the face files comes with the start's first rescan.
    std::this_thread::sleep_for(2s);
    return WaitForScreen(name, [](const adapters::Image&) { return true; });
  };

  const std::optional<adapters::Image> on = welcome(with, "faces-on");
  ASSERT_TRUE(on) << "the installation with its face files did not open its window";
  const std::optional<adapters::Image> off = welcome(without, "faces-off");
  ASSERT_TRUE(off) << "the installation without its recognition file did not open its window";
  // Two 28 px icons (some 130 pixels of plain accent each) in the
  // placeholder's grey instead.
  EXPECT_GT(accent(*on) - accent(*off), 200) << "faces on: " << accent(*on) << ", off: " << accent(*off);
  EXPECT_GT(accent(*off), 200) << "the buttons are drawn in the accent either way";
}

}  // namespace
}  // namespace hollvane::app
