/*
 * Checks, in a headless window with a fake clock, when a tooltip appears, where it lands and what
 * takes it away, and then the click, menu and key behaviour of the widgets that carry hints. Most
 * tooltip tests place a widget, move the pointer onto it and let exactly 600 ms pass, so that the
 * hint's timer asks the canvas's last layer to show the text. Others call Enter and Leave on bare
 * hints to control the order of events. Results are read from the window's own layer, which serves
 * only while no overlay is open.
 */
#include "services/desktop/shared/ui/tooltip.h"

#include <gtest/gtest.h>

#include "services/desktop/shared/ui/action_row.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/text.h"
#include "testing/ui_kit_harness.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;
using hollvane::testing::KitHarness;
using std::chrono::milliseconds;

// A clickable drawn at a fixed place of the window.
struct Placed {
  // The tap handler captures this, so a Placed must stay at one address for as long as its widget
  // lives.
  Placed(ImVec2 at, ImVec2 size, std::string hint) : at(at), size(size) {
    widget = std::make_unique<Clickable>([size] { ImGui::Dummy(size); }, [this] { ++taps; });
    widget->Hint.Text = std::move(hint);
  }
  void Draw() {
    ImGui::SetCursorScreenPos(at);
    widget->Draw();
  }
  ImVec2 Centre() const { return ImVec2(at.x + size.x / 2, at.y + size.y / 2); }

  // The place is in absolute screen coordinates, the same ones the pointer moves use.
  ImVec2 at, size;
  std::unique_ptr<Clickable> widget;
  int taps = 0;
};

class TooltipTest : public ::testing::Test {
 protected:
  // The content walks placed_ anew in every frame, so a widget added or dropped after SetUp counts
  // from the next frame on.
  void SetUp() override {
    h_.Content = [this] {
      for (Placed* p : placed_) p->Draw();
    };
  }
  // The reference stays good while more widgets are added, because owned_ holds pointers and the
  // Placed itself does not move. Clearing owned_ ends it.
  Placed& Add(ImVec2 at, ImVec2 size, std::string hint) {
    owned_.push_back(std::make_unique<Placed>(at, size, std::move(hint)));
    placed_.push_back(owned_.back().get());
    return *owned_.back();
  }

  // Declared first and so destroyed last: the widgets and their hints go while the harness still
  // exists.
  KitHarness h_;
  std::vector<std::unique_ptr<Placed>> owned_;
  // What is drawn, apart from what is alive: a test can stop drawing a widget without destroying
  // its hint.
  std::vector<Placed*> placed_;
};

TEST_F(TooltipTest, ShowsOnlyAfterTheFullRestAndRestartsOnReentry) {
  Placed& p = Add(ImVec2(100, 100), ImVec2(80, 30), "Rename album");
  h_.MoveTo(p.Centre());
  EXPECT_TRUE(p.widget->Hovered());
  h_.Wait(milliseconds(599));
  EXPECT_FALSE(h_.MainTips()->Showing()) << "shown before 600 ms";
  h_.Wait(milliseconds(1));
  ASSERT_TRUE(h_.MainTips()->Showing());
  EXPECT_EQ(h_.MainTips()->ShownText(), "Rename album");
  EXPECT_TRUE(p.widget->Hint.Showing());

  // Leaving hides it; leaving and entering again restarts the wait, and the
  // earlier hover's timer never shows anything.
  h_.MoveTo(ImVec2(500, 500));
  EXPECT_FALSE(h_.MainTips()->Showing());
  h_.MoveTo(p.Centre());
  h_.Wait(milliseconds(400));
  h_.MoveTo(ImVec2(500, 500));
  h_.MoveTo(p.Centre());
  h_.Wait(milliseconds(400));
  // 800 ms have passed since the first entry but only 400 since the second; the next 200 complete
  // the second wait.
  EXPECT_FALSE(h_.MainTips()->Showing()) << "the first hover's 600 ms have passed, but it was left";
  h_.Wait(milliseconds(200));
  EXPECT_TRUE(h_.MainTips()->Showing());
}

