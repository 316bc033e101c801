/*
 * Tests the dash and caption geometry with plain numbers, then the hover delay and pointer
 * handling through a UI harness. The harness supplies a loop whose time the tests advance by hand,
 * and draws the box and caption as its content while clicks and moves are fed in.
 */
#include "services/desktop/entities/face/face_box.h"

#include <gtest/gtest.h>

#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::entities::face {
namespace {

// Keeps only the coloured dashes by comparing colours, and checks that the shadow pass made
// exactly as many.
std::vector<Dash> ColourPass(float w, float h) {
  std::vector<Dash> all = DashSegments(w, h, ui::ColorFaceUnknown);
  std::vector<Dash> colour;
  for (const Dash& d : all) {
    if (d.color == ui::ColorFaceUnknown) colour.push_back(d);
  }
  EXPECT_EQ(all.size(), 2 * colour.size());
  return colour;
}

TEST(FaceBoxTest, DashesAreFiveLongEveryNineAndCutAtTheEnd) {
  // Width 20 (18 inside): two dashes per horizontal edge, 1-6 and 10-15.
  std::vector<Dash> d = ColourPass(20, 2);
  ASSERT_EQ(d.size(), 4u);  // top and bottom; the sides have length 0
  EXPECT_EQ(d[0].from.x, 1);
  EXPECT_EQ(d[0].to.x, 6);
  EXPECT_EQ(d[1].from.x, 10);
  EXPECT_EQ(d[1].to.x, 15);
  EXPECT_EQ(d[2].from.y, 1);  // bottom edge at y = h - 2 + 1
  // Width 24 (22 inside): a third dash from 19, cut to 23.
  d = ColourPass(24, 2);
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[2].from.x, 19);
  EXPECT_EQ(d[2].to.x, 23);
  EXPECT_EQ(d[0].width, 2);
  EXPECT_EQ(DashSegments(24, 2, ui::ColorFaceUnknown)[0].width, 3);  // the shadow first
  // A 2 x 2 box has inner sides of 0, so no edge gets a dash.
  EXPECT_TRUE(DashSegments(2, 2, ui::ColorFaceUnknown).empty());
}

// The limit is y = 20, where the caption just fits at 0; half a unit less sends it to the bottom
// edge, 19.5 + 40.
TEST(FaceBoxTest, CaptionsSitAboveUnlessThereIsNoRoom) {
  EXPECT_EQ(CaptionPosition(5, 20, 40).y, 0);
  EXPECT_EQ(CaptionPosition(5, 19.5f, 40).y, 59.5f);
  EXPECT_EQ(CaptionPosition(5, 19.5f, 40).x, 5);
}

// The harness is needed even without drawing, because hiding waits on a UI-loop timer.
class CaptionHoverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }
  testing::KitHarness h_;
};

TEST_F(CaptionHoverTest, ButtonsStayWhileThePointerMovesOnAndHideLater) {
  CaptionHover c;
  std::vector<bool> seen;
  c.OnHover = [&](bool in) { seen.push_back(in); };
  c.Hover(true);  // the label
  EXPECT_TRUE(c.Shown());
  c.Hover(false);
  h_.Loop().Advance(std::chrono::milliseconds(100));
  c.Hover(true);  // a button, within 150 ms
  // Past the 150 ms of the first leave: entering the button must have stopped that timer.
  h_.Loop().Advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(c.Shown());
  c.Hover(false);
  h_.Loop().Advance(std::chrono::milliseconds(149));
  EXPECT_TRUE(c.Shown());
  // 149 + 2 = 151 ms, just past the delay.
  h_.Loop().Advance(std::chrono::milliseconds(2));
  EXPECT_FALSE(c.Shown());
  // Two enters and one hide: the short gap between label and button reports no false.
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false}));
  // Leaving twice without entering keeps the count at 0.
  c.Hover(false);
  c.Hover(false);
  EXPECT_EQ(c.Hovered(), 0);
}

TEST_F(CaptionHoverTest, ABoxTapsAndHoversWhereItIsDrawn) {
  FaceViewData face;
  face.State = FaceState::kNamed;
  face.PersonName = "Anna Petrova";
  int taps = 0;
  std::vector<bool> hovers;
  // Without actions the caption is its label alone.
  FaceBox box(face, [&] { ++taps; }, {});
  box.OnHover = [&](bool in) { hovers.push_back(in); };
  EXPECT_FALSE(box.Dashed());
  EXPECT_TRUE(box.HasCaption());
  h_.Content = [&] {
    // The box is drawn before its caption, in the order DrawCaption expects; the caption spans y
    // from 80 to 100 and so ends where the box begins.
    box.DrawBox(ImGui::GetWindowDrawList(), ImVec2(100, 100), ImVec2(200, 220));
    box.DrawCaption(ImGui::GetWindowDrawList(), ImVec2(100, 80));
  };
  h_.MoveTo(ImVec2(150, 150));
  h_.Click(ImVec2(150, 150));
  EXPECT_EQ(taps, 1);
  // The caption's label taps like the box.
  h_.Click(ImVec2(110, 90));
  EXPECT_EQ(taps, 2);
  EXPECT_TRUE(box.CaptionShown());
  h_.MoveTo(ImVec2(400, 400));
  // Only the first and last events are checked, so the number of hover changes between them is
  // left open.
  EXPECT_EQ(hovers.front(), true);
  EXPECT_EQ(hovers.back(), false);
}

}  // namespace
}  // namespace hollvane::entities::face
