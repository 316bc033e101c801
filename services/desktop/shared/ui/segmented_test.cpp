#include "services/desktop/shared/ui/segmented.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "services/desktop/shared/ui/progress_bar.h"
#include "services/desktop/shared/ui/progress_ring.h"
#include "services/desktop/shared/ui/slider.h"
#include "services/desktop/shared/ui/text.h"
#include "testing/ui_kit_harness.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;
using hollvane::testing::KitHarness;
using std::chrono::milliseconds;

// ---- Segmented --------------------------------------------------------------------

TEST(SegmentedTest, TapsSelectAndReportEvenTheSelectedSegment) {
  std::vector<int> changes;
  auto control = NewSegmented({"Albums", "People"}, 0, [&](int i) { changes.push_back(i); });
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
  const TargetRect third = control->Segments()[2]->Rect();
  h.Click(ImVec2((third.min.x + third.max.x) / 2, (third.min.y + third.max.y) / 2));
  EXPECT_EQ(changes, std::vector<int>({2}));
  EXPECT_EQ(control->Selected(), 2);
  h.Frame();
}

// ---- ProgressBar ------------------------------------------------------------------

TEST(ProgressBarTest, ValuesAreClampedAndLabelled) {
  HeadlessUi ui;
  struct Case {
    double value;
    double want;
    const char* label;
  };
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
  ASSERT_TRUE(l.fill_visible);
  EXPECT_FLOAT_EQ(l.fill_size.x, 4) << "a tiny value still shows 4 px";
  EXPECT_FLOAT_EQ(l.fill_radius, 2);

  bar.SetValue(0.5);
  bar.SetShowPercent(false);
  l = bar.LayoutFor(ImVec2(200, 20));
  EXPECT_FALSE(l.label_visible);
  EXPECT_FLOAT_EQ(l.track_size.x, 200);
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
  l = bar.LayoutFor(ImVec2(10, -5));
  EXPECT_FLOAT_EQ(l.track_size.x, 0);
  EXPECT_FALSE(l.fill_visible);
  ui.Frame([&] { bar.Draw(ImVec2(-1, 0)); });
}

// ---- ProgressRing -----------------------------------------------------------------

// Pixel colour and alpha at (x, y) of a ring raster.
struct Px {
  Rgba c;
};
Px At(const std::vector<std::uint8_t>& px, int x, int y) {
  const std::uint8_t* p = &px[(static_cast<size_t>(y) * kRingPixels + x) * 4];
  return Px{Rgba{p[0], p[1], p[2], p[3]}};
}

TEST(ProgressRingTest, PixelsFollowTheRingFormula) {
  const auto empty = RenderProgressRing(false, 0);
  ASSERT_EQ(empty.size(), 32u * 32 * 4);
  // Coverage 2.8 - |d - 10.1| clamped: every pixel checked against it.
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double d = std::hypot(x - 15.5, y - 15.5);
      const double cov = std::clamp(2.8 - std::abs(d - 10.1), 0.0, 1.0);
      const Px p = At(empty, x, y);
      ASSERT_EQ(p.c.a, static_cast<int>(std::lround(255 * cov))) << x << "," << y;
      if (cov > 0) {
        ASSERT_EQ(p.c.WithAlpha(255), ColorBorder) << "value 0 is all border colour";
      }
    }
  }
  EXPECT_EQ(At(empty, 15, 15).c.a, 0) << "the centre stays transparent";
  EXPECT_EQ(At(empty, 0, 0).c.a, 0);

  const auto full = RenderProgressRing(false, 1);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Px p = At(full, x, y);
      if (p.c.a > 0) {
        ASSERT_EQ(p.c.WithAlpha(255), ColorAccent) << x << "," << y;
      }
    }
  }
}

