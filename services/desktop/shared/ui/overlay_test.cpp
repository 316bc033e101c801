/*
 * Runs an OverlayStack through headless Dear ImGui frames and checks who receives Escape and
 * clicks, when further frames are asked for, and how pop-up menus open and close. The fixture's
 * Frame goes through one whole frame: Escape is routed, the content is drawn under an InputBlock,
 * the overlays are drawn above it, and the frame is rendered. Tests change the key or mouse state
 * on the headless UI first and then run a Frame to see the effect. The stack lives as long as the
 * fixture, so its state carries over from frame to frame within a test.
 */
#include "services/desktop/shared/ui/overlay.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "testing/ui_headless.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;

// A window with an overlay stack drawn the way the window host draws it.
class OverlayTest : public ::testing::Test {
 protected:
  // One frame; returns what the Escape press (if any) reached.
  EscapeTarget Frame(const std::function<void()>& content = {}) {
    EscapeTarget target = EscapeTarget::None;
    ImGui::NewFrame();
    // Comes after NewFrame, which brings ImGui's key state up to date, and before BlocksInput is
    // asked below: an overlay closed by this press no longer blocks the content in the same frame.
    target = stack_.HandleEscape();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // The content window fills the display. Without NoBringToFrontOnFocus, focusing it could raise
    // it above the overlay windows.
    ImGui::Begin("##content", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    {
      // The inner scope ends the block before the overlays are drawn, so it covers the content
      // alone.
      InputBlock block(stack_.BlocksInput());
      if (content) content();
    }
    ImGui::End();
    stack_.Draw();
    ImGui::Render();
    return target;
  }
  // The key stays down through later frames until ReleaseEscape, which lets a test tell a fresh
  // press from a held key.
  void PressEscape() {
    ui_.Key(HeadlessUi::kEscapeKey, true);
  }
  void ReleaseEscape() {
    ui_.Key(HeadlessUi::kEscapeKey, false);
  }
  // A modal whose Escape closes it and counts.
  OverlayId AddModal(int* escapes) {
    // Add returns the id only after it has taken the handler, so the handler holds a shared cell
    // that is filled in afterwards. The counter behind `escapes` must outlive the overlay.
    auto self = std::make_shared<OverlayId>(0);
    Overlay o;
    o.escape = [this, self, escapes] {
      ++*escapes;
      stack_.Remove(*self);
    };
    *self = stack_.Add(std::move(o));
    return *self;
  }

  // Declared before the stack, so the headless UI is set up first and torn down last.
  HeadlessUi ui_;
  OverlayStack stack_;
};

// A dialog that sizes itself is hidden in its first frame: it asks for the
// frame that shows it, and stops asking once it is shown.
TEST_F(OverlayTest, ASelfSizingOverlayAsksForTheFrameThatShowsIt) {
  (void)TakeAnimationRequest();
  Overlay o;
  o.kind = OverlayKind::Modal;
  // Replaces the default flags instead of adding to them; self-sizing is the only one left.
  o.window_flags = ImGuiWindowFlags_AlwaysAutoResize;
  o.draw = [] { ImGui::TextUnformatted("Sign in"); };
  stack_.Add(std::move(o));
  Frame();
  EXPECT_TRUE(TakeAnimationRequest());
  // Lets the size settle. The request these frames may leave is then taken, so the final check
  // sees only what the last frame asked for.
  for (int i = 0; i < 3; ++i) Frame();
  (void)TakeAnimationRequest();
  Frame();
  EXPECT_FALSE(TakeAnimationRequest());
}

// A self-sizing dialog whose content changes without any input (a form
// replaced by its result, shorter or taller): ImGui sizes the window to the
// content of the frame before, so the dialog asks for the frames that fit it
// to the new content, and stops asking once it fits.
TEST_F(OverlayTest, ASelfSizingOverlayFitsAChangedContentWithoutWaitingForInput) {
  int lines = 8;
  Overlay o;
  o.kind = OverlayKind::Modal;
  o.window_flags = ImGuiWindowFlags_AlwaysAutoResize;
  // Captures the count by reference: changing `lines` between frames changes the content with no
  // input event.
  o.draw = [&lines] {
    for (int i = 0; i < lines; ++i) ImGui::TextUnformatted("A line of the dialog");
  };
  const OverlayId id = stack_.Add(std::move(o));
  // Runs frames until one asks for no further frame and returns how many did ask, capped at 10. A
  // dialog that already fits gives 0; one that never stops asking gives 10, which the check below
  // rejects.
  auto settle = [&] {
    int frames = 0;
    do {
      Frame();
    } while (TakeAnimationRequest() && ++frames < 10);
    return frames;
  };
  // Looks the window up by the name the stack gives it, built from the overlay's id. The window
  // exists only once a frame has drawn it, so this is called after settle.
  auto height = [&] { return ImGui::FindWindowByName(("##overlay-" + std::to_string(id)).c_str())->Size.y; };
  settle();
  const float tall = height();
  // Shrinks from 8 lines to 2, then grows from 2 to 12, covering both directions.
  for (int shown : {2, 12}) {
    SCOPED_TRACE(shown);
    lines = shown;
    Frame();
    EXPECT_TRUE(TakeAnimationRequest()) << "the change asks for the frame that fits it";
    EXPECT_LT(settle(), 10) << "the relayout ends";
    const float want = tall + (shown - 8) * ImGui::GetTextLineHeightWithSpacing();
    EXPECT_NEAR(height(), want, 1.0f);
    Frame();
    EXPECT_FALSE(TakeAnimationRequest()) << "a dialog that fits asks for nothing";
  }
}

TEST_F(OverlayTest, OneEscapeClosesExactlyTheTopmost) {
  int lower = 0, upper = 0;
  const OverlayId a = AddModal(&lower);
  const OverlayId b = AddModal(&upper);
  EXPECT_EQ(stack_.Top(), b);
  Frame();

  PressEscape();
  EXPECT_EQ(Frame(), EscapeTarget::Overlay);
  EXPECT_EQ(upper, 1);
  EXPECT_EQ(lower, 0) << "closing the upper one must not pass the same press on";
  EXPECT_EQ(stack_.Top(), a);
  // Held down: key repeat closes nothing more.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(Frame(), EscapeTarget::None);
  EXPECT_EQ(lower, 0);

  // A frame has to see the key up before the next press counts as a fresh one.
  ReleaseEscape();
  Frame();
  PressEscape();
  EXPECT_EQ(Frame(), EscapeTarget::Overlay);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(stack_.Size(), 0u);
  ReleaseEscape();
  Frame();
  PressEscape();
  EXPECT_EQ(Frame(), EscapeTarget::Content) << "with nothing open the window's content gets it";
}

TEST_F(OverlayTest, RaiseChangesWhichOneEscapeCloses) {
  int lower = 0, upper = 0;
  const OverlayId a = AddModal(&lower);
  const OverlayId b = AddModal(&upper);
  EXPECT_TRUE(stack_.Raise(a));
  EXPECT_EQ(stack_.List(), (std::vector<OverlayId>{b, a}));
  PressEscape();
  Frame();
  // `lower` counts for `a`, which began at the bottom; the raise put it on top, so the press
  // reaches it.
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 0);
  EXPECT_FALSE(stack_.Raise(a)) << "gone";
}