TEST_F(TooltipTest, PlacedBelowCentredAndKeptInsideTheLayer) {
  struct Case {
    const char* name;
    ImVec2 at, size;
    // Expected place, computed from the tooltip's size w x h.
    std::function<ImVec2(float w, float h)> want;
  };
  // In the second case centring gives 790 - w/2, which passes the limit 792 - w for any w above 4,
  // and the side padding alone is 16. In the third it gives 5 - w/2, which is negative and is
  // raised to 8. In the last the target ends at 600, so a tooltip at 604 would pass the bottom and
  // goes above instead.
  const Case cases[] = {
      {"centred 4 below", ImVec2(300, 200), ImVec2(100, 20),
       [](float w, float) { return ImVec2(300 + (100 - w) / 2, 224); }},
      {"pushed left at the right edge", ImVec2(780, 200), ImVec2(20, 20),
       [](float w, float) { return ImVec2(800 - w - 8, 224); }},
      {"kept 8 from the left edge", ImVec2(0, 200), ImVec2(10, 20), [](float, float) { return ImVec2(8, 224); }},
      {"above at the bottom", ImVec2(300, 580), ImVec2(100, 20),
       [](float w, float h) { return ImVec2(300 + (100 - w) / 2, 580 - h - 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No frame may run between the two clears, since placed_ still points at the destroyed
    // widgets. Destroying the last case's hint also removes its tooltip.
    owned_.clear();
    placed_.clear();
    Placed& p = Add(c.at, c.size, "Show folders");
    // This point lies off all four targets, so the move that follows is a fresh entry that starts
    // the wait.
    h_.MoveTo(ImVec2(400, 10));
    h_.MoveTo(p.Centre());
    h_.Wait(milliseconds(600));
    ASSERT_TRUE(h_.MainTips()->Showing());
    const ImVec2 size = h_.MainTips()->ShownSize();
    // ShownPos is relative to the layer, so the expected places take the window's layer to start
    // at 0, 0.
    const ImVec2 want = c.want(size.x, size.y);
    EXPECT_FLOAT_EQ(h_.MainTips()->ShownPos().x, want.x);
    EXPECT_FLOAT_EQ(h_.MainTips()->ShownPos().y, want.y);
  }
}

TEST_F(TooltipTest, ALongHintIsFittedToTheLayer) {
  Placed& p = Add(ImVec2(100, 100), ImVec2(50, 20), std::string(400, 'W'));
  h_.MoveTo(p.Centre());
  h_.Wait(milliseconds(600));
  ASSERT_TRUE(h_.MainTips()->Showing());
  const std::string& shown = h_.MainTips()->ShownText();
  EXPECT_TRUE(shown.ends_with("\xE2\x80\xA6")) << shown;
  // The text may take 768; with 8 of padding on both sides the tooltip is at most 784 wide, which
  // leaves a margin of 8 left and right in a layer of 800.
  EXPECT_LE(MeasureText(shown, 12, false).x, 800 - 32);
  EXPECT_GE(h_.MainTips()->ShownPos().x, 0);
}

TEST_F(TooltipTest, AWidgetNoLongerDrawnTakesItsTooltipWithIt) {
  // A screen that closes under a resting pointer (the viewer going back to
  // the grid) draws its buttons no more, and nothing calls their Leave.
  Placed& p = Add(ImVec2(100, 100), ImVec2(80, 30), "Zoom in");
  h_.MoveTo(p.Centre());
  h_.Wait(milliseconds(600));
  ASSERT_TRUE(h_.MainTips()->Showing());
  // The widget stays alive in owned_, so the hint's destructor cannot be what hides the tooltip.
  // The layer drops it on its next Draw, when the hint's last tracked frame is older than the
  // current one.
  placed_.clear();
  h_.Frame();
  EXPECT_FALSE(h_.MainTips()->Showing());
  EXPECT_FALSE(p.widget->Hint.Showing());
}

TEST_F(TooltipTest, AnotherHintsLeaveDoesNotRemoveTheTooltipThatReplacedIt) {
  // Neither hint ever calls Track, so tracked_frame_ stays -1 and the layer keeps their tooltips
  // although no widget is drawn for them.
  Hint a, b;
  a.Text = "A";
  b.Text = "B";
  a.Enter(TargetRect{ImVec2(10, 10), ImVec2(30, 30)}, &h_.Canvas());
  h_.Wait(milliseconds(600));
  ASSERT_TRUE(a.Showing());
  b.Enter(TargetRect{ImVec2(100, 10), ImVec2(130, 30)}, &h_.Canvas());
  h_.Wait(milliseconds(600));
  EXPECT_TRUE(b.Showing());
  EXPECT_FALSE(a.Showing()) << "one layer shows one tooltip";
  // Showing b already set a's layer_ to null, so this Leave returns before it touches the layer.
  a.Leave();
  EXPECT_TRUE(b.Showing());
  EXPECT_EQ(h_.MainTips()->ShownText(), "B");
  b.Leave();
  EXPECT_FALSE(h_.MainTips()->Showing());
}

TEST_F(TooltipTest, NoTooltipWhileAnOverlayWithoutItsOwnLayerIsOpen) {
  Hint hint;
  hint.Text = "Zoom in";
  const TargetRect target{ImVec2(10, 10), ImVec2(30, 30)};
  struct Case {
    const char* name;
    OverlayKind kind;
    bool own_layer;
    bool shows;
  };
  // One open overlay calls for two layers. With the window's layer alone TipsFor returns null;
  // with the dialog's layer added the count fits and the last one, the dialog's, is used.
  const Case cases[] = {
      {"pop-up menu", OverlayKind::Menu, false, false},
      {"dialog without a layer", OverlayKind::Modal, false, false},
      {"dialog with its layer", OverlayKind::Modal, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Overlay o;
    o.kind = c.kind;
    const OverlayId id = h_.Canvas().Add(o);
    std::unique_ptr<Tips> dialog_tips;
    // This layer is never drawn here. That does not matter to Showing, which is true as soon as
    // the layer has an owner.
    if (c.own_layer) dialog_tips = std::make_unique<Tips>(&h_.Canvas());
    hint.Enter(target, &h_.Canvas());
    h_.Wait(milliseconds(600));
    EXPECT_EQ(hint.Showing(), c.shows);
    EXPECT_FALSE(h_.MainTips()->Showing()) << "never in the window's layer below an overlay";
    if (dialog_tips) {
      EXPECT_EQ(dialog_tips->Showing(), c.shows);
    }
    // Each case must end with one layer and no open overlay. Were the first two overlays left
    // open, the third case would need four layers and have two.
    hint.Leave();
    dialog_tips.reset();
    h_.Canvas().Remove(id);
  }
  // With the overlays gone the window's own layer serves again.
  hint.Enter(target, &h_.Canvas());
  h_.Wait(milliseconds(600));
  EXPECT_TRUE(h_.MainTips()->Showing());
}

TEST_F(TooltipTest, AClosedLayerOrDestroyedHintLeavesNothingBehind) {
  auto hint = std::make_unique<Hint>();
  hint->Text = "Gone";
  hint->Enter(TargetRect{ImVec2(10, 10), ImVec2(30, 30)}, &h_.Canvas());
  h_.Wait(milliseconds(600));
  ASSERT_TRUE(h_.MainTips()->Showing());
  hint.reset();
  EXPECT_FALSE(h_.MainTips()->Showing()) << "a destroyed hint's tooltip goes with it";

  Hint pending;
  pending.Text = "Later";
  pending.Enter(TargetRect{ImVec2(10, 10), ImVec2(30, 30)}, &h_.Canvas());
  {
    Hint other;
    other.Text = "Never";
    // The timer's step holds a bare pointer to the hint, so the destructor has to cancel it before
    // the 600 ms are over.
    other.Enter(TargetRect{ImVec2(40, 10), ImVec2(60, 30)}, &h_.Canvas());
  }  // its timer is cancelled with it
  h_.Wait(milliseconds(600));
  EXPECT_EQ(h_.MainTips()->ShownText(), "Later");
}

TEST_F(TooltipTest, TappingHidesTheTooltipBeforeTheActionRuns) {
  Placed& p = Add(ImVec2(100, 100), ImVec2(80, 30), "Rescan");
  // Starts true so that the test also fails if the action never runs.
  bool tooltip_during_action = true;
  p.widget->OnTap = [&] { tooltip_during_action = h_.MainTips()->Showing(); };
  h_.MoveTo(p.Centre());
  h_.Wait(milliseconds(600));
  ASSERT_TRUE(h_.MainTips()->Showing());
  h_.Press(p.Centre());
  h_.Release(p.Centre());
  EXPECT_FALSE(tooltip_during_action);
  EXPECT_FALSE(h_.MainTips()->Showing());
}

// ---- Clickable ------------------------------------------------------------------

TEST_F(TooltipTest, ClickableTapsOnReleaseOverItAndSecondaryTapGetsThePosition) {
  // With an empty hint Enter returns at once, so no tooltip plays a part in these clicks.
  Placed& p = Add(ImVec2(100, 100), ImVec2(80, 30), "");
  std::vector<ImVec2> secondary;
  p.widget->OnSecondaryTap = [&](ImVec2 at) { secondary.push_back(at); };
  h_.Click(p.Centre());
  EXPECT_EQ(p.taps, 1);
  // Pressed on it, released elsewhere: no tap.
  h_.Press(p.Centre());
  h_.Release(ImVec2(400, 400));
  EXPECT_EQ(p.taps, 1);
  // Button 1 is the right one in ImGui. The handler gets the absolute position 110, 105, not the
  // offset 10, 5 within the widget.
  h_.Click(ImVec2(110, 105), 1);
  ASSERT_EQ(secondary.size(), 1u);
  EXPECT_FLOAT_EQ(secondary[0].x, 110);
  EXPECT_FLOAT_EQ(secondary[0].y, 105);
  EXPECT_EQ(p.taps, 1) << "a secondary tap is no primary tap";
}

TEST_F(TooltipTest, ContentBelowAnOverlayGetsNoHoverOrTap) {
  Placed& p = Add(ImVec2(100, 100), ImVec2(80, 30), "Hidden");
  Overlay o;
  o.kind = OverlayKind::Modal;
  // The overlay is placed well away from the widget, so it is the open modal that blocks hover and
  // tap, not a window lying over that spot.
  o.place = [] { ImGui::SetNextWindowPos(ImVec2(600, 500)); };
  h_.Canvas().Add(o);
  h_.Click(p.Centre());
  EXPECT_FALSE(p.widget->Hovered());
  EXPECT_EQ(p.taps, 0);
}

TEST_F(TooltipTest, MenuButtonOpensFreshItemsBelowItself) {
  // Counts the calls of the item builder: one opening must build the list once.
  int built = 0;
  auto button = MenuButton(&IconDragHandle(), "More", [&] {
    ++built;
    return std::vector<MenuItem>{{"Rename", [] {}}};
  }, 20);
  h_.Content = [&] {
    ImGui::SetCursorScreenPos(ImVec2(50, 60));
    button->Draw();
  };
  h_.Click(ImVec2(60, 70));
  EXPECT_EQ(built, 1);
  ASSERT_EQ(h_.Canvas().OpenCount(), 1u);
  // Drawn at y 60 and 20 high, the button ends at 80.
  EXPECT_FLOAT_EQ(button->Rect().max.y, 80) << "the menu anchors below the 20 px button";
  EXPECT_FLOAT_EQ(button->Radius, 999);
  EXPECT_EQ(button->Hint.Text, "More");
}

// ---- ActionRow --------------------------------------------------------------------

TEST(ActionRowTest, SizesAndTheAccessibilityLabel) {
  HeadlessUi ui;
  // The size and label are read before any frame has run; the title's place is checked only after
  // a Draw.
  ActionRow plain("settings", "Backup", "", std::nullopt, nullptr);
  EXPECT_FLOAT_EQ(plain.MinSize().y, 40) << "the minimum height wins for one line";
  EXPECT_FLOAT_EQ(plain.MinSize().x, 100);
  EXPECT_EQ(plain.AccessibilityLabel(), "Backup");
  ActionRow detailed("settings", "Backup", "Last run today", std::nullopt, nullptr);
  EXPECT_EQ(detailed.AccessibilityLabel(), "Backup. Last run today");
  EXPECT_EQ(detailed.Chevron, "\xE2\x80\xBA");
  ui.Frame([&] { plain.Draw(300); });
  // The centring depends on the font's real height: a title 16 high would sit at 12 in the row of
  // 40.
  const float title_h = MeasureText("Backup", 13, false).y;
  EXPECT_FLOAT_EQ(plain.TitlePos().y, (40 - title_h) / 2) << "an empty detail centres the title";
  EXPECT_FLOAT_EQ(plain.TitlePos().x, 8);
}

TEST(ActionRowTest, KeysTapAFocusedEnabledRowOnly) {
  struct Case {
    const char* name;
    int key;
    bool disabled;
    int taps;
  };
  const Case cases[] = {
      {"Space", HeadlessUi::kSpaceKey, false, 1},
      {"Return", HeadlessUi::kEnterKey, false, 1},
      {"keypad Enter", HeadlessUi::kKeypadEnterKey, false, 1},
      {"another key", HeadlessUi::kLeftKey, false, 0},
      {"Space on a disabled row", HeadlessUi::kSpaceKey, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps focus and key state from carrying over to the next.
    KitHarness h;
    int taps = 0;
    ActionRow row("label", "Title", "Detail", std::nullopt, [&] { ++taps; });
    h.Content = [&] {
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      row.Draw(300);
    };
    h.Click(ImVec2(50, 20));  // focuses and taps it
    const int after_click = taps;
    EXPECT_EQ(after_click, 1);
    // Disabled only after the click, so the row has had the focus and must lose it. The frame that
    // follows lets the row take in the change before the key arrives.
    row.Disabled = c.disabled;
    h.Frame();
    h.Tap(c.key);
    EXPECT_EQ(taps - after_click, c.taps);
    if (c.disabled) {
      EXPECT_FALSE(row.Focused());
    }
  }
}

TEST(ActionRowTest, LongTitlesAreFittedToTheRow) {
  HeadlessUi ui;
  ActionRow row("label", std::string(300, 'x'), std::string(300, 'y'), ColorError, nullptr);
  ui.Frame([&] { row.Draw(200); });
  EXPECT_TRUE(row.ShownTitle().ends_with("\xE2\x80\xA6"));
  // In a row 200 wide both lines have to fit in 158, the detail measured at its smaller size of
  // 11.
  EXPECT_LE(MeasureText(row.ShownTitle(), 13, false).x, 200 - 42);
  EXPECT_LE(MeasureText(row.ShownDetail(), 11, false).x, 200 - 42);
}

}  // namespace
}  // namespace hollvane::ui
