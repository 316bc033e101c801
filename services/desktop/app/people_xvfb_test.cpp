// The People section in the real program under an X server of its own: a
// face put in the database by the test is named from the album viewer with
// the person card, and the person then shows in the People section.
//
// As in the album browser's window tests, places come from the layout's
// constants and from screenshots, and every wait is for a state with a time
// limit. A failing run keeps its folder and prints where it is.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "core/data/adapters/image_adapter.h"
#include "services/desktop/app/window.h"
#include "services/desktop/widgets/album_navigator/albums_view.h"
#include "services/desktop/widgets/people_list/people_list.h"
#include "testing/program_window.h"

// Last: X11's macros (Bool, Status, None, ...) would change the names above.
#include "testing/program_window_x11.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;
using namespace testing::program_window;

constexpr const char* kPeopleScreen = "1600x1000x24";
constexpr std::uint8_t kPeopleMagenta[3] = {230, 30, 230};
constexpr std::uint8_t kPeopleGreen[3] = {30, 220, 30};
bool IsPeopleMagenta(const std::uint8_t* p) { return p[0] > 180 && p[2] > 180 && p[1] < 100; }
bool IsPeopleGreen(const std::uint8_t* p) { return p[1] > 170 && p[0] < 100 && p[2] < 100; }

class PeopleDriver : public testing::program_window::MainWindowDriver {
 public:
  bool Find() { return testing::program_window::MainWindowDriver::Find(kWindowTitle); }
  bool AskToClose() { return AskWindowToClose(std::strtoul(Id().c_str(), nullptr, 10)); }
  void Key(const std::string& name) {
    Xdo({"keydown", name});
    Xdo({"keyup", name});
  }
  void Type(const std::string& text) { Xdo({"type", "--delay", "60", text}); }
};

class PeopleWindow : public ProgramWindowTest {
 protected:
  PeopleWindow() : ProgramWindowTest(kPeopleScreen, {"xdotool", "import"}) {}

  int Count(const adapters::Image& shot, Point from, Point to, bool (*is)(const std::uint8_t*)) const {
    const Point o = window_.Origin();
    int n = 0;
    for (int y = std::max(0, o.y + from.y); y < std::min(shot.Height, o.y + to.y); ++y) {
      for (int x = std::max(0, o.x + from.x); x < std::min(shot.Width, o.x + to.x); ++x) n += is(shot.At(x, y)) ? 1 : 0;
    }
    return n;
  }
  Point InWindow(Point screen) const { return Point{screen.x - window_.Origin().x, screen.y - window_.Origin().y}; }

  PeopleDriver window_;
};

