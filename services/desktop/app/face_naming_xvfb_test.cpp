// Naming a face through the real program under an X server of its own,
// driven through the pointer and keyboard (xdotool), the outcome read back
// from the database. The face is put in the database by the test (face
// detection stays off without the models); everything after that is the
// program's own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "services/desktop/app/window.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/widgets/album_navigator/albums_view.h"
#include "testing/program_window.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;
using namespace testing::program_window;

constexpr const char* kNamingScreen = "1600x1000x24";
constexpr std::uint8_t kNamingBlue[3] = {30, 60, 230};
bool IsNamingBlue(const std::uint8_t* p) { return p[2] > 180 && p[0] < 100 && p[1] < 120; }
bool IsPrimaryButton(const std::uint8_t* p) {
  return p[0] == ui::ColorAccent.r && p[1] == ui::ColorAccent.g && p[2] == ui::ColorAccent.b;
}

// The error colour, allowing for the text's antialiasing.
bool IsNamingError(const std::uint8_t* p) { return p[0] > 170 && p[1] < 110 && p[2] < 110; }

// The bounds of the pixels in [from, to) that are the primary colour in
// `now` and were not in `before`: what a new overlay drew in it.
std::optional<Box> NewPrimary(const adapters::Image& before, const adapters::Image& now, Point from, Point to) {
  std::optional<Box> box;
  for (int y = std::max(0, from.y); y < std::min(now.Height, to.y); ++y) {
    for (int x = std::max(0, from.x); x < std::min(now.Width, to.x); ++x) {
      if (!IsPrimaryButton(now.At(x, y))) continue;
      if (x < before.Width && y < before.Height && IsPrimaryButton(before.At(x, y))) continue;
      if (!box) box = Box{Point{x, y}, Point{x + 1, y + 1}};
      box->min.x = std::min(box->min.x, x);
      box->min.y = std::min(box->min.y, y);
      box->max.x = std::max(box->max.x, x + 1);
      box->max.y = std::max(box->max.y, y + 1);
    }
  }
  return box;
}

class FaceNamingWindow : public ProgramWindowTest {
 protected:
  FaceNamingWindow() : ProgramWindowTest(kNamingScreen, {"xdotool", "import"}) {}

  // A press and a release the program sees in separate frames, as a finger does.
  void Key(const std::string& name) {
    Xdo({"keydown", name});
    Xdo({"keyup", name});
  }
  void Press(Point p) {
    window_.MoveTo(p);
    Xdo({"mousedown", "1"});
    Xdo({"mouseup", "1"});
  }

  MainWindowDriver window_;
};

// The user opens a photo, taps the face's box, is told a name is needed,
// types one into the first-name field the card focused and presses Return:
// the person is created and the face named after them.
TEST_F(FaceNamingWindow, NamesAFaceFromItsBoxInTheViewer) {
  if (!OnOwnDisplay()) return;
  const fs::path family = home_ / "Photos/Family";
  WritePhoto(family / "a.jpg", 1600, 1200, kNamingBlue);
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Family"));
  ASSERT_EQ(Query("SELECT count(*) FROM photos"), "1");
  ASSERT_TRUE(ExecSql(db_,
                            "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at) SELECT id, "
                            "NULL, 400, 300, 800, 600, zeroblob(512), '2024-01-01T00:00:00Z' FROM photos;"
                            "INSERT INTO app_state (key, value, updated_at) SELECT 'selected_album_id', id, "
                            "'2024-01-01T00:00:00Z' FROM albums;"));

  ASSERT_TRUE(program_.Start({"-db", db_.string()}, home_, run_->path()));
  ASSERT_TRUE(window_.Find(kWindowTitle, program_.Pid())) << "no window titled " << kWindowTitle << " appeared";
  const Point size = window_.Size();
  const Point o = window_.Origin();
  const Point grid_from{o.x + static_cast<int>(widgets::album_navigator::AlbumsView::kWidth), o.y};
  const Point window_to{o.x + size.x, o.y + size.y};
  std::optional<Box> tile;
  ASSERT_TRUE(WaitForScreen("naming-grid", [&](const adapters::Image& s) {
    tile = Bounds(s, grid_from, window_to, IsNamingBlue);
    return tile.has_value();
  }));
  window_.Click(Point{tile->Centre().x - o.x, tile->Centre().y - o.y});
  // The pointer rests away from everything, so no hover colours the shots.
  window_.MoveTo(Point{5, size.y - 5});

  // The viewer: the photo fills the pane; the face box covers its middle.
  std::optional<Box> photo;
  std::optional<adapters::Image> viewer = WaitForScreen("naming-viewer", [&](const adapters::Image& s) {
    photo = Bounds(s, grid_from, window_to, IsNamingBlue);
    return photo && (photo->max.x - photo->min.x) > 2 * (tile->max.x - tile->min.x);
  });
  ASSERT_TRUE(viewer.has_value()) << "the photo did not open";
  window_.Click(Point{photo->Centre().x - o.x, photo->Centre().y - o.y});
  window_.MoveTo(Point{5, size.y - 5});

  // The card: its "Add person" is the one new thing in the primary colour.
  std::optional<Box> add;
  ASSERT_TRUE(WaitForScreen("naming-card", [&](const adapters::Image& s) {
    add = NewPrimary(*viewer, s, Point{o.x, o.y}, window_to);
    return add.has_value() && add->Width() > 40 && add->Height() < 60;
  })) << "no person card opened";
  Press(Point{add->Centre().x - o.x, add->Centre().y - o.y});
  // Asked for a name (the message in the error colour), the card focuses
  // the first-name field.
  ASSERT_TRUE(WaitForScreen("naming-asked", [&](const adapters::Image& s) {
    return Bounds(s, Point{o.x, o.y}, window_to, IsNamingError).has_value();
  })) << "no name was asked for";
  // The field takes the keyboard a frame or two after the message is drawn;
  // on a loaded machine frames are far apart, and keys typed before that are
  // lost (two of them were, on two busy cores).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Xdo({"type", "--delay", "80", "Olga"});
  Key("Return");

  ASSERT_TRUE(WaitUntil([&] {
    return Query("SELECT count(*) FROM faces JOIN people ON people.id = faces.person_id WHERE "
                 "people.first_name = 'Olga'") == std::optional<std::string>("1");
  })) << "the face was not named";
  EXPECT_EQ(Query("SELECT count(*) FROM people"), "1");
}

}  // namespace
}  // namespace hollvane::app
