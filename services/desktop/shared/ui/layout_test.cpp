/*
 * Checks the layout and form builders by drawing them in headless Dear ImGui frames and measuring
 * what they leave behind. A typical test draws inside ui_.Frame, copies item rectangles into
 * locals declared outside the callback, and asserts once the frame has returned. Text heights and
 * widths are compared with MeasureText, Fit and WrapLines, so those expectations follow the loaded
 * font. Frame requests and the Localize hook are shared beyond a single test, so tests that depend
 * on them drain or restore them.
 */
#include "services/desktop/shared/ui/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "testing/ui_headless.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;

struct Box {
  ImVec2 min, max;
  float w() const { return max.x - min.x; }
  float h() const { return max.y - min.y; }
};
// Call it inside the frame, straight after the builder under test: ImGui remembers just the latest
// item, so a later draw replaces the answer. A builder with children measures as a whole because
// it finishes as one item.
Box LastItem() { return Box{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

// GoogleTest builds a new fixture for each test, so cursor positions and item state do not carry
// over through ui_.
class LayoutTest : public ::testing::Test {
 protected:
  HeadlessUi ui_;
};

TEST_F(LayoutTest, FixedTakesExactlyItsSize) {
  // One child is smaller than the 24 by 24 box and one far larger, so both growing and clipping
  // have to end at the same size.
  for (ImVec2 child : {ImVec2(10, 10), ImVec2(500, 300)}) {
    SCOPED_TRACE(child.x);
    Box fixed, next;
    ui_.Frame([&] {
      Fixed(ImVec2(24, 24), [&] { ImGui::Dummy(child); });
      fixed = LastItem();
      ImGui::Dummy(ImVec2(5, 5));
      next = LastItem();
    });
    EXPECT_FLOAT_EQ(fixed.w(), 24);
    EXPECT_FLOAT_EQ(fixed.h(), 24);
    // ImGui puts the next item below the previous one plus ItemSpacing.y. A 300-high child that
    // leaked out of the box would push this item down.
    EXPECT_FLOAT_EQ(next.min.y, fixed.max.y + ImGui::GetStyle().ItemSpacing.y) << "the next item follows the box";
  }
}

TEST_F(LayoutTest, MinSizedTakesTheLargerPerAxis) {
  Box got;
  ui_.Frame([&] {
    // The body is 60 by 50 and the minimum 120 by 36, so the width comes from the minimum and the
    // height from the body.
    MinSized(ImVec2(120, 36), [&] { ImGui::Dummy(ImVec2(60, 50)); });
    got = LastItem();
  });
  EXPECT_FLOAT_EQ(got.w(), 120);
  EXPECT_FLOAT_EQ(got.h(), 50);
}

TEST_F(LayoutTest, GuideLineIndentsTheBody) {
  Box guide, body;
  ui_.Frame([&] {
    GuideLine(12, [&] {
      ImGui::Dummy(ImVec2(100, 40));
      // Taken inside the callback, because once GuideLine returns the last item is the whole
      // block, 12 + 100 = 112 wide.
      body = LastItem();
    });
    guide = LastItem();
  });
  EXPECT_FLOAT_EQ(body.min.x - guide.min.x, 12);
  EXPECT_FLOAT_EQ(guide.w(), 112);
  EXPECT_FLOAT_EQ(guide.h(), 40);
}

TEST_F(LayoutTest, PadRowAndColSpacing) {
  Box pad, inner, a, b, c, d, row, col;
  ui_.Frame([&] {
    // Four different paddings, so that two swapped sides would fail the checks below.
    Pad(3, 5, 9, 11, [&] {
      ImGui::Dummy(ImVec2(50, 20));
      inner = LastItem();
    });
    pad = LastItem();
    Row(7, {[&] {
              ImGui::Dummy(ImVec2(10, 10));
              a = LastItem();
            },
            [&] {
              ImGui::Dummy(ImVec2(10, 30));
              b = LastItem();
            }});
    row = LastItem();
    Col(16, {[&] {
              ImGui::Dummy(ImVec2(10, 10));
              c = LastItem();
            },
            [&] {
              ImGui::Dummy(ImVec2(40, 10));
              d = LastItem();
            }});
    col = LastItem();
  });
  EXPECT_FLOAT_EQ(inner.min.x - pad.min.x, 9);
  EXPECT_FLOAT_EQ(inner.min.y - pad.min.y, 3);
  EXPECT_FLOAT_EQ(pad.w(), 50 + 9 + 11);
  EXPECT_FLOAT_EQ(pad.h(), 20 + 3 + 5);
  EXPECT_FLOAT_EQ(b.min.x - a.max.x, 7);
  // The row is as high as its tallest child.
  EXPECT_FLOAT_EQ(row.h(), 30);
  EXPECT_FLOAT_EQ(d.min.y - c.max.y, 16);
  // The column is as wide as its widest child, and its height is 10 + 16 + 10 = 36.
  EXPECT_FLOAT_EQ(col.w(), 40);
  EXPECT_FLOAT_EQ(col.h(), 36);
}

TEST_F(LayoutTest, HiddenChildrenTakeNoGapInRowsAndColumns) {
  ProblemLabel hidden = Problem();
  // The size is captured by value, since the returned body runs after this call's parameter is
  // gone.
  auto block = [](ImVec2 size) { return [size] { ImGui::Dummy(size); }; };
  auto hide = [&] { DrawProblem(hidden); };
  Box col_with, col_without, row_with, row_without;
  ui_.Frame([&] {
    // Hidden children stand first, in the middle, twice in a row and last. Counting a gap for them
    // would give 20 + 5 * 12 = 80 instead of 10 + 12 + 10 = 32.
    Col(12, {hide, block(ImVec2(10, 10)), hide, hide, block(ImVec2(10, 10)), hide});
    col_with = LastItem();
    Col(12, {block(ImVec2(10, 10)), block(ImVec2(10, 10))});
    col_without = LastItem();
    Row(8, {hide, block(ImVec2(10, 10)), hide, block(ImVec2(10, 10)), hide});
    row_with = LastItem();
    Row(8, {block(ImVec2(10, 10)), block(ImVec2(10, 10))});
    row_without = LastItem();
  });
  EXPECT_FLOAT_EQ(col_with.h(), col_without.h());
  EXPECT_FLOAT_EQ(col_with.h(), 32);
  EXPECT_FLOAT_EQ(row_with.w(), row_without.w());
  EXPECT_FLOAT_EQ(row_with.w(), 28);
  // Shown, the problem label takes its place and the gaps around it.
  Say(hidden, "Wrong password");
  ui_.Frame([&] {
    Col(12, {block(ImVec2(10, 10)), hide, block(ImVec2(10, 10))});
    col_with = LastItem();
  });
  // Two blocks and two gaps already make 44, so a larger height shows that the label adds its own
  // on top of both gaps.
  EXPECT_GT(col_with.h(), 32 + 12);
}

TEST_F(LayoutTest, BadSizesCountAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Box> boxes;
  ui_.Frame([&] {
    Gap(-5, nan);
    boxes.push_back(LastItem());
    Fixed(ImVec2(nan, -1), [] { ImGui::Dummy(ImVec2(10, 10)); });
    boxes.push_back(LastItem());
    // Infinity counts as zero too, not as "as large as possible".
    Rect(ImVec2(-3, INFINITY), ColorAccent, nan);
    boxes.push_back(LastItem());
    Pad(nan, -1, -1, nan, [] { ImGui::Dummy(ImVec2(10, 10)); });
    boxes.push_back(LastItem());
    // These three have no rectangle to check; they only have to get through a frame with a bad
    // size.
    Text("x", ColorText, false, nan);
    Pill("", ColorText, ColorRaised, false, -1);
    LoadingBar bar(nan);
    bar.Draw();
  });
  EXPECT_FLOAT_EQ(boxes[0].w(), 0);
  EXPECT_FLOAT_EQ(boxes[1].w(), 0);
  EXPECT_FLOAT_EQ(boxes[2].h(), 0);
  // With the four paddings counted as zero, just the 10-wide child remains.
  EXPECT_FLOAT_EQ(boxes[3].w(), 10);
}

TEST_F(LayoutTest, RecoveryWordsInReadingOrder) {
  std::vector<std::string> words;
  for (int i = 1; i <= 24; ++i) words.push_back("w" + std::to_string(i));
  const WordGrid grid = RecoveryWords(words);
  // Rows round up in integer arithmetic: (24 + 3) / 4 = 6, and a 25th word would start a seventh
  // row.
  EXPECT_EQ(grid.Rows(), 6);
  ASSERT_EQ(grid.labels.size(), 24u);
  EXPECT_EQ(grid.labels.front(), "1. w1");
  EXPECT_EQ(grid.labels[4], "5. w5") << "second row starts with the fifth word";
  EXPECT_EQ(grid.labels.back(), "24. w24");
  ui_.Frame([&] { DrawWordGrid(grid); });
}

TEST_F(LayoutTest, WordAnswersAskForThoseWords) {
  // The hook is put back right after the placeholders are built and before the first ASSERT, which
  // could leave the test early with the replacement still installed.
  lib::LocalizeFunc previous = lib::Localize;
  lib::Localize = [](std::string_view key, std::string_view fallback, const i18n::Values& v) {
    return i18n::Fill(key == "register_word_n" ? "Word {{.N}}" : fallback, v);
  };
  std::vector<WordAnswer> answers = WordAnswers({3, 17, 22});
  lib::Localize = previous;
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].placeholder, "Word 3");
  EXPECT_EQ(answers[1].placeholder, "Word 17");
  EXPECT_EQ(answers[2].placeholder, "Word 22");
  EXPECT_EQ(answers[1].position, 17);
  ui_.Frame([&] {
    for (WordAnswer& a : answers) DrawWordAnswer(a, 120);
  });
}