TEST_F(PeopleWindow, NamesAFaceInTheAlbumViewerAndFindsThePersonInPeople) {
  if (!OnOwnDisplay()) return;
  const fs::path family = home_ / "Photos/Family";
  WritePhoto(family / "a.jpg", 1600, 1200, kPeopleMagenta);
  WritePhoto(family / "b.jpg", 1600, 1200, kPeopleGreen);
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Family"));
  // The fixture's face, as detection would leave it: unnamed, in the
  // middle of a.jpg.
  ASSERT_TRUE(ExecSql(db_,
                      "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at) SELECT id, NULL, "
                      "400, 300, 400, 300, zeroblob(512), '2024-01-01T00:00:00Z' FROM photos WHERE filename = 'a.jpg';"
                      "INSERT INTO app_state (key, value, updated_at) SELECT 'selected_album_id', id, "
                      "'2024-01-01T00:00:00Z' FROM albums;"));

  ASSERT_TRUE(program_.Start({"-db", db_.string()}, home_, run_->path()));
  ASSERT_TRUE(window_.Find());
  const Point size = window_.Size();
  const Point o = window_.Origin();
  const Point grid_from{static_cast<int>(widgets::album_navigator::AlbumsView::kWidth), 0};
  std::optional<adapters::Image> grid = WaitForScreen("people-grid", [&](const adapters::Image& s) {
    return Count(s, grid_from, size, IsPeopleMagenta) > 2000 && Count(s, grid_from, size, IsPeopleGreen) > 2000;
  });
  ASSERT_TRUE(grid.has_value()) << "the grid shows no tiles";
  std::optional<Box> tile = Bounds(*grid, Point{o.x + grid_from.x, o.y}, Point{o.x + size.x, o.y + size.y}, IsPeopleMagenta);
  ASSERT_TRUE(tile.has_value());
  const int tile_area = tile->Width() * tile->Height();
  window_.Click(InWindow(tile->Centre()));

  const Point pane_from{o.x + grid_from.x, o.y + 41}, pane_to{o.x + size.x - 300, o.y + size.y - 73};
  std::optional<Box> photo;
  ASSERT_TRUE(WaitForScreen("people-viewer", [&](const adapters::Image& s) {
    photo = Bounds(s, pane_from, pane_to, IsPeopleMagenta);
    return photo && photo->Width() * photo->Height() > 4 * tile_area;
  })) << "the photo did not open";
  // The face box covers x 400..800, y 300..600 of the photo: a tap inside
  // it opens the person card for the face.
  window_.Click(InWindow(Point{photo->min.x + photo->Width() * 600 / 1600, photo->min.y + photo->Height() * 450 / 1200}));
  // The card: 600 wide, centred; its first and last name entries side by
  // side (places confirmed on screenshots). Enter in an entry saves.
  const int card_left = (size.x - 600) / 2;
  ASSERT_TRUE(WaitForScreen("people-card", [&](const adapters::Image& s) {
    return Count(s, Point{card_left + 40, 370}, Point{card_left + 560, 390}, IsPeopleMagenta) == 0;
  })) << "the person card did not open over the photo";
  window_.Click(Point{card_left + 135, 380});
  window_.Type("Anna");
  window_.Click(Point{card_left + 440, 380});
  window_.Type("Petrova");
  window_.Key("Return");
  const std::string named_sql =
      "SELECT p.first_name || ' ' || p.last_name FROM faces f JOIN people p ON p.id = f.person_id";
  ASSERT_TRUE(WaitUntil([&] { return Query(named_sql) == "Anna Petrova"; }))
      << "the face is not named: " << Query(named_sql).value_or("-");
  // The card closes only once the save's answer reaches the window, which on
  // a busy machine can come after the row is written; a click on the
  // switcher before then lands on the card's backdrop.
  ASSERT_TRUE(WaitForScreen("people-card-closed", [&](const adapters::Image& s) {
    return Count(s, Point{card_left + 40, 370}, Point{card_left + 560, 390}, IsPeopleMagenta) > 1000;
  })) << "the person card did not close after the save";
  // The toolbar's switcher: Albums, then People. The list shows her; her
  // row (the first, under the search field and the filter) opens her detail
  // with her photo in the gallery.
  window_.Click(Point{97, 25});
  const int detail_left = static_cast<int>(widgets::people_list::PeopleList::kMinWidth) + 8;
  ASSERT_TRUE(WaitForScreen("people-section", [&](const adapters::Image& s) {
    return Count(s, Point{detail_left, 0}, size, IsPeopleMagenta) == 0 &&
           Count(s, Point{0, 160}, Point{detail_left - 8, 208}, IsPeopleMagenta) > 100;
  })) << "the People section does not list her with her avatar";
  window_.Click(Point{150, 184});
  const Point gallery_from{o.x + detail_left, o.y + 200};
  std::optional<Box> gallery_tile;
  ASSERT_TRUE(WaitForScreen("people-detail", [&](const adapters::Image& s) {
    gallery_tile = Bounds(s, gallery_from, Point{o.x + size.x, o.y + size.y}, IsPeopleMagenta);
    return gallery_tile && gallery_tile->Width() > 150 &&
           Count(s, Point{detail_left, 60}, Point{detail_left + 100, 140}, IsPeopleMagenta) > 1000;
  })) << "her detail shows no avatar or no photo";

  // Her photo opens in the viewer; Escape goes back to her detail.
  window_.Click(InWindow(gallery_tile->Centre()));
  ASSERT_TRUE(WaitForScreen("people-viewer", [&](const adapters::Image& s) {
    std::optional<Box> shown = Bounds(s, Point{o.x + detail_left, o.y + 41}, pane_to, IsPeopleMagenta);
    return shown && shown->Width() * shown->Height() > 4 * gallery_tile->Width() * gallery_tile->Height();
  })) << "the photo did not open from the gallery";
  window_.Key("Escape");
  EXPECT_TRUE(WaitForScreen("people-back", [&](const adapters::Image& s) {
    std::optional<Box> t = Bounds(s, gallery_from, Point{o.x + size.x, o.y + size.y}, IsPeopleMagenta);
    return t && std::abs(t->Width() - gallery_tile->Width()) < 4;
  })) << "Escape did not return to her detail";

  EXPECT_EQ(Query("SELECT count(*) FROM faces WHERE person_id = (SELECT id FROM people)"), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM people"), "1");
  EXPECT_EQ(Query("SELECT first_name || '|' || last_name || '|' || ifnull(patronymic, '') FROM people"),
            "Anna|Petrova|");
  ASSERT_TRUE(window_.AskToClose());
  std::optional<int> status = program_.WaitExit(kStateWait);
  ASSERT_TRUE(status.has_value()) << "the program kept running after its window was closed";
  EXPECT_EQ(*status, 0) << program_.Stderr();
}

}  // namespace
}  // namespace hollvane::app
