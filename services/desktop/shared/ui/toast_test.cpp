#include "services/desktop/shared/ui/toast.h"

#include <gtest/gtest.h>

#include "services/desktop/shared/ui/text.h"
#include "testing/ui_kit_harness.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::KitHarness;
using std::chrono::milliseconds;

const std::string kToastEllipsis = "\xE2\x80\xA6";

class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.Content = [this] { toast_.Draw(ImVec2(0, 40), ImVec2(host_w_, 600)); };
    h_.Frame();  // the host learns its width
  }
  // A pop-up menu at (500, 300), 200 by 200, as the account panel is one.
  OverlayId OpenMenu() {
    Overlay menu;
    menu.kind = OverlayKind::Menu;
    menu.place = [] {
      ImGui::SetNextWindowPos(ImVec2(500, 300));
      ImGui::SetNextWindowSize(ImVec2(200, 200));
    };
    menu.draw = [] { ImGui::Dummy(ImVec2(180, 180)); };
    const OverlayId id = h_.Canvas().Add(std::move(menu));
    h_.Frames(2);
    return id;
  }
  KitHarness h_;
  Toast toast_;
  float host_w_ = 800;
};

TEST_F(ToastTest, ANewerCardGetsItsOwnFullTime) {
  toast_.Show("Scan finished");
  h_.Wait(milliseconds(3000));
  toast_.ShowInfo("Album renamed");
  h_.Wait(milliseconds(1500));  // the first card's 4 s are over
  ASSERT_TRUE(toast_.Visible()) << "the first card's timer hid the second";
  EXPECT_EQ(toast_.Lines(), std::vector<std::string>{"Album renamed"});
  h_.Wait(milliseconds(2499));
  EXPECT_TRUE(toast_.Visible());
  h_.Wait(milliseconds(1));
  EXPECT_FALSE(toast_.Visible()) << "4 s after it was shown";
}