TEST(ProgressRingTest, PreparingShowsA28DegreeArcFromTheTop) {
  const auto px = RenderProgressRing(true, 0);
  int accent = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Px p = At(px, x, y);
      if (p.c.a == 0 || p.c.WithAlpha(255) != ColorAccent) continue;
      ++accent;
      double angle = std::atan2(y - 15.5, x - 15.5) + std::numbers::pi / 2;
      if (angle < 0) angle += 2 * std::numbers::pi;
      EXPECT_LE(angle, kPreparingSweep + 1e-12) << x << "," << y;
    }
  }
  EXPECT_GT(accent, 5);
  // Just right of the top (clockwise) is accent; just left of it is not.
  EXPECT_EQ(At(px, 17, 5).c.WithAlpha(255), ColorAccent);
  EXPECT_EQ(At(px, 13, 5).c.WithAlpha(255), ColorBorder);
  // NaN and out-of-range values are clamped like the bar's.
  EXPECT_EQ(RenderProgressRing(false, std::numeric_limits<double>::quiet_NaN()), RenderProgressRing(false, 0));
  EXPECT_EQ(RenderProgressRing(false, 3), RenderProgressRing(false, 1));
}

TEST(ProgressRingTest, RedrawsOnlyOnChange) {
  HeadlessUi ui;
  ProgressRing ring(20);
  const auto* before = ring.Pixels().data();
  ring.SetPreparing(false);
  ring.SetValue(-1);
  EXPECT_EQ(ring.Pixels().data(), before) << "unchanged flags and values keep the raster";
  ring.SetValue(0.25);
  EXPECT_EQ(ring.Pixels(), RenderProgressRing(false, 0.25));
  ring.SetPreparing(true);
  EXPECT_TRUE(ring.Preparing());
  EXPECT_EQ(ring.Pixels(), RenderProgressRing(true, 0.25));
  ProgressRing bad(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(bad.Size(), 0);
  ui.Frame([&] {
    ring.Draw();
    bad.Draw();
  });
}

// ---- Slider -----------------------------------------------------------------------

class SliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slider_.OnChanged = [this](double v) { changes_.push_back(v); };
    slider_.OnChangeEnded = [this](double v) { ended_.push_back(v); };
    h_.Content = [this] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      slider_.Draw(ImVec2(140, 34));
    };
  }
  KitHarness h_;
  Slider slider_{0, 4, "Tile size"};
  std::vector<double> changes_, ended_;
};

TEST_F(SliderTest, HoverShowsTheTooltipAndDraggingRemovesIt) {
  h_.MoveTo(ImVec2(110, 117));
  h_.Wait(milliseconds(600));
  ASSERT_TRUE(slider_.Hint.Showing());
  EXPECT_EQ(h_.MainTips()->ShownText(), "Tile size");
  h_.Press(ImVec2(110, 117));
  EXPECT_FALSE(slider_.Hint.Showing()) << "pressing hides the tooltip";
  h_.MoveTo(ImVec2(232, 117));  // the right end: the maximum
  h_.Release(ImVec2(232, 117));
  EXPECT_DOUBLE_EQ(slider_.Value(), 4);
  ASSERT_FALSE(changes_.empty());
  EXPECT_DOUBLE_EQ(changes_.back(), 4);
  EXPECT_EQ(ended_, std::vector<double>({4}));
  for (double v : changes_) EXPECT_DOUBLE_EQ(v, std::round(v)) << "step 1";
}

TEST_F(SliderTest, ValuesSnapAndClampAndKeysStep) {
  slider_.SetValue(2.4);
  EXPECT_DOUBLE_EQ(slider_.Value(), 2);
  slider_.SetValue(99);
  EXPECT_DOUBLE_EQ(slider_.Value(), 4);
  slider_.SetValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(slider_.Value(), 0);
  EXPECT_TRUE(changes_.empty()) << "SetValue runs no callback";
  h_.Click(ImVec2(108, 117));  // the left end: focuses it at 0
  ASSERT_TRUE(slider_.Focused());
  h_.Tap(hollvane::testing::HeadlessUi::kRightKey);
  h_.Tap(hollvane::testing::HeadlessUi::kRightKey);
  EXPECT_DOUBLE_EQ(slider_.Value(), 2);
  h_.Tap(hollvane::testing::HeadlessUi::kLeftKey);
  EXPECT_DOUBLE_EQ(slider_.Value(), 1);
  EXPECT_DOUBLE_EQ(changes_.back(), 1);
}

}  // namespace
}  // namespace hollvane::ui