TEST_F(LayoutTest, ProblemTakesNoSpaceUntilSaid) {
  ProblemLabel label = Problem();
  EXPECT_FALSE(label.visible);
  float hidden = 0, shown = 0;
  // Measures how far the cursor moves, because a hidden label submits no item and LastItem would
  // report an earlier one.
  auto measure = [&](float* out) {
    ui_.Frame([&] {
      const float y0 = ImGui::GetCursorPosY();
      DrawProblem(label);
      *out = ImGui::GetCursorPosY() - y0;
    });
  };
  measure(&hidden);
  Say(label, "Wrong password");
  EXPECT_TRUE(label.visible);
  EXPECT_EQ(label.text, "Wrong password");
  measure(&shown);
  // Exactly zero: not even the item spacing may be added.
  EXPECT_EQ(hidden, 0);
  EXPECT_GT(shown, 10);
}

TEST_F(LayoutTest, SubmitToTapsOnlyAnEnabledButton) {
  int taps = 0;
  ButtonModel button{"Sign in", Importance::High, false, [&] { ++taps; }};
  auto submit = SubmitTo(&button);
  submit("typed text is ignored");
  EXPECT_EQ(taps, 1);
  // The handler was made while the button was enabled, so this shows that it reads the flag
  // through the pointer at submit time.
  button.disabled = true;
  submit("x");
  EXPECT_EQ(taps, 1);
  // This model has an empty on_tapped. Calling an empty std::function throws, so the handler must
  // test it first.
  ButtonModel no_action;
  SubmitTo(&no_action)("x");
}

