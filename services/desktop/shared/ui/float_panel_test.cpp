/*
 * Checks the floating panel and the split view, partly by calling their layout methods directly
 * and partly through simulated mouse input. The direct panel tests use a fixed content size, so
 * SetBounds can place the card without drawing a frame. The mouse tests hook Draw into a harness
 * and let frames do the measuring, dragging and clicking. Expected positions are worked out from
 * the panel's 64 by 16 surround and from the divider's width.
 */
#include "services/desktop/shared/ui/float_panel.h"

#include <gtest/gtest.h>

#include "services/desktop/shared/ui/split.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "testing/ui_kit_harness.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;
using hollvane::testing::KitHarness;

FloatPanelOptions Wanting(ImVec2 size, std::string title = "Zoom") {
  FloatPanelOptions o;
  o.Title = std::move(title);
  o.ContentSize = [size](const Body&, float) { return size; };
  return o;
}

// Content of 300 x 200 gives a card of 364 x 216, centred at (800 - 364) / 2 = 218 with its top at
// 600 - 216 - 16 = 368.
TEST(FloatPanelTest, FirstPlacementCentresItAboveTheBottom) {
  HeadlessUi ui;
  FloatPanel panel([] {}, Wanting(ImVec2(300, 200)));
  EXPECT_FALSE(panel.Placed());
  panel.SetBounds(800, 600);
  EXPECT_TRUE(panel.Placed());
  EXPECT_FLOAT_EQ(panel.Size().x, 364);
  EXPECT_FLOAT_EQ(panel.Size().y, 216);
  EXPECT_FLOAT_EQ(panel.Position().x, 218);
  EXPECT_FLOAT_EQ(panel.Position().y, 368);

  // Collapsed: the title's size, same place (clamped to the area).
  const ImVec2 title = MeasureText("Zoom", 12, false);
  panel.SetCollapsed(true);
  EXPECT_FLOAT_EQ(panel.Size().x, 64 + title.x);
  EXPECT_FLOAT_EQ(panel.Size().y, 16 + std::max(title.y, 24.0f));
  EXPECT_FLOAT_EQ(panel.Position().x, 218);
  EXPECT_FLOAT_EQ(panel.Position().y, 368);
  EXPECT_EQ(panel.Toggle().Hint.Text, "float_panel_expand");
  const int moves = panel.Moves();
  panel.SetCollapsed(true);
  EXPECT_EQ(panel.Moves(), moves) << "setting the current value does nothing";

  // A smaller area clamps the kept position.
  panel.SetCollapsed(false);
  // The largest positions that fit are now 136 and 184, so the kept 218 and 368 both give way.
  panel.SetBounds(500, 400);
  EXPECT_FLOAT_EQ(panel.Position().x, 500 - 364);
  EXPECT_FLOAT_EQ(panel.Position().y, 400 - 216);
}

TEST(FloatPanelTest, TinyAndEmptyAreas) {
  HeadlessUi ui;
  FloatPanel panel([] {}, Wanting(ImVec2(300, 200)));
  panel.SetBounds(0, 600);
  panel.SetBounds(-5, -5);
  EXPECT_FALSE(panel.Placed()) << "no area, no placement";
  // Measure still answers 64, the surround alone; SetBounds cuts that to 40, so the card fills the
  // width and centring gives x = 0.
  panel.SetBounds(40, 600);
  EXPECT_FLOAT_EQ(panel.Measure(40).x, 64) << "an area narrower than 64 gives the content no width";
  EXPECT_FLOAT_EQ(panel.Size().x, 40) << "never wider than the area";
  EXPECT_FLOAT_EQ(panel.Position().x, 0);
  panel.SetBounds(800, 100);
  EXPECT_FLOAT_EQ(panel.Size().y, 100);
  EXPECT_FLOAT_EQ(panel.Position().y, 0);
}

