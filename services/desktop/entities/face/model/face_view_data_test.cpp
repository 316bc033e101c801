#include "services/desktop/entities/face/model/face_view_data.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/ui_texts.h"

namespace hollvane::entities::face {
namespace {

class FaceLookTest : public ::testing::Test {
 protected:
  // Decorate takes its texts from the translation look-up, and the expected captions and hints
  // below are the English ones.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }
};

// The distance is fixed at 0.5, which the guessed hints must show with two decimals, as 0.50.
FaceViewData LookFace(FaceState state, const char* name, const char* full, int64_t guess = 0) {
  FaceViewData f;
  f.State = state;
  f.PersonName = name;
  f.PersonFullName = full;
  f.GuessPersonID = guess;
  f.Distance = 0.5;
  return f;
}

TEST_F(FaceLookTest, DecoratesByStateAndName) {
  struct Case {
    const char* trace;
    FaceViewData face;
    const char* label;
    ui::Rgba color;
    bool dashed;
    ui::Rgba label_color;
    const char* hint;
  };
  // The named row has a full name, so its hint differs from its caption; the guessed rows have
  // none and fall back to PersonName. The fourth row has a full name but no PersonName, and must
  // still look unknown.
  const Case cases[] = {
      {"named", LookFace(FaceState::kNamed, "Anna Petrova", "Petrova Anna (1931–2004)"), "Anna Petrova",
       ui::ColorFaceConfirmed, false, ui::ColorText, "Petrova Anna (1931–2004) — click to view person"},
      {"guessed", LookFace(FaceState::kGuessed, "Anna", "", 7), "Anna?", ui::ColorFaceSuggested, true,
       ui::ColorAccent, "Looks like: Anna (distance 0.50) — click to confirm"},
      {"guessed without person id", LookFace(FaceState::kGuessed, "Anna", "", 0), "Anna?", ui::ColorFaceSuggested,
       true, ui::ColorAccent, "Looks like: Anna (distance 0.50) — click to confirm"},
      {"named without name", LookFace(FaceState::kNamed, "", "Petrova (1931–2004)"), "Who is this?",
       ui::ColorFaceUnknown, true, ui::ColorText, "A face with no name — click to name it"},
      {"unnamed", LookFace(FaceState::kUnnamed, "", ""), "Who is this?", ui::ColorFaceUnknown, true, ui::ColorText,
       "A face with no name — click to name it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    const FaceLook look = Decorate(c.face);
    EXPECT_EQ(look.Label, c.label);
    EXPECT_EQ(look.Color, c.color);
    EXPECT_EQ(look.Dashed, c.dashed);
    EXPECT_EQ(look.LabelColor, c.label_color);
    EXPECT_EQ(look.Hint, c.hint);
  }
  // Guessed() also needs a person id, while Decorate does not: the same face without an id still
  // gets the guessed look above.
  EXPECT_FALSE(LookFace(FaceState::kGuessed, "Anna", "", 0).Guessed());
  EXPECT_TRUE(LookFace(FaceState::kGuessed, "Anna", "", 7).Guessed());
}

models::FaceInfo Box(int x, int y, int w, int h) {
  models::FaceInfo f;
  f.X = x, f.Y = y, f.W = w, f.H = h;
  return f;
}

TEST(FaceCropWindowTest, CentresTheWindowAndKeepsItInside) {
  FaceScene scene;
  scene.PhotoWidth = 4000;
  scene.PhotoHeight = 3000;
  // Centred: side 160, window at (920, 920) for a box at (1000,1000) 100 x 100.
  auto w = CropWindow(Box(1000, 1000, 100, 100), scene, 84);
  // The side is 1.6 * 100 = 160, and it has to fill a tile of 84.
  const float k = 84.0f / 160;
  EXPECT_FLOAT_EQ(w[0], -970 * k);  // x0 = 1050 - 80
  EXPECT_FLOAT_EQ(w[1], -970 * k);
  EXPECT_FLOAT_EQ(w[2], 4000 * k);
  EXPECT_FLOAT_EQ(w[3], 3000 * k);
  // Top-left corner: pushed to 0, 0.
  w = CropWindow(Box(0, 0, 50, 50), scene, 84);
  // The side is 80 and the centre 25, so the window would start at -15 without the clamp.
  EXPECT_FLOAT_EQ(w[0], 0);
  EXPECT_FLOAT_EQ(w[1], 0);
  // A box larger than the photo: the window is the shorter side.
  scene.PhotoWidth = 400;
  scene.PhotoHeight = 300;
  // The side is the smallest of 960, 400 and 300, so the scale for a tile of 300 is exactly 1 and
  // the expected values are plain photo pixels.
  w = CropWindow(Box(-100, -100, 600, 500), scene, 300);
  EXPECT_FLOAT_EQ(w[2], 400);
  EXPECT_FLOAT_EQ(w[3], 300);
  // The box is centred at y 150, and a window of 300 leaves no room to move within a height of
  // 300.
  EXPECT_FLOAT_EQ(w[1], 0);
  EXPECT_FLOAT_EQ(w[0], -50);  // centred at x 200: 200 - 150, inside [0, 100]
  // No recorded size: a side of 1 and zero size.
  scene.PhotoWidth = 0;
  w = CropWindow(Box(0, 0, 10, 10), scene, 84);
  EXPECT_FLOAT_EQ(w[2], 0);
}

TEST(FaceDisplayBoxTest, EveryOrientationMovesTheBoxWithThePhoto) {
  // A 60 x 40 stored raster, the box near its top-left corner.
  const BoxF stored{10, 5, 12, 8};
  struct Case {
    int orientation;
    BoxF want;
  };
  // Orientation 2 mirrors x: 60 - 10 - 12 = 38. Orientation 6 turns clockwise, so the new x is 40
  // - 5 - 8 = 27 and the new y is the old x, 10. The values 0 and 9 lie outside the EXIF range and
  // leave the box as it is.
  const Case cases[] = {
      {0, {10, 5, 12, 8}},  {1, {10, 5, 12, 8}},  {2, {38, 5, 12, 8}},  {3, {38, 27, 12, 8}},
      {4, {10, 27, 12, 8}}, {5, {5, 10, 8, 12}},  {6, {27, 10, 8, 12}}, {7, {27, 38, 8, 12}},
      {8, {5, 38, 8, 12}},  {9, {10, 5, 12, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    EXPECT_EQ(DisplayBox(stored, 60, 40, c.orientation), c.want);
    const auto size = DisplaySize(60, 40, c.orientation);
    EXPECT_EQ(size[0], SwapsSides(c.orientation) ? 40 : 60);
  }
}

TEST(FaceStandInTest, SidesOfTheUprightPictureCorrectOrKeepTheKnownTurn) {
  struct Case {
    int known;
    int64_t pw, ph, iw, ih;
    int want;
  };
  for (const Case c : {
           Case{1, 120, 80, 60, 40, 1},   // not turned
           Case{1, 120, 80, 40, 60, 6},   // turned, way unknown: clockwise
           Case{8, 120, 80, 40, 60, 8},   // turned, and the way is known
           Case{6, 120, 80, 60, 40, 1},   // told turned, the picture says no
           Case{3, 120, 80, 60, 40, 3},   // a half turn keeps the sides
           Case{6, 100, 100, 50, 50, 6},  // square: nothing to tell
           Case{1, 0, 80, 40, 60, 1},     // size unknown
       }) {
    // The trace spells out the sizes, because several rows share the same known orientation.
    SCOPED_TRACE(::testing::Message() << c.known << " " << c.pw << "x" << c.ph << " in " << c.iw << "x" << c.ih);
    EXPECT_EQ(StandInOrientation(c.known, c.pw, c.ph, c.iw, c.ih), c.want);
  }
}

}  // namespace
}  // namespace hollvane::entities::face
