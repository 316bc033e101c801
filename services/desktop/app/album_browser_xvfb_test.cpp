// The real program under an X server of its own, driven through the pointer
// the way a user drives it (xdotool), its outcome read back from the
// database and the disk.
//
// The window is drawn with Dear ImGui and has no accessibility tree, so the
// places to point at come from the layout's constants; every wait is for a
// state (a window, a database row, a file) with a time limit, never a sleep.
// A failing run keeps its folder (home, database, log, screenshots) and
// prints where it is.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/adapters/image_adapter.h"
#include "services/desktop/app/window.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/widgets/album_navigator/albums_view.h"
#include "testing/image_fixtures.h"
#include "testing/program_window.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"
#include "testing/ui_xvfb.h"

// Last: X11's macros (Bool, Status, None, ...) would change the names above.
#include "testing/program_window_x11.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::program_window;

// Larger than the window's minimum size, so the window opens at its own size.
constexpr const char* kScreen = "1600x1000x24";
// The shared driver, with a hand's drag and the window manager's close
// request.
class MainWindowDriver : public testing::program_window::MainWindowDriver {
 public:
  // Waits (bounded) for the window titled "Hollvane" to be mapped.
  bool Find() { return testing::program_window::MainWindowDriver::Find(kWindowTitle); }

  void Press() { Xdo({"mousedown", "1"}); }
  void Release() { Xdo({"mouseup", "1"}); }

  bool AskToClose() { return AskWindowToClose(std::strtoul(Id().c_str(), nullptr, 10)); }

  // Through XTEST, as a keyboard does (the window under the pointer has the
  // focus). Pressed and released by two commands, as a finger holds a key:
  // a press and release within one frame of the program would go unseen.
  void Key(const std::string& name) {
    Xdo({"keydown", name});
    Xdo({"keyup", name});
  }
};

// Whether two screenshots differ anywhere in [from, to).
bool Differs(const adapters::Image& a, const adapters::Image& b, Point from, Point to) {
  if (a.Width != b.Width || a.Height != b.Height) return true;
  for (int y = std::max(0, from.y); y < std::min(a.Height, to.y); ++y) {
    for (int x = std::max(0, from.x); x < std::min(a.Width, to.x); ++x) {
      if (std::memcmp(a.At(x, y), b.At(x, y), 3) != 0) return true;
    }
  }
  return false;
}

// The photos are solid colours that no part of the window is drawn in, so
// their tiles can be told from everything around them.
constexpr std::uint8_t kMagenta[3] = {230, 30, 230};
constexpr std::uint8_t kGreen[3] = {30, 220, 30};
bool IsMagenta(const std::uint8_t* p) { return p[0] > 180 && p[2] > 180 && p[1] < 100; }
bool IsGreen(const std::uint8_t* p) { return p[1] > 170 && p[0] < 100 && p[2] < 100; }

bool IsAccent(const std::uint8_t* p) {
  const ui::Rgba accent = ui::ColorAccent;
  return p[0] == accent.r && p[1] == accent.g && p[2] == accent.b;
}

bool IsBright(const std::uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }

class AlbumBrowserWindow : public ProgramWindowTest {
 protected:
  AlbumBrowserWindow() : ProgramWindowTest(kScreen, {"xdotool", "import"}) {}

  // Runs the program once with -scan-and-exit (it migrates the database
  // and rescans every album) and expects it to end cleanly.

  // Starts the program on the test's database and finds its window.
  void Launch(const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(program_.Start({"-db", db_.string()}, home_, run_->path(), env));
    ASSERT_TRUE(window_.Find()) << "no window titled " << kWindowTitle << " appeared";
  }

  // Closes the window as a user does and expects a clean end.
  void CloseAndExpectCleanExit() {
    ASSERT_TRUE(window_.AskToClose()) << "could not send the close request";
    std::optional<int> status = program_.WaitExit(kStateWait);
    ASSERT_TRUE(status.has_value()) << "the program kept running after its window was closed";
    EXPECT_EQ(*status, 0) << program_.Stderr();
  }

  // Pixels of the window's area in `shot` for which `is` holds.
  int CountInWindow(const adapters::Image& shot, Point from, Point to,
                    const std::function<bool(const std::uint8_t*)>& is) const {
    const Point o = window_.Origin();
    return CountPixels(shot, Point{o.x + from.x, o.y + from.y}, Point{o.x + to.x, o.y + to.y}, is);
  }