TEST_F(OverlayTest, EscapeRules) {
  {
    SCOPED_TRACE("without a handler Escape removes the overlay");
    stack_.Add(Overlay{});
    PressEscape();
    Frame();
    EXPECT_EQ(stack_.Size(), 0u);
    // The cases share one stack and one key, so each ends with Escape released and a frame run.
    ReleaseEscape();
    Frame();
  }
  {
    SCOPED_TRACE("a handler that keeps its overlay (a busy dialog) keeps it");
    int calls = 0;
    Overlay busy;
    busy.escape = [&] { ++calls; };
    const OverlayId id = stack_.Add(std::move(busy));
    PressEscape();
    Frame();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stack_.Contains(id));
    ReleaseEscape();
    Frame();
    // The handler only counts, so the overlay has to be taken out by hand before the next case.
    stack_.Remove(id);
  }
  {
    SCOPED_TRACE("a toast above a modal takes neither input nor Escape");
    int modal = 0;
    const OverlayId m = AddModal(&modal);
    Overlay toast;
    toast.kind = OverlayKind::Toast;
    const OverlayId t = stack_.Add(std::move(toast));
    // The toast was added last, yet Top passes over it to the modal below.
    EXPECT_EQ(stack_.Top(), m);
    PressEscape();
    Frame();
    EXPECT_EQ(modal, 1);
    EXPECT_TRUE(stack_.Contains(t));
    EXPECT_FALSE(stack_.BlocksInput()) << "a toast alone blocks nothing";
    ReleaseEscape();
    Frame();
    PressEscape();
    EXPECT_EQ(Frame(), EscapeTarget::Content);
  }
}

