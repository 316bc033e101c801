/*
 * Drives a slider through simulated mouse and key input and records what its callbacks report. The
 * fixture draws a slider from 0 to 4 in every frame of the harness, at a fixed place, so the tests
 * can aim at known pixels.
 */
#include "services/desktop/shared/ui/slider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/ui_kit_harness.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::KitHarness;
using std::chrono::milliseconds;


class SliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slider_.OnChanged = [this](double v) { changes_.push_back(v); };
    slider_.OnChangeEnded = [this](double v) { ended_.push_back(v); };
    h_.Content = [this] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      // The slider covers x 100 to 240 and y 100 to 134. Half a thumb is 8 wide, so the value runs
      // from x = 108 to 232, and y = 117 is the middle.
      slider_.Draw(ImVec2(140, 34));
    };
  }
  KitHarness h_;
  Slider slider_{0, 4, "Tile size"};
  std::vector<double> changes_, ended_;
};

TEST_F(SliderTest, HoverShowsTheTooltipAndDraggingRemovesIt) {
  h_.MoveTo(ImVec2(110, 117));
  // The tooltip appears only after the pointer has rested for a while.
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
  // However many steps the drag passed through, its end is reported once.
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
  // The value is 0 already, so this press changes nothing and serves only to give the slider
  // focus.
  h_.Click(ImVec2(108, 117));  // the left end: focuses it at 0
  ASSERT_TRUE(slider_.Focused());
  h_.Tap(hollvane::testing::HeadlessUi::kRightKey);
  h_.Tap(hollvane::testing::HeadlessUi::kRightKey);
  EXPECT_DOUBLE_EQ(slider_.Value(), 2);
  h_.Tap(hollvane::testing::HeadlessUi::kLeftKey);
  EXPECT_DOUBLE_EQ(slider_.Value(), 1);
  // The keys took the value through 1 and 2 and back to 1.
  EXPECT_DOUBLE_EQ(changes_.back(), 1);
}

}  // namespace
}  // namespace hollvane::ui