// A word too wide for its line (a path without spaces, as a restore's
// destination or a chooser's folder can be) is cut with "…" at the
// paragraph's edge instead of running past it; lines of words wrap as ever,
// bold ones measured bold.
// A size that differs only in its last bits (read back from a rectangle at
// a fraction of a pixel) asks for no frame, so an idle page stays idle; a
// real change is kept and gets the frame that lays it out.
TEST_F(LayoutTest, ADrawnSizeAsksForAFrameOnlyWhenItReallyChanged) {
  ImVec2 kept(120, 32);
  (void)ui::TakeAnimationRequest();
  // The width is one float step above 120 and the height about 0.00002 below 32, both far under
  // the one-pixel threshold. The kept size must stay as it was, not merely close.
  ui::SettleDrawnSize(kept, ImVec2(std::nextafter(120.0f, 121.0f), 31.99998f));
  // Taking the request also clears it, so the checks further down see just the call made right
  // before them.
  EXPECT_FALSE(ui::TakeAnimationRequest());
  EXPECT_EQ(kept.x, 120.0f);
  ui::SettleDrawnSize(kept, ImVec2(150, 32));
  EXPECT_TRUE(ui::TakeAnimationRequest());
  EXPECT_EQ(kept.x, 150.0f);
  // Shrinking to nothing is a change like others; zero is not treated as "not measured yet".
  ui::SettleDrawnSize(kept, ImVec2(0, 0));
  EXPECT_TRUE(ui::TakeAnimationRequest());
  EXPECT_EQ(kept.y, 0.0f);
}