  // Drags as a hand does, each stage waiting until the program has drawn it:
  // the press and a short move inside the source until the drag's card shows
  // beside the pointer, then small steps to `to` and a rest there until the
  // target is highlighted, then the release. A loaded machine draws few
  // frames, and the toolkit sees only the pointer's state at each frame: a
  // press, a drag and a release sent between two frames would be one click.
  // Answers whether the drop was offered.
  bool DragOnto(Point from, Point to, Point target_from, Point target_to) {
    const Point o = window_.Origin();
    auto screen = [&](Point p) { return Point{o.x + p.x, o.y + p.y}; };
    window_.MoveTo(from);
    const adapters::Image before = Screenshot(run_->path() / "drag-before.png");
    window_.Press();
    int nudge = 0;
    // The card is drawn 18 right of and 20 below the pointer.
    const bool carried = WaitUntil([&] {
      const Point at{from.x + 8 + (nudge++ % 2), from.y};
      window_.MoveTo(at);
      const adapters::Image shot = Screenshot(run_->path() / "drag-card.png");
      return !shot.Empty() && Differs(shot, before, screen(Point{at.x + 20, at.y + 22}),
                                      screen(Point{at.x + 60, at.y + 40}));
    });
    if (!carried) {
      window_.Release();
      return false;
    }
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
      window_.MoveTo(Point{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    }
    const int accent_before = CountInWindow(before, target_from, target_to, IsAccent);
    // At least one line of the highlight's border across the target.
    const int border = target_to.x - target_from.x;
    const bool offered = WaitUntil([&] {
      window_.MoveTo(Point{to.x + (nudge++ % 2), to.y});
      const adapters::Image shot = Screenshot(run_->path() / "drag-target.png");
      return !shot.Empty() && CountInWindow(shot, target_from, target_to, IsAccent) > accent_before + border;
    });
    window_.Release();
    return offered;
  }

  MainWindowDriver window_;
};

// Places in the window at its opening size (kWindowWidth x kWindowHeight),
// from the layout's constants and confirmed on screenshots.
namespace place {
using widgets::album_navigator::AlbumsView;
// The navigator's head: 8 below the shell's header, 36 high, the add-album button
// right-aligned 16 from the panel's edge and at least 28 wide.
constexpr int kHeadTop = static_cast<int>(Shell::kHeaderHeight) + 8, kHeadHeight = 36;
constexpr Point kAddAlbum{static_cast<int>(AlbumsView::kWidth) - 16 - 14, kHeadTop + kHeadHeight / 2};
// The navigator's rows start under its head, kRowHeight each: the album,
// then its folders by name.
constexpr Point NavRow(int index) {
  return Point{static_cast<int>(AlbumsView::kWidth) / 2,
               kHeadTop + kHeadHeight + static_cast<int>(AlbumsView::kRowHeight) * index +
                   static_cast<int>(AlbumsView::kRowHeight) / 2};
}
// The folder chooser: a card 800 wide, centred, with 24 of padding; under
// its title the path of the listed folder, then the list of subfolders,
// then the actions, OK the last on the right.
constexpr Point kChooserPathFrom{264, 182}, kChooserPathTo{1016, 197};
constexpr Point kChooserFirstFolder{320, 209};
constexpr Point kChooserOk{1000, 636};
}  // namespace place


// A guest library opens by itself on the album browser. The user adds
// Photos/Family with the add-album button and the program's folder chooser;
// the scan that follows records every photo and the grid shows them; a
// photo dragged from the grid onto the folder "2019" in the navigator is
// moved there on disk and in the database. "2019 trip" beside it must stay
// as it was: a drop judged by a name's prefix would land there too.
TEST_F(AlbumBrowserWindow, AddsAnAlbumShowsItsPhotosAndMovesOneByDragAndDrop) {
  if (!OnOwnDisplay()) return;
  const fs::path family = home_ / "Photos/Family";
  WritePhoto(family / "beach.jpg", 64, 48, kMagenta);
  WritePhoto(family / "garden.jpg", 72, 54, kGreen);
  WritePhoto(family / "2019/snow.jpg", 80, 60, kGreen);
  WritePhoto(family / "2019 trip/lake.jpg", 88, 66, kGreen);
  const std::string beach_bytes = testing::ReadFile(family / "beach.jpg");

  Launch();
  ASSERT_EQ(window_.Size().x, kWindowWidth);
  ASSERT_EQ(window_.Size().y, kWindowHeight);
  const Point size = window_.Size();

  // The preparation ends on the album browser: the add-album button is drawn.
  std::optional<adapters::Image> before = WaitForScreen("browser", [&](const adapters::Image& s) {
    return CountInWindow(s, Point{place::kAddAlbum.x - 30, place::kHeadTop + 2},
                         Point{place::kAddAlbum.x + 30, place::kHeadTop + 34}, IsAccent) > 100;
  });
  ASSERT_TRUE(before.has_value()) << "the album browser did not open";

  // The folder chooser opens at the home folder; a tap on a name selects
  // it and Return lists that folder, which shows as a new path above the
  // list.
  window_.Click(place::kAddAlbum);
  auto path_shown = [&](const adapters::Image& s) {
    return CountInWindow(s, place::kChooserPathFrom, place::kChooserPathTo, IsBright) > 20;
  };
  for (const char* level : {"home", "photos", "family"}) {
    SCOPED_TRACE(level);
    const Point o = window_.Origin();
    const Point from{o.x + place::kChooserPathFrom.x, o.y + place::kChooserPathFrom.y};
    const Point to{o.x + place::kChooserPathTo.x, o.y + place::kChooserPathTo.y};
    auto listed = [&](const adapters::Image& s) { return path_shown(s) && Differs(s, *before, from, to); };
    std::optional<adapters::Image> shown = WaitForScreen(std::string("chooser-") + level, listed);
    ASSERT_TRUE(shown.has_value()) << "the chooser did not list the folder";
    before = shown;
    // Each level holds one folder (hidden ones are not listed): Photos, then Family.
    if (std::string(level) != "family") {
      window_.Click(place::kChooserFirstFolder);
      window_.Key("Return");
    }
  }
  window_.Click(place::kChooserOk);

  // The album is registered and scanned by itself.
  ASSERT_TRUE(WaitUntil([&] { return Query("SELECT path FROM albums") == family.string(); }))
      << "no album for " << family << ": " << Query("SELECT group_concat(path, ', ') FROM albums").value_or("-");
  const std::string photos_sql =
      "SELECT group_concat(rel_path, ', ') FROM (SELECT rel_path FROM photos WHERE missing_since IS NULL "
      "ORDER BY rel_path)";
  const std::string all_photos = "2019 trip/lake.jpg, 2019/snow.jpg, beach.jpg, garden.jpg";
  ASSERT_TRUE(WaitUntil([&] { return Query(photos_sql) == all_photos; }))
      << "the scan did not record every photo: " << Query(photos_sql).value_or("-");

  // The grid beside the navigator shows the photos' thumbnails, the one to
  // drag among them.
  const Point grid_from{static_cast<int>(widgets::album_navigator::AlbumsView::kWidth), 0};
  std::optional<adapters::Image> grid = WaitForScreen("grid", [&](const adapters::Image& s) {
    return CountInWindow(s, grid_from, size, IsMagenta) > 64 * 48 && CountInWindow(s, grid_from, size, IsGreen) > 0;
  });
  ASSERT_TRUE(grid.has_value()) << "the grid shows no thumbnail of beach.jpg";
  EXPECT_GT(CountInWindow(*grid, grid_from, size, IsGreen), 64 * 48) << "the other photos' tiles are not shown";
  const Point o = window_.Origin();
  std::optional<Box> tile =
      Bounds(*grid, Point{o.x + grid_from.x, o.y}, Point{o.x + size.x, o.y + size.y}, IsMagenta);
  ASSERT_TRUE(tile.has_value()) << "no tile of beach.jpg in the grid";
  ASSERT_GE(tile->max.x - tile->min.x, 48) << "the tile is too small to hold";
  ASSERT_GE(tile->max.y - tile->min.y, 36) << "the tile is too small to hold";

  // Drag it onto the folder row "2019" (the album is row 0).
  const Point start{tile->Centre().x - o.x, tile->Centre().y - o.y};
  const Point row = place::NavRow(1);
  const int half_row = static_cast<int>(widgets::album_navigator::AlbumsView::kRowHeight) / 2;
  ASSERT_TRUE(DragOnto(start, row, Point{0, row.y - half_row},
                       Point{static_cast<int>(widgets::album_navigator::AlbumsView::kWidth), row.y + half_row}))
      << "the drag was not offered the folder 2019";

  // The move settles: the database and the disk agree on the new place.
  const std::string beach_sql = "SELECT rel_path || ' ' || folder FROM photos WHERE filename = 'beach.jpg'";
  EXPECT_TRUE(WaitUntil([&] {
    return Query(beach_sql) == "2019/beach.jpg 2019" && Query("SELECT count(*) FROM library_moves") == "0";
  })) << "the photo is at " << Query(beach_sql).value_or("-") << " with "
      << Query("SELECT count(*) FROM library_moves").value_or("-") << " moves pending";
  EXPECT_TRUE(testing::ReadFile(family / "2019/beach.jpg") == beach_bytes) << "2019/beach.jpg is not the photo";
  EXPECT_FALSE(fs::exists(family / "beach.jpg"));
  EXPECT_FALSE(fs::exists(family / "2019 trip/beach.jpg"));
  EXPECT_EQ(Query(photos_sql), "2019 trip/lake.jpg, 2019/beach.jpg, 2019/snow.jpg, garden.jpg");

  // Closed as a user does, the program ends cleanly and leaves no write
  // scope or move behind.
  CloseAndExpectCleanExit();
  EXPECT_EQ(Query("SELECT ifnull(token, '-') FROM library_write_scope"), "-");
  EXPECT_EQ(Query("SELECT count(*) FROM library_moves"), "0");
}

bool IsWhite(const std::uint8_t* p) { return p[0] > 245 && p[1] > 245 && p[2] > 245; }

// The photo viewer in the real window: a tap on a grid tile opens the photo
// fitted to the pane with its face box where the database puts it, Right
// steps to the next photo of the folder, and Escape returns to the grid.
TEST_F(AlbumBrowserWindow, OpensAPhotoFromTheGridStepsAndGoesBack) {
  if (!OnOwnDisplay()) return;
  const fs::path family = home_ / "Photos/Family";
  // Larger than the pane, so they are shown fitted.
  WritePhoto(family / "a.jpg", 1600, 1200, kMagenta);
  WritePhoto(family / "b.jpg", 1600, 1200, kGreen);

  // The database: migrated by a first run, the album recorded, scanned by a
  // second run; then a named face on a.jpg and the album selected.
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Family"));
  ASSERT_EQ(Query("SELECT count(*) FROM photos WHERE width = 1600 AND height = 1200"), "2");
  ASSERT_TRUE(ExecSql(db_,
                      "INSERT INTO people (last_name, first_name, born, died, created_at) VALUES ('Petrova', 'Anna', "
                      "'1931', '2004', '2024-01-01T00:00:00Z');"
                      "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at) SELECT id, "
                      "(SELECT id FROM people), 400, 300, 400, 300, zeroblob(512), '2024-01-01T00:00:00Z' FROM "
                      "photos WHERE filename = 'a.jpg';"
                      "INSERT INTO app_state (key, value, updated_at) SELECT 'selected_album_id', id, "
                      "'2024-01-01T00:00:00Z' FROM albums;"));

  Launch();
  const Point size = window_.Size();
  const Point o = window_.Origin();
  const Point grid_from{static_cast<int>(widgets::album_navigator::AlbumsView::kWidth), 0};
  std::optional<adapters::Image> grid = WaitForScreen("viewer-grid", [&](const adapters::Image& s) {
    return CountInWindow(s, grid_from, size, IsMagenta) > 2000 && CountInWindow(s, grid_from, size, IsGreen) > 2000;
  });
  ASSERT_TRUE(grid.has_value()) << "the grid shows no tiles of the two photos";
  std::optional<Box> tile = Bounds(*grid, Point{o.x + grid_from.x, o.y}, Point{o.x + size.x, o.y + size.y}, IsMagenta);
  ASSERT_TRUE(tile.has_value());
  const int tile_area = (tile->max.x - tile->min.x) * (tile->max.y - tile->min.y);
  window_.Click(Point{tile->Centre().x - o.x, tile->Centre().y - o.y});

  // The viewer: the photo fitted to the pane, far larger than its tile, and
  // the named face's white box over its middle quarter.
  // The photo pane: under the header, left of the inspector, above the filmstrip.
  const Point pane_from{o.x + grid_from.x, o.y + 41}, pane_to{o.x + size.x - 300, o.y + size.y - 73};
  std::optional<Box> photo;
  std::optional<adapters::Image> shown = WaitForScreen("viewer-photo", [&](const adapters::Image& s) {
    photo = Bounds(s, pane_from, pane_to, IsMagenta);
    if (!photo) return false;
    const int area = (photo->max.x - photo->min.x) * (photo->max.y - photo->min.y);
    return area > 4 * tile_area;
  });
  ASSERT_TRUE(shown.has_value()) << "no photo filled the viewer's pane";
  const int pw = photo->max.x - photo->min.x, ph = photo->max.y - photo->min.y;
  EXPECT_NEAR(static_cast<double>(pw) / ph, 1600.0 / 1200.0, 0.03) << "the photo keeps its proportions";
  // Fitted: the pane (the window less the navigator, the inspector's 300 and
  // the margins) holds it along one side.
  const int pane_w = size.x - grid_from.x - 1 - 300 - 5;
  EXPECT_GT(pw, pane_w - 2 * 16 - 12) << "the photo does not fill the pane";
  EXPECT_LE(pw, pane_w - 2 * 16 + 2);
  // The box: x 400..800 of 1600, y 300..600 of 1200.
  const Point box_min{photo->min.x + pw * 400 / 1600, photo->min.y + ph * 300 / 1200};
  const Point box_max{photo->min.x + pw * 800 / 1600, photo->min.y + ph * 600 / 1200};
  const int top_edge = CountPixels(*shown, Point{box_min.x + 4, box_min.y - 3}, Point{box_max.x - 4, box_min.y + 3},
                                   IsWhite);
  const int left_edge = CountPixels(*shown, Point{box_min.x - 3, box_min.y + 4}, Point{box_min.x + 3, box_max.y - 4},
                                    IsWhite);
  EXPECT_GT(top_edge, (box_max.x - box_min.x) / 2) << "no white edge along the face box's top";
  EXPECT_GT(left_edge, (box_max.y - box_min.y) / 2) << "no white edge along the face box's left side";
  const int inside = CountPixels(*shown, Point{box_min.x + 8, box_min.y + 8}, Point{box_max.x - 8, box_max.y - 8},
                                 IsWhite);
  EXPECT_EQ(inside, 0) << "the box is outlined, not filled";
  const int elsewhere =
      CountPixels(*shown, Point{photo->min.x + pw * 3 / 4, photo->min.y + ph * 3 / 4}, photo->max, IsWhite);
  EXPECT_EQ(elsewhere, 0) << "a white box where the database has none";

  // Right: the next photo of the folder fills the pane.
  window_.Key("Right");
  std::optional<adapters::Image> next = WaitForScreen("viewer-next", [&](const adapters::Image& s) {
    std::optional<Box> green = Bounds(s, pane_from, pane_to, IsGreen);
    return green && (green->max.x - green->min.x) > pw - 4 && CountPixels(s, pane_from, pane_to, IsMagenta) == 0;
  });
  EXPECT_TRUE(next.has_value()) << "Right did not show b.jpg";

  // Escape: back to the grid, both tiles in view again.
  window_.Key("Escape");
  std::optional<adapters::Image> back = WaitForScreen("viewer-back", [&](const adapters::Image& s) {
    std::optional<Box> t = Bounds(s, Point{o.x + grid_from.x, o.y}, Point{o.x + size.x, o.y + size.y}, IsMagenta);
    return t && (t->max.x - t->min.x) * (t->max.y - t->min.y) < 2 * tile_area &&
           CountInWindow(s, grid_from, size, IsGreen) > 2000;
  });
  EXPECT_TRUE(back.has_value()) << "Escape did not return to the grid";

  CloseAndExpectCleanExit();
}

// A thin line in the accent colour, anti-aliased over two pixels, shows
// at about half its strength: warm, far from the exact colour.
bool IsWarm(const std::uint8_t* p) { return p[0] > 110 && p[0] - p[2] > 50 && p[1] > 70; }

// The viewer in Russian (its longer texts): Tab gives the keyboard to the
// inspector's face row, which lights with an outline; the filmstrip's
// arrow shows only while the pointer is over the band; and the window,
// left alone on the viewer, uses next to no processor time.
TEST_F(AlbumBrowserWindow, TheViewerInRussianFocusesAFaceRowAndShowsTheStripArrowsOnHover) {
  if (!OnOwnDisplay()) return;
  const fs::path family = home_ / "Photos/Family";
  WritePhoto(family / "a.jpg", 1600, 1200, kMagenta);
  WritePhoto(family / "b.jpg", 1600, 1200, kGreen);
  WritePhoto(family / "c.jpg", 1200, 1600, kGreen);
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Семейный архив"));
  ASSERT_EQ(Query("SELECT count(*) FROM photos"), "3");
  ASSERT_TRUE(ExecSql(db_,
                      "INSERT INTO people (last_name, first_name, patronymic, born, died, created_at) VALUES "
                      "('Петрова-Водкина', 'Анна', 'Александровна', '1931', '2004', '2024-01-01T00:00:00Z');"
                      "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at) SELECT id, "
                      "(SELECT id FROM people), 400, 300, 400, 300, zeroblob(512), '2024-01-01T00:00:00Z' FROM "
                      "photos WHERE filename = 'a.jpg';"
                      "INSERT INTO app_state (key, value, updated_at) SELECT 'selected_album_id', id, "
                      "'2024-01-01T00:00:00Z' FROM albums;"));

  Launch({"LANGUAGE=ru"});
  const Point size = window_.Size();
  const Point o = window_.Origin();
  const Point grid_from{static_cast<int>(widgets::album_navigator::AlbumsView::kWidth), 0};
  std::optional<adapters::Image> grid = WaitForScreen("ru-grid", [&](const adapters::Image& s) {
    return CountInWindow(s, grid_from, size, IsMagenta) > 2000;
  });
  ASSERT_TRUE(grid.has_value()) << "the grid shows no tile of a.jpg";
  std::optional<Box> tile = Bounds(*grid, Point{o.x + grid_from.x, o.y}, Point{o.x + size.x, o.y + size.y}, IsMagenta);
  ASSERT_TRUE(tile.has_value());
  const int tile_area = (tile->max.x - tile->min.x) * (tile->max.y - tile->min.y);
  window_.Click(Point{tile->Centre().x - o.x, tile->Centre().y - o.y});

  // The inspector: right of the pane, under the header, above the filmstrip.
  const Point inspector_from{size.x - 300, 41}, inspector_to{size.x, size.y - 73};
  const Point pane_from{o.x + grid_from.x, o.y + 41}, pane_to{o.x + size.x - 300, o.y + size.y - 73};
  std::optional<adapters::Image> shown = WaitForScreen("ru-viewer", [&](const adapters::Image& s) {
    std::optional<Box> photo = Bounds(s, pane_from, pane_to, IsMagenta);
    return photo && (photo->max.x - photo->min.x) * (photo->max.y - photo->min.y) > 4 * tile_area;
  });
  ASSERT_TRUE(shown.has_value()) << "no photo filled the viewer's pane";
  // The pointer rests on the header, over nothing that lights a face.
  const Point header{grid_from.x + (size.x - grid_from.x) / 2, 20};
  window_.MoveTo(header);
  EXPECT_LT(CountInWindow(*shown, inspector_from, inspector_to, IsWarm), 40) << "a face row is lit already";

  // Tab: the face row takes the keyboard and shows its outline.
  window_.Key("Tab");
  std::optional<adapters::Image> focused = WaitForScreen("ru-row-focused", [&](const adapters::Image& s) {
    return CountInWindow(s, inspector_from, inspector_to, IsWarm) > 400;
  });
  EXPECT_TRUE(focused.has_value()) << "Tab did not light the inspector's face row";

  // The filmstrip's next arrow (its bright chevron, 12 in from the right
  // end) shows while the pointer is over the band and goes with it.
  const Point arrow_from{size.x - 72, size.y - 72}, arrow_to{size.x, size.y};
  EXPECT_EQ(CountInWindow(*shown, arrow_from, arrow_to, IsBright), 0) << "an arrow shows with the pointer away";
  window_.MoveTo(Point{grid_from.x + (size.x - grid_from.x) / 2, size.y - 36});
  std::optional<adapters::Image> hovered = WaitForScreen("ru-strip-hovered", [&](const adapters::Image& s) {
    return CountInWindow(s, arrow_from, arrow_to, IsBright) >= 10;
  });
  EXPECT_TRUE(hovered.has_value()) << "no next arrow over the hovered filmstrip";
  window_.MoveTo(header);
  std::optional<adapters::Image> left = WaitForScreen("ru-strip-left", [&](const adapters::Image& s) {
    return CountInWindow(s, arrow_from, arrow_to, IsBright) == 0;
  });
  EXPECT_TRUE(left.has_value()) << "the arrow stayed after the pointer left the band";

  // Left alone on the viewer, the window draws nothing and uses (almost)
  // no processor time: a tenth of one core at most.
  std::this_thread::sleep_for(1s);
  const std::optional<std::chrono::milliseconds> before = program_.CpuTime();
  std::this_thread::sleep_for(3s);
  const std::optional<std::chrono::milliseconds> after = program_.CpuTime();
  ASSERT_TRUE(before && after) << "the program is not running";
  EXPECT_LT((*after - *before).count(), 300) << "the idle viewer used " << (*after - *before).count() << " ms in 3 s";

  CloseAndExpectCleanExit();
}

}  // namespace
}  // namespace hollvane::app