TEST(FloatPanelTest, DragsStopAtTheEdgesAndStillDragsDoNotMoveIt) {
  HeadlessUi ui;
  FloatPanel panel([] {}, Wanting(ImVec2(100, 50)));
  panel.SetBounds(800, 600);
  // The card is 164 x 66 and opens at (318, 518). Moving 30 down would reach 548, past the limit
  // of 534, so this one drag already ends in the bottom left corner.
  panel.Drag(ImVec2(-5000, 30));
  EXPECT_FLOAT_EQ(panel.Position().x, 0);
  panel.Drag(ImVec2(0, 5000));
  EXPECT_FLOAT_EQ(panel.Position().y, 600 - panel.Size().y);
  const int moves = panel.Moves();
  panel.Drag(ImVec2(-10, 10));  // pressed into the corner: no movement
  panel.Drag(ImVec2(0, 0));
  EXPECT_EQ(panel.Moves(), moves) << "a drag that does not move it causes no repaint";
}

TEST(FloatPanelTest, MouseDragsTheCardAndTheToggleCollapsesIt) {
  KitHarness h;
  int content_taps = 0;
  auto button = std::make_unique<Clickable>([] { ImGui::Dummy(ImVec2(40, 20)); }, [&] { ++content_taps; });
  FloatPanel panel([&] { button->Draw(); }, FloatPanelOptions{"Tools", nullptr});
  h.Content = [&] { panel.Draw(ImVec2(0, 0)); };
  panel.SetBounds(800, 600);
  // With no ContentSize the first frame measures the 40 x 20 button and places the panel at its
  // end. The second draws it there, which gives the button the rectangle read below.
  h.Frames(2);
  ASSERT_TRUE(panel.Placed()) << "placed once its content was measured";
  EXPECT_FLOAT_EQ(panel.Size().x, 64 + 40);
  EXPECT_FLOAT_EQ(panel.Size().y, 16 + 24);
  EXPECT_FLOAT_EQ(panel.Position().x, (800 - 104) / 2.0f);

  // The content keeps its clicks.
  const TargetRect b = button->Rect();
  h.Click(ImVec2(b.min.x + 5, b.min.y + 5));
  EXPECT_EQ(content_taps, 1);
  const ImVec2 start = panel.Position();

  // Pressing on the grip drags the panel.
  const ImVec2 grip(start.x + 12, start.y + 20);
  h.MoveTo(grip);
  h.Press(grip);
  h.MoveTo(ImVec2(grip.x - 100, grip.y - 50));
  h.Release(ImVec2(grip.x - 100, grip.y - 50));
  EXPECT_FLOAT_EQ(panel.Position().x, start.x - 100);
  EXPECT_FLOAT_EQ(panel.Position().y, start.y - 50);
  EXPECT_EQ(content_taps, 1);

  const TargetRect t = panel.Toggle().Rect();
  h.Click(ImVec2((t.min.x + t.max.x) / 2, (t.min.y + t.max.y) / 2));
  EXPECT_TRUE(panel.Collapsed());
  // The title is fitted while a collapsed card is drawn, so it takes a frame after the click.
  h.Frame();
  EXPECT_EQ(panel.ShownTitle(), "Tools");
}

// ---- Split ----------------------------------------------------------------------