TEST_F(ToastTest, LevelsChooseStyleAndTime) {
  struct Case {
    int level;
    Rgba accent;
    std::string_view icon;
    int seconds;
  };
  const Case cases[] = {
      {0, ColorInfo, "info", 4},       {1, ColorSuccess, "check", 4}, {2, ColorWarning, "warning", 7},
      {3, ColorError, "error", 7},     {7, ColorInfo, "info", 4},     {-1, ColorInfo, "info", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(ToastStyleOf(c.level).accent, c.accent);
    EXPECT_EQ(ToastStyleOf(c.level).icon, c.icon);
    toast_.ShowLevel(c.level, "Message");
    h_.Wait(milliseconds(c.seconds * 1000 - 1));
    EXPECT_TRUE(toast_.Visible());
    h_.Wait(milliseconds(1));
    EXPECT_FALSE(toast_.Visible());
  }
  EXPECT_EQ(ToastStyleOf(2).fill, ColorWarningFill);
  EXPECT_EQ(ToastStyleOf(3).border, ColorErrorEdge);
}

TEST_F(ToastTest, WhiteSpaceCollapsesAndLongTextsWrapToTwoLines) {
  toast_.Show("Three\n  photos\t\tmoved  ");
  EXPECT_EQ(toast_.Lines(), std::vector<std::string>{"Three photos moved"});

  std::string many;
  for (int i = 0; i < 80; ++i) many += "word" + std::to_string(i) + " ";
  toast_.ShowError(many);
  ASSERT_EQ(toast_.Lines().size(), 2u);
  EXPECT_TRUE(toast_.Lines()[1].ends_with(kToastEllipsis));
  const float text_w = toast_.CardWidth() - 86;
  for (const std::string& line : toast_.Lines()) EXPECT_LE(MeasureText(line, 13, false).x, text_w);

  toast_.Show(std::string(500, 'x'));
  ASSERT_EQ(toast_.Lines().size(), 1u);
  EXPECT_TRUE(toast_.Lines()[0].ends_with(kToastEllipsis));
  EXPECT_LE(MeasureText(toast_.Lines()[0], 13, false).x, text_w);
}

TEST(WrapToastLinesTest, Cases) {
  hollvane::testing::HeadlessUi ui;
  const float w = MeasureText("alpha beta", 13, false).x;
  struct Case {
    const char* name;
    std::string text;
    float width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"empty", "   ", 100, {""}},
      {"fits", "alpha beta", w, {"alpha beta"}},
      {"no width", "alpha beta gamma delta", 0, {"alpha beta gamma delta"}},
      {"two lines", "alpha beta gamma", w, {"alpha beta", "gamma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrapToastLines(c.text, 13, c.width), c.want);
  }
  // A first word too wide alone is cut, and the rest goes on the second line.
  const auto lines = WrapToastLines("Supercalifragilistic beta", 13, MeasureText("Super", 13, false).x + 8);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(kToastEllipsis));
  EXPECT_EQ(lines[1], "beta");
}

TEST_F(ToastTest, WidthsAndPlaceFollowTheHostAndTheSidePanel) {
  struct Case {
    const char* name;
    float host;
    bool panel;
  };
  const Case cases[] = {
      {"wide window", 1400, false}, {"side panel open", 1400, true}, {"just room", 332, false},
      {"narrow", 200, false},       {"panel wider than the window", 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_w_ = c.host;
    toast_.PanelVisible = [&c] { return c.panel; };
    h_.Frame();
    toast_.Show(std::string(120, 'm') + " and more words to make it wide");
    const float card = toast_.CardWidth();
    EXPECT_LE(card, 460);
    const float usable = c.panel ? std::max(c.host - 400, 0.0f) : c.host;
    if (usable >= 332) {
      EXPECT_GE(card, 300);
    }
    h_.Frame();
    const ImVec2 place = toast_.Place(c.host);
    EXPECT_LE(place.y, card);
    if (usable > 0) {
      // Centred in the part of the host left of the side panel.
      EXPECT_NEAR(place.x + place.y / 2, usable / 2, 0.5f);
      EXPECT_LE(place.x + place.y, usable);
      EXPECT_FLOAT_EQ(toast_.CardRect().min.y, 40 + 12);
    }
    toast_.Hide();
  }
  toast_.PanelVisible = nullptr;
  host_w_ = 800;
  h_.Frame();
  toast_.Show("short");
  EXPECT_FLOAT_EQ(toast_.CardWidth(), 300) << "never narrower than 300 with room";
}

TEST_F(ToastTest, ATapAnywhereOnTheCardHidesIt) {
  struct Case {
    const char* name;
    float dx, dy;  // from the card's top left corner, or from its right edge when dx < 0
  };
  const Case cases[] = {{"the text", 60, 15}, {"the close mark", -19, 19}, {"the accent bar", 9, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toast_.ShowWarning("Album folder is missing");
    h_.Frame();
    const TargetRect r = toast_.CardRect();
    const ImVec2 at(c.dx < 0 ? r.max.x + c.dx : r.min.x + c.dx, r.min.y + c.dy);
    h_.Click(at);
    EXPECT_FALSE(toast_.Visible());
  }
}

// A pop-up menu (the account panel) stays open under a toast: a tap on the
// card, its close mark among it, is the card's and no click outside the
// menu.
TEST_F(ToastTest, ATapOnTheCardLeavesAnOpenMenuOpen) {
  const OverlayId id = OpenMenu();
  toast_.ShowWarning("Album folder is missing");
  h_.Frame();
  const TargetRect r = toast_.CardRect();
  h_.Click(ImVec2(r.max.x - 19, r.min.y + 19));
  EXPECT_FALSE(toast_.Visible());
  EXPECT_TRUE(h_.Canvas().Contains(id)) << "the tap on the toast closed the menu";

  // A click on the page outside both still closes the menu.
  h_.Click(ImVec2(100, 500));
  EXPECT_FALSE(h_.Canvas().Contains(id));
}

// The card's time running out just as the pointer presses its close mark
// must not hand the press to the page: the menu behind would close and the
// next click land on the page. The card waits while the pointer is on it.
TEST_F(ToastTest, TheCardWaitsWhileThePointerIsOnIt) {
  const OverlayId id = OpenMenu();
  toast_.ShowInfo("Backup finished");
  h_.Frame();
  const TargetRect r = toast_.CardRect();
  const ImVec2 close_mark(r.max.x - 19, r.min.y + 19);
  h_.Wait(milliseconds(3900));
  h_.MoveTo(close_mark);
  EXPECT_TRUE(toast_.PointerOnCard());
  h_.Wait(milliseconds(200));  // the card's 4 s are over
  ASSERT_TRUE(toast_.Visible()) << "the card went away under the pointer";
  h_.Wait(milliseconds(5000));
  ASSERT_TRUE(toast_.Visible());
  h_.Press(close_mark);
  h_.Release(close_mark);
  EXPECT_FALSE(toast_.Visible());
  EXPECT_TRUE(h_.Canvas().Contains(id)) << "the tap meant for the card closed the menu";

  // Once the pointer leaves it, the card goes a moment later.
  toast_.ShowInfo("Backup finished");
  h_.Frame();
  h_.MoveTo(close_mark);
  h_.Wait(milliseconds(4500));
  ASSERT_TRUE(toast_.Visible());
  h_.MoveTo(ImVec2(600, 400));
  EXPECT_FALSE(toast_.PointerOnCard());
  h_.Wait(milliseconds(999));
  EXPECT_TRUE(toast_.Visible());
  h_.Wait(milliseconds(600));
  EXPECT_FALSE(toast_.Visible());
  EXPECT_TRUE(h_.Canvas().Contains(id));
}

}  // namespace
}  // namespace hollvane::ui
