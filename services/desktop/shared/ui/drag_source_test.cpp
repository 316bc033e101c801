/*
 * Checks that a drag source turns a gesture into a tap, a drag with a drop, or nothing, and that
 * ContainsPoint keeps its edge rules. A recorder hangs logging callbacks on a real drag source, so
 * tests can compare the order of events as well as their number. Some tests call the event methods
 * directly, in sequences of their own choosing; others move a simulated mouse and let Draw derive
 * the events frame by frame.
 */
#include "services/desktop/shared/ui/drag_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/ui_kit_harness.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::KitHarness;

// A drag source whose callbacks write what happened into a log.
class Recorder {
 public:
  // The callbacks capture `this`, so a recorder has to stay where it was built. `look` may be a
  // local because the drag source copies its content and taps.
  explicit Recorder(bool accept = true) {
    Clickable look([] { ImGui::Dummy(ImVec2(100, 40)); }, [this] { log.push_back("tap"); });
    look.Hint.Text = "Photo";
    look.OnSecondaryTap = [this](ImVec2 at) { log.push_back("secondary " + Pos(at)); };
    source = std::make_unique<DragSource>(look);
    source->OnPress = [this] { log.push_back("press"); };
    // Logs before answering, so a refused drag still leaves its "start" entry.
    source->OnStart = [this, accept](ImVec2 at) {
      log.push_back("start " + Pos(at));
      return accept;
    };
    source->OnDrag = [this](ImVec2 at) { log.push_back("drag " + Pos(at)); };
    source->OnDrop = [this] { log.push_back("drop"); };
  }
  static std::string Pos(ImVec2 p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g,%g", p.x, p.y);
    return buf;
  }
  int Count(const std::string& what) const {
    int n = 0;
    for (const std::string& s : log) n += s == what;
    return n;
  }

  std::unique_ptr<DragSource> source;
  std::vector<std::string> log;
};

using Log = std::vector<std::string>;

TEST(DragSourceEventsTest, OneTapOrOneDropPerGesture) {
  // The toolkit's event sequences for one gesture from a press at (100, 100).
  enum Step { kDown, kDrag59, kDrag60, kDrag80, kEnd, kTapped, kCancel, kSecondaryDown };
  struct Case {
    const char* name;
    bool accept;
    std::vector<Step> steps;
    Log want;
  };
  // 105.9 is 5.9 px from the press, so moved_ stays false and the gesture can still tap. 106 is
  // exactly 6 px, not below the threshold, so it starts the drag and is also its first "drag"
  // entry. moved_ outlives the end, so a late tap is ignored.
  const Case cases[] = {
      {"a 5.9 px move ended by the end of the drag", true, {kDown, kDrag59, kEnd}, {"press", "tap"}},
      {"a 5.9 px move reported as a tap only", true, {kDown, kTapped}, {"press", "tap"}},
      // A toolkit may deliver both for an unmoved gesture: still one tap.
      {"the end of a drag and a tap", true, {kDown, kDrag59, kEnd, kTapped}, {"press", "tap"}},
      {"a tap and then the end of a drag", true, {kDown, kDrag59, kTapped, kEnd}, {"press", "tap"}},
      {"6.0 px starts the drag", true, {kDown, kDrag60, kDrag80, kEnd, kTapped},
       {"press", "start 106,100", "drag 106,100", "drag 108,100", "drop"}},
      {"a refused drag gives nothing more", false, {kDown, kDrag60, kDrag80, kEnd, kTapped},
       {"press", "start 106,100"}},
      {"cancelled during the drag", true, {kDown, kDrag60, kCancel, kDrag80, kEnd, kTapped},
       {"press", "start 106,100", "drag 106,100"}},
      {"a secondary press never arms", true, {kSecondaryDown, kDrag60, kEnd}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r(c.accept);
    for (Step s : c.steps) {
      switch (s) {
        case kDown: r.source->MouseDown(ImGuiMouseButton_Left, ImVec2(100, 100), ImVec2(5, 5)); break;
        case kSecondaryDown: r.source->MouseDown(ImGuiMouseButton_Right, ImVec2(100, 100), ImVec2(5, 5)); break;
        case kDrag59: r.source->Dragged(ImVec2(105.9f, 100)); break;
        case kDrag60: r.source->Dragged(ImVec2(106, 100)); break;
        case kDrag80: r.source->Dragged(ImVec2(108, 100)); break;
        case kEnd: r.source->DragEnd(); break;
        case kTapped: r.source->Tapped(); break;
        // Cancelling sets moved_ as well as disarming; otherwise the tap that follows would still
        // run.
        case kCancel: r.source->CancelGesture(); break;
      }
    }
    EXPECT_EQ(r.log, c.want);
  }
}

// The 10 px move sets moved_, but without OnStart started_ stays false: the end has nothing to
// drop, and neither it nor the later tap may tap.
TEST(DragSourceEventsTest, WithoutAStartTestAMoveOnlySwallowsTheTap) {
  Recorder r;
  r.source->OnStart = nullptr;
  r.source->MouseDown(ImGuiMouseButton_Left, ImVec2(0, 0), ImVec2(0, 0));
  r.source->Dragged(ImVec2(0, 10));
  r.source->DragEnd();
  r.source->Tapped();
  EXPECT_EQ(r.log, Log({"press"}));
  EXPECT_FALSE(r.source->Started());
}

TEST(DragSourceEventsTest, CanStartGetsTheRelativePositionAndMayKeepItDisarmed) {
  Recorder r;
  std::vector<ImVec2> asked;
  r.source->CanStart = [&](ImVec2 rel) {
    asked.push_back(rel);
    return false;
  };
  // The refusal leaves the source disarmed, so OnPress is skipped and the 20 px move returns
  // before OnStart.
  r.source->MouseDown(ImGuiMouseButton_Left, ImVec2(100, 100), ImVec2(7, 9));
  r.source->Dragged(ImVec2(120, 100));
  r.source->DragEnd();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FLOAT_EQ(asked[0].x, 7);
  EXPECT_FLOAT_EQ(asked[0].y, 9);
  EXPECT_EQ(r.log, Log{}) << "no press, no start, no drop";
  // A new press resets the gesture.
  r.source->CanStart = nullptr;
  r.source->MouseDown(ImGuiMouseButton_Left, ImVec2(100, 100), ImVec2(7, 9));
  EXPECT_TRUE(r.source->Armed());
}

// The same gestures made with the simulated mouse through Draw.
class DragSourceDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.Content = [this] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      // Frames are still drawn after a drop has destroyed the source.
      if (r_.source) r_.source->Draw();
    };
  }
  KitHarness h_;
  Recorder r_;
};