TEST_F(LayoutTest, AParagraphCutsAWordTooWideForItsLineWithAnEllipsis) {
  const std::string path = "/home/anna/Очень_длинная_папка_для_восстановленных_фотографий_из_облачной_копии/Family";
  const std::string words = "Имена людей и отметки лиц на выбранных фотографиях восстановятся вместе с файлами";
  std::vector<Box> plain, bold;
  float limit = 0, size = 0;
  ui_.Frame([&] {
    // The child window gives a line much narrower than the path. The limit is read inside it,
    // after its own padding.
    ImGui::BeginChild("##paragraph", ImVec2(260, 400));
    limit = ImGui::GetContentRegionAvail().x;
    size = ThemeSize("text");
    Paragraph(path);
    plain.push_back(LastItem());
    Paragraph(words);
    plain.push_back(LastItem());
    // The first text mixes short words with the long path, so wrapping and cutting must work
    // together in one bold paragraph.
    for (const std::string& text : {"«Family» станет новым альбомом: " + path, words}) {
      ModalParagraph(text, TextStyle{.bold = true});
      bold.push_back(LastItem());
    }
    ImGui::EndChild();
  });
  // Stops here if the path fits, since the checks on the cut form would then prove nothing.
  ASSERT_GT(MeasureText(path, size, false).x, limit) << "the path alone is wider than the line";
  const std::string cut = Fit(path, size, false, limit);
  // The ellipsis is three bytes in UTF-8, so the last three bytes are compared, not the last
  // character.
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  EXPECT_NEAR(plain[0].w(), MeasureText(cut, size, false).x, 0.5f) << "the path drawn as its fitted form";
  EXPECT_GE(WrapLines(words, size, limit).size(), 2u);
  EXPECT_NEAR(plain[1].h(), WrapLines(words, size, limit).size() * MeasureText("И", size, false).y, 1);
  for (const Box& b : plain) EXPECT_LE(b.w(), limit + 0.01f);
  // Lines broken by regular-weight widths could run past the edge once drawn bold.
  for (const Box& b : bold) EXPECT_LE(b.w(), limit + 0.01f);
}

TEST_F(LayoutTest, WarningBannerWithoutTitleIsOnlyTheParagraph) {
  float with_title = 0, without = 0;
  ui_.Frame([&] {
    WarningBanner("Offline", "The account service cannot be reached.", false);
    with_title = LastItem().h();
    WarningBanner("", "The account service cannot be reached.", true);
    without = LastItem().h();
  });
  // Holds only while the message fits on one line. The two banners also differ in the error flag,
  // which must not affect the height.
  const float line = MeasureText("The", 13, false).y;
  EXPECT_NEAR(without, line + 24, 1) << "padding 12 above and below one line";
  // The title adds its own bold line and a gap of 4.
  EXPECT_NEAR(with_title - without, MeasureText("Offline", 13, true).y + 4, 1);
}

