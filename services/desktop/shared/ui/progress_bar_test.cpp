/*
 * Checks ProgressBar mostly through LayoutFor, which gives positions and sizes without drawing.
 * Real frames are run only where Draw itself matters: for a bar with no usable size and for one
 * inside padding. Expected widths are derived from the measured label slot, so they do not depend
 * on a particular font.
 */
#include "services/desktop/shared/ui/progress_bar.h"

#include <gtest/gtest.h>

#include <limits>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/text.h"
#include "testing/ui_headless.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;


TEST(ProgressBarTest, ValuesAreClampedAndLabelled) {
  // LayoutFor measures text even though nothing is drawn, so the headless UI is set up first.
  HeadlessUi ui;
  struct Case {
    double value;
    double want;
    const char* label;
  };
  // 0.005 and 0.004 lie on either side of the rounding step: 0.5 goes up to 1%, 0.4 down to 0%.
  // Only the label is rounded, not the stored value.
  const Case cases[] = {
      {1.7, 1, "100%"},
      {-0.2, 0, "0%"},
      {std::numeric_limits<double>::quiet_NaN(), 0, "0%"},
      {std::numeric_limits<double>::infinity(), 1, "100%"},
      {0.005, 0.005, "1%"},
      {0.004, 0.004, "0%"},
      {0.5, 0.5, "50%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ProgressBar bar;
    bar.SetValue(c.value);
    EXPECT_DOUBLE_EQ(bar.Value(), c.want);
    EXPECT_EQ(bar.LayoutFor(ImVec2(200, 20)).label, c.label);
  }
}

TEST(ProgressBarTest, TrackFillAndLabelGeometry) {
  HeadlessUi ui;
  const float slot = ProgressBar::PercentSlotWidth();
  EXPECT_FLOAT_EQ(slot, MeasureText("100%", 12, true).x);
  ProgressBar bar;
  ProgressBar::Layout l = bar.LayoutFor(ImVec2(200, 20));
  EXPECT_FLOAT_EQ(l.track_size.x, 200 - slot - 12);
  EXPECT_FLOAT_EQ(l.track_size.y, 8);
  EXPECT_FLOAT_EQ(l.track_pos.y, 6);
  EXPECT_FLOAT_EQ(l.label_pos.x, 200 - slot);
  EXPECT_FALSE(l.fill_visible) << "value 0 has no fill";

  bar.SetValue(0.004);
  l = bar.LayoutFor(ImVec2(200, 20));
  // The track is under 200 px long, so 0.004 of it is less than 0.8 px and the minimum fill
  // applies.
  ASSERT_TRUE(l.fill_visible);
  EXPECT_FLOAT_EQ(l.fill_size.x, 4) << "a tiny value still shows 4 px";
  EXPECT_FLOAT_EQ(l.fill_radius, 2);

  bar.SetValue(0.5);
  bar.SetShowPercent(false);
  l = bar.LayoutFor(ImVec2(200, 20));
  EXPECT_FALSE(l.label_visible);
  EXPECT_FLOAT_EQ(l.track_size.x, 200);
  // Without the label the track takes all 200 px, and half of that is filled.
  EXPECT_FLOAT_EQ(l.fill_size.x, 100);
  EXPECT_FLOAT_EQ(bar.MinSize().x, 0);

  bar.SetTrackHeight(0);
  bar.SetTrackHeight(-3);
  bar.SetTrackHeight(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(bar.TrackHeight(), 8) << "heights of 0 or less are ignored";
  bar.SetTrackHeight(12);
  EXPECT_FLOAT_EQ(bar.LayoutFor(ImVec2(200, 20)).track_radius, 6);

  // A bar with no room draws no track or fill, and nothing goes negative.
  bar.SetShowPercent(true);
  // The 12 px gap alone exceeds the width of 10, so the track is 0 whatever the font; the height
  // of -5 counts as 0.
  l = bar.LayoutFor(ImVec2(10, -5));
  EXPECT_FLOAT_EQ(l.track_size.x, 0);
  EXPECT_FALSE(l.fill_visible);
  // Neither dimension is above 0, so Draw falls back to the available width and the minimum
  // height.
  ui.Frame([&] { bar.Draw(ImVec2(-1, 0)); });
}

// A bar in a padded box (a card's body) ends where the padding begins, so
// its percentage at the right end is drawn whole.
TEST(ProgressBarTest, ABarInAPaddedBoxKeepsItsPercentageInside) {
  HeadlessUi ui;
  ProgressBar bar;
  bar.SetValue(0.42);
  float right_edge = 0, bar_end = 0;
  ui.Frame([&] {
    // Read before Pad, so this is the edge of the unpadded area; the bar should end 40 px short of
    // it.
    right_edge = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    Pad(0, 0, 24, 40, [&] {
      bar.Draw();
      bar_end = ImGui::GetItemRectMax().x;
    });
  });
  EXPECT_LE(bar_end, right_edge - 40 + 0.5f);
  // The lower bound catches a bar that stops well before the padding, which the check above would
  // accept.
  EXPECT_GT(bar_end, right_edge - 40 - 2);
}

}  // namespace
}  // namespace hollvane::ui