// Draw reports any movement as a drag, so a release over the widget queues both an end and a tap.
// The end taps first and tapped_ stops the second.
TEST_F(DragSourceDrawTest, ASmallMoveIsExactlyOneTap) {
  h_.MoveTo(ImVec2(120, 120));
  h_.Press(ImVec2(120, 120));
  h_.MoveTo(ImVec2(125.9f, 120));  // the toolkit side reports a drag
  h_.Release(ImVec2(125.9f, 120));
  EXPECT_EQ(r_.Count("tap"), 1) << ::testing::PrintToString(r_.log);
  EXPECT_EQ(r_.Count("drop"), 0);
}

TEST_F(DragSourceDrawTest, ALongMoveDragsAndDropsWithoutATap) {
  h_.MoveTo(ImVec2(120, 120));
  h_.Press(ImVec2(120, 120));
  h_.MoveTo(ImVec2(126, 120));
  h_.MoveTo(ImVec2(300, 300));  // far outside the widget: still followed
  h_.Release(ImVec2(300, 300));
  EXPECT_EQ(r_.log, Log({"press", "start 126,120", "drag 126,120", "drag 300,300", "drop"}));
}

TEST_F(DragSourceDrawTest, ASecondaryTapGetsTheAbsolutePosition) {
  h_.Click(ImVec2(130, 110), 1);
  EXPECT_EQ(r_.log, Log({"secondary 130,110"}));
}

// DragEnd runs a copy of OnDrop and then returns without touching a member. Draw checks its own
// copy of the alive flag before each further event.
TEST_F(DragSourceDrawTest, TheDropMayDestroyTheSource) {
  r_.source->OnDrop = [this] { r_.source.reset(); };
  h_.MoveTo(ImVec2(120, 120));
  h_.Press(ImVec2(120, 120));
  h_.MoveTo(ImVec2(140, 120));
  h_.Release(ImVec2(140, 120));
  EXPECT_EQ(r_.source, nullptr);
  h_.Frame();
}

TEST(ContainsPointTest, LeftAndTopEdgesInRightAndBottomOut) {
  const TargetRect r{ImVec2(10, 20), ImVec2(110, 70)};
  struct Case {
    float x, y;
    bool visible, want;
  };
  // 110 is the right edge and 70 the bottom one, so both are out; 50,50 lies inside and fails only
  // for being invisible.
  const Case cases[] = {
      {10, 20, true, true},  {109.9f, 69.9f, true, true}, {110, 30, true, false},
      {30, 70, true, false}, {9.9f, 30, true, false},     {50, 50, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " visible " << c.visible);
    EXPECT_EQ(ContainsPoint(c.visible, r, c.x, c.y), c.want);
  }
}

}  // namespace
}  // namespace hollvane::ui