TEST_F(LayoutTest, CanvasPixelScaleAndImagePixelSize) {
  ImGuiIO io;
  io.DisplayFramebufferScale = ImVec2(2, 2);
  EXPECT_FLOAT_EQ(CanvasPixelScale(&io), 2);
  EXPECT_FLOAT_EQ(CanvasPixelScale(nullptr), 1);
  // A zero, negative or NaN scale falls back to 1, so that sizes computed from it stay usable.
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    ImGuiIO b;
    b.DisplayFramebufferScale = ImVec2(bad, bad);
    EXPECT_FLOAT_EQ(CanvasPixelScale(&b), 1) << bad;
  }
  struct Case {
    float length;
    int want;
  };
  // At scale 2, 13.2 becomes 26.4 and rounds up to 27, and 0.3 becomes 0.6 and rounds up to 1. The
  // result for 1e30 must be clamped before the conversion, because casting an out-of-range float
  // to int is undefined.
  const Case cases[] = {{128, 256}, {13.2f, 27}, {0.3f, 1}, {0, 1}, {-4, 1},
                        {std::numeric_limits<float>::quiet_NaN(), 1}, {1e30f, INT_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(ImagePixelSize(&io, c.length), c.want);
  }
  // Without an IO the scale is 1, so 10.5 just rounds up to 11.
  EXPECT_EQ(ImagePixelSize(nullptr, 10.5f), 11);
}

TEST_F(LayoutTest, LoadingBarSizesAndStates) {
  LoadingBar fixed(480), full(0);
  EXPECT_FLOAT_EQ(fixed.MinSize().x, 480);
  EXPECT_FLOAT_EQ(fixed.MinSize().y, 8);
  EXPECT_FALSE(fixed.Running());
  fixed.Start();
  // Starting twice is the same as once: running is a flag, not a count, so the single Stop below
  // ends it.
  fixed.Start();
  EXPECT_TRUE(fixed.Running());
  Box a, b;
  float avail = 0;
  (void)TakeAnimationRequest();
  ui_.Frame([&] {
    fixed.Draw();
    a = LastItem();
    // Read before the second bar is drawn, at the cursor where that bar will take its width.
    avail = ImGui::GetContentRegionAvail().x;
    full.Draw();
    b = LastItem();
  });
  EXPECT_FLOAT_EQ(a.w(), 480);
  EXPECT_FLOAT_EQ(a.h(), 8);
  EXPECT_FLOAT_EQ(b.w(), avail);
  // A running bar keeps frames coming, a few a second: not one per refresh.
  const std::optional<UiClock::duration> next = TakeFrameRequest();
  ASSERT_TRUE(next.has_value()) << "a running bar keeps frames coming";
  // Between 100 and 250 ms means four to ten frames a second.
  EXPECT_GE(*next, std::chrono::milliseconds(100));
  EXPECT_LE(*next, std::chrono::milliseconds(250));
  fixed.Stop();
  ui_.Frame([&] { fixed.Draw(); });
  EXPECT_FALSE(TakeAnimationRequest()) << "a stopped one lets the window idle";
}

TEST_F(LayoutTest, IconsDrawFromTheAtlasWithTheTint) {
  // What the frame shown drew (a frame first meeting the icon is drawn
  // again once it is in the atlas).
  int added = -1, after_nothing = -1;
  ImDrawVert v{};
  ui_.Frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    DrawIcon(dl, MaterialIcon("close"), ColorError, ImVec2(10, 10), ImVec2(30, 40));
    // Assigned rather than accumulated, so if the body is drawn again the values of the last run
    // are the ones checked.
    added = dl->VtxBuffer.Size - before;
    // Copied out during the frame, because ImGui rebuilds its vertex buffers for the next one.
    if (added > 0) v = dl->VtxBuffer[before];
    const Resource not_an_icon{"manrope-bold.ttf", {}};
    DrawIcon(dl, not_an_icon, ColorError, ImVec2(0, 0), ImVec2(10, 10));
    // A box with no width has no room for a square, so nothing may be drawn.
    DrawIcon(dl, MaterialIcon("close"), ColorError, ImVec2(0, 0), ImVec2(0, 10));
    after_nothing = dl->VtxBuffer.Size - before;
  });
  // One textured quad has four vertices.
  ASSERT_EQ(added, 4);
  EXPECT_EQ(v.col, ColorError.U32());
  EXPECT_FLOAT_EQ(v.pos.x, 10);
  // The box is 20 wide and 30 high, so the icon is a 20-unit square moved down by (30 - 20) / 2 =
  // 5 from y = 10.
  EXPECT_FLOAT_EQ(v.pos.y, 15) << "square, centred in the taller box";
  EXPECT_EQ(after_nothing, 4) << "no icon, no quad";
}

}  // namespace
}  // namespace hollvane::ui
