/*
 * Exercises the segmented control both by tapping its segments directly and by clicking one in a
 * real frame. The direct test covers selection, reporting and the disabled state; the frame test
 * covers a tap that arrives while the row is being drawn.
 */
#include "services/desktop/shared/ui/segmented.h"

#include <gtest/gtest.h>

#include "testing/ui_kit_harness.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::KitHarness;


TEST(SegmentedTest, TapsSelectAndReportEvenTheSelectedSegment) {
  std::vector<int> changes;
  auto control = NewSegmented({"Albums", "People"}, 0, [&](int i) { changes.push_back(i); });
  // Segments() is asked again for each tap because the previous tap rebuilt the widgets.
  control->Segments()[1]->Tap();
  EXPECT_EQ(control->Selected(), 1);
  control->Segments()[1]->Tap();
  EXPECT_EQ(changes, std::vector<int>({1, 1})) << "a tap on the selected segment runs the action again";
  EXPECT_EQ(control->Segments()[1]->Normal, ColorRaised);
  EXPECT_EQ(control->Segments()[0]->Normal, ColorTransparent);

  control->Set(0);
  EXPECT_EQ(control->Selected(), 0);
  EXPECT_EQ(changes.size(), 2u) << "Set never runs the action";

  control->Disabled = true;
  control->Segments()[1]->Tap();
  EXPECT_EQ(control->Selected(), 0);
  EXPECT_EQ(changes.size(), 2u) << "a disabled control ignores taps";

  // Only indices 0 and 1 exist, so 5 leaves both segments with the unselected look.
  control->Set(5);
  for (Clickable* s : control->Segments()) EXPECT_EQ(s->Normal, ColorTransparent) << "no segment selected";
}

TEST(SegmentedTest, ClickingASegmentInAFrameRebuildsSafely) {
  KitHarness h;
  std::vector<int> changes;
  auto control = NewPillSwitch({"All", "Unnamed", "Faceless"}, 0, [&](int i) { changes.push_back(i); });
  EXPECT_TRUE(control->Pill());
  h.Content = [&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    control->Draw();
  };
  h.Frame();
  // One frame has to be drawn before the segment has a place on screen. The rectangle is copied
  // because the click replaces the segment it came from.
  const TargetRect third = control->Segments()[2]->Rect();
  h.Click(ImVec2((third.min.x + third.max.x) / 2, (third.min.y + third.max.y) / 2));
  EXPECT_EQ(changes, std::vector<int>({2}));
  EXPECT_EQ(control->Selected(), 2);
  // Draws the rebuilt segments once more.
  h.Frame();
}

}  // namespace
}  // namespace hollvane::ui