TEST(SplitTest, OpeningWidthAppliesOnceUnlessAnOffsetCameFirst) {
  HeadlessUi ui;
  const float d = Split::DividerWidth();
  EXPECT_FLOAT_EQ(d, ThemeSize("split") > 0 ? ThemeSize("split") : 5);
  struct Case {
    const char* name;
    float width, trailing;
    double want;
  };
  // The offset is the leading pane's share of the width without the divider. With a 5 px divider
  // the first case gives 675 / 995, about 0.678.
  const Case cases[] = {
      {"trailing 320 of 1000", 1000, 320, (1000 - d - 320) / (1000 - d)},
      {"trailing wider than the split", 300, 320, 0},
      {"no trailing width keeps the even split", 1000, 0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Split split([] {}, [] {}, SplitOptions{0, 0, c.trailing});
    EXPECT_DOUBLE_EQ(split.Offset(), 0.5);
    split.LayoutFor(ImVec2(0, 400));  // no room yet: nothing applied
    EXPECT_DOUBLE_EQ(split.Offset(), 0.5);
    const Split::Layout l = split.LayoutFor(ImVec2(c.width, 400));
    EXPECT_NEAR(split.Offset(), c.want, 1e-6);
    if (c.trailing > 0 && c.trailing < c.width) {
      EXPECT_NEAR(l.trailing_width, c.trailing, 0.01);
    }
    split.SetOffset(0.25);
    split.LayoutFor(ImVec2(c.width * 2, 400));
    EXPECT_DOUBLE_EQ(split.Offset(), 0.25) << "applied once only";
  }
  Split early([] {}, [] {}, SplitOptions{0, 0, 320});
  early.SetOffset(0.7);
  early.LayoutFor(ImVec2(1000, 400));
  EXPECT_DOUBLE_EQ(early.Offset(), 0.7) << "SetOffset before the first layout wins";
}

TEST(SplitTest, MinimumWidthsAndTheGrip) {
  HeadlessUi ui;
  Split split([] {}, [] {}, SplitOptions{200, 300, 0});
  const float d = Split::DividerWidth();
  // About 50 px for the leading pane is below its minimum of 200, just as the 0.99 below leaves
  // the trailing pane about 10 px against its 300.
  split.SetOffset(0.05);
  EXPECT_FLOAT_EQ(split.LayoutFor(ImVec2(1000, 400)).leading_width, 200);
  split.SetOffset(0.99);
  Split::Layout l = split.LayoutFor(ImVec2(1000, 400));
  EXPECT_FLOAT_EQ(l.trailing_width, 300);
  EXPECT_FLOAT_EQ(l.trailing_x, l.leading_width + d);
  // The grip sits on the divider, vertically centred, 24 high.
  EXPECT_FLOAT_EQ(l.grip_pos.x, l.leading_width);
  EXPECT_FLOAT_EQ(l.grip_pos.y, (400 - 24) / 2.0f);
  EXPECT_FLOAT_EQ(l.grip_size.x, d);
  EXPECT_FLOAT_EQ(l.grip_size.y, 24);
  EXPECT_FLOAT_EQ(l.icon_pos.x, (d - 18) / 2);
  // Negative minimums count as 0; a split too narrow for both gives what it has.
  Split loose([] {}, [] {}, SplitOptions{-50, -50, 0});
  loose.SetOffset(0);
  EXPECT_FLOAT_EQ(loose.LayoutFor(ImVec2(500, 100)).leading_width, 0);
  // The minimums add up to 500 in a width of 300. The checks fix only the bounds, with 0.01 of
  // slack for rounding, and leave open how the shortage is shared.
  split.SetOffset(0.5);
  l = split.LayoutFor(ImVec2(300, 100));
  EXPECT_GE(l.leading_width, 0);
  EXPECT_GE(l.trailing_width, 0);
  EXPECT_LE(l.trailing_x + l.trailing_width, 300.01f);
}

TEST(SplitTest, DraggingTheDividerMovesTheOffset) {
  KitHarness h(ImVec2(1000, 400));
  int drawn = 0;
  Split split([&] { ++drawn; }, [&] { ++drawn; }, SplitOptions{100, 100, 0});
  h.Content = [&] { split.Draw(ImVec2(1000, 400)); };
  h.Frame();
  const float d = Split::DividerWidth();
  // The middle of the divider at the even split: for a 5 px divider, 497.5 + 2.5 = 500. Dragging
  // 100 px right then gives 597.5 / 995, about 0.6005, and both panes stay above their minimum of
  // 100.
  const float x = 0.5f * (1000 - d) + d / 2;
  h.MoveTo(ImVec2(x, 200));
  h.Press(ImVec2(x, 200));
  h.MoveTo(ImVec2(x + 100, 200));
  h.Release(ImVec2(x + 100, 200));
  EXPECT_NEAR(split.Offset(), (0.5 * (1000 - d) + 100) / (1000 - d), 1e-4);
  EXPECT_GT(drawn, 0);
}

}  // namespace
}  // namespace hollvane::ui