TEST_F(OverlayTest, TheTopOverlayOwnsInput) {
  int content_clicks = 0, lower_clicks = 0, upper_clicks = 0;
  Overlay lower;
  lower.place = [] { ImGui::SetNextWindowPos(ImVec2(300, 300)); };
  lower.draw = [&] { lower_clicks += ImGui::Button("lower", ImVec2(80, 40)); };
  stack_.Add(std::move(lower));
  Overlay upper;
  upper.place = [] { ImGui::SetNextWindowPos(ImVec2(500, 100)); };
  upper.draw = [&] { upper_clicks += ImGui::Button("upper", ImVec2(80, 40)); };
  const OverlayId up = stack_.Add(std::move(upper));
  auto content = [&] {
    ImGui::SetCursorScreenPos(ImVec2(20, 20));
    content_clicks += ImGui::Button("content", ImVec2(80, 40));
  };
  // Two frames with the button up let ImGui settle what is hovered at the new position, then one
  // frame presses and one releases. ImGui::Button reports a click on release, so a full click adds
  // exactly 1 to the owner's counter.
  auto click = [&](ImVec2 at) {
    ui_.Mouse(at, false);
    Frame(content);
    Frame(content);
    ui_.Mouse(at, true);
    Frame(content);
    ui_.Mouse(at, false);
    Frame(content);
  };
  // Self-sizing windows are hidden in their first frame while ImGui measures them, so a second one
  // is needed before clicking.
  Frame(content);
  Frame(content);
  // Inside the windows' padding: the button sits at window pos + 8.
  click(ImVec2(50, 40));
  // The lower button spans 308..388 by 308..348 and the upper one 508..588 by 108..148, so each of
  // these two points falls inside just one of them.
  click(ImVec2(340, 330));
  click(ImVec2(540, 130));
  EXPECT_EQ(content_clicks, 0) << "the content under a modal takes no clicks";
  EXPECT_EQ(lower_clicks, 0) << "nor does a modal under another";
  EXPECT_EQ(upper_clicks, 1);

  stack_.Remove(up);
  click(ImVec2(340, 330));
  EXPECT_EQ(lower_clicks, 1) << "uncovered, the lower one owns input";
  // Assigning a fresh stack drops the remaining modal, which leaves the content as the owner of
  // input.
  stack_ = OverlayStack();
  click(ImVec2(50, 40));
  EXPECT_EQ(content_clicks, 1);
}

TEST_F(OverlayTest, MenuOpensBelowItsAnchorAndClosesOnChoiceOrOutsideClick) {
  EXPECT_EQ(ShowMenu(nullptr, Menu{{{"a", [] {}}}}, ImVec2(0, 0), ImVec2(1, 1)), 0u) << "no window: nothing";

  // `menu` is declared ahead of the call and captured by reference because the action is built
  // before ShowMenu returns the id. When it runs, it records whether its own menu is still in the
  // stack.
  std::vector<std::string> order;
  OverlayId menu = 0;
  menu = ShowMenu(&stack_,
                                  Menu{{{"Rename", [&] {
                                           order.push_back(stack_.Contains(menu) ? "open" : "closed");
                                           order.push_back("rename");
                                         }}}},
                                  ImVec2(100, 50), ImVec2(180, 80));
  ASSERT_NE(menu, 0u);
  Frame();
  ImGuiWindow* w = ImGui::FindWindowByName(("##overlay-" + std::to_string(menu)).c_str());
  ASSERT_NE(w, nullptr);
  // The anchor is the rectangle from (100, 50) to (180, 80); the menu lines up with its left edge
  // and starts at its bottom edge.
  EXPECT_FLOAT_EQ(w->Pos.x, 100);
  EXPECT_FLOAT_EQ(w->Pos.y, 80);

  const ImVec2 item(w->Pos.x + 20, w->Pos.y + 12);
  ui_.Mouse(item, false);
  Frame();
  ui_.Mouse(item, true);
  Frame();
  ui_.Mouse(item, false);
  Frame();
  EXPECT_EQ(order, (std::vector<std::string>{"closed", "rename"})) << "the menu closes before the action";
  EXPECT_FALSE(stack_.Contains(menu));

  // A disabled entry is shown but choosing it neither runs it nor closes the menu.
  int disabled_runs = 0;
  MenuItem unavailable{"Sign in", [&] { ++disabled_runs; }};
  unavailable.disabled = true;
  // The same anchor puts this menu where the first one was, so `item` lands on its entry too.
  const OverlayId faint = ShowMenu(&stack_, Menu{{unavailable}}, ImVec2(100, 50), ImVec2(180, 80));
  Frame();
  ui_.Mouse(item, false);
  Frame();
  ui_.Mouse(item, true);
  Frame();
  ui_.Mouse(item, false);
  Frame();
  EXPECT_EQ(disabled_runs, 0);
  EXPECT_TRUE(stack_.Contains(faint));
  stack_.Remove(faint);

  // The click that opens a menu does not close it; a later one outside does.
  ui_.Mouse(ImVec2(600, 500), true);
  OverlayId second = 0;
  // The menu is added while the content draws, in the very frame the button goes down. Draw then
  // meets the new menu with that press still fresh and far outside it, and must leave it open.
  Frame([&] {
    if (second == 0) second = ShowMenu(&stack_, Menu{{{"x", [] {}}}}, ImVec2(10, 10), ImVec2(20, 20));
  });
  EXPECT_TRUE(stack_.Contains(second));
  // Releasing and running a frame makes the next press a new click instead of the held one that
  // opened the menu.
  ui_.Mouse(ImVec2(600, 500), false);
  Frame();
  ui_.Mouse(ImVec2(600, 500), true);
  Frame();
  EXPECT_FALSE(stack_.Contains(second));
}

}  // namespace
}  // namespace hollvane::ui
