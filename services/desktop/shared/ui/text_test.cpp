/*
 * Checks measuring, fitting, wrapping and drawing of text against a headless UI. Limits are mostly
 * built from measured widths of the expected strings, not from fixed pixel numbers, so the cases
 * hold whatever the metrics of the loaded fonts are. The fixture holds the UI for its tests, and
 * drawing happens inside a frame of it. The last test uses no fixture, because it covers the state
 * in which no font book is current.
 */
#include "services/desktop/shared/ui/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/ui_headless.h"

namespace hollvane::ui {
namespace {

constexpr float kSize = 13;
const std::string kEllipsis = "\xE2\x80\xA6";

class TextTest : public ::testing::Test {
 protected:
  // Measures at kSize, the size the Fit and WrapLines calls in the fixture's tests use, so its
  // widths can serve as their exact limits.
  float W(const std::string& s, bool bold = false) const { return MeasureText(s, kSize, bold).x; }
  hollvane::testing::HeadlessUi ui_;
};

// Whether `s` is valid UTF-8 (no letter cut in half).
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A byte that can't start a sequence gives 0 and fails the check, whereas Fit's own scan
    // counts such a byte as one character.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST_F(TextTest, FitCases) {
  const std::string text = "Holiday photos";
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string what;
    std::string text;
    bool bold;
    float max_width;
    std::string want;
  };
  // The first-letter cases hold because Fit never cuts below one character, even if "H" plus the
  // ellipsis is wider than the limit. Empty text measures 0, which is within any limit, so it gets
  // no ellipsis.
  const Case cases[] = {
      {"fits", text, false, W(text) + 5, text},
      {"exactly as wide as the limit", text, false, W(text), text},
      {"no limit at 0", text, false, 0, text},
      {"no limit when negative", text, false, -40, text},
      {"no limit when NaN", text, false, nan, text},
      {"four letters and the ellipsis", text, false, W("Holi" + kEllipsis), "Holi" + kEllipsis},
      {"bold is measured bold", text, true, W("Holi" + kEllipsis, true), "Holi" + kEllipsis},
      {"narrower than the first letter", text, false, 1, "H" + kEllipsis},
      {"one letter that does not fit", "W", false, 1, "W" + kEllipsis},
      {"empty text", "", false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Fit(c.text, kSize, c.bold, c.max_width), c.want);
  }
}

TEST_F(TextTest, FitCutsCyrillicBetweenLetters) {
  const std::string name = "Прасковья Фёдоровна";
  // The limits step through the name in small increments, so cuts land at many places; each
  // Cyrillic letter is two bytes, and a cut by bytes would split some of them.
  for (float width = 5; width < W(name); width += 3) {
    SCOPED_TRACE(width);
    const std::string got = Fit(name, kSize, false, width);
    ASSERT_TRUE(ValidUtf8(got)) << got;
    ASSERT_TRUE(got.ends_with(kEllipsis));
    const std::string kept = got.substr(0, got.size() - kEllipsis.size());
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << "a prefix of the name";
    EXPECT_GE(kept.size(), 2u) << "at least the first letter (two bytes)";
    // With only the first letter kept, the result may be wider than the limit, so the width is
    // checked only for longer cuts.
    if (kept.size() > 2) {
      EXPECT_LE(W(got), width);
    }
  }
  EXPECT_EQ(Fit(name, kSize, false, W("Прас" + kEllipsis)), "Прас" + kEllipsis);
}

TEST_F(TextTest, FitOfAVeryLongTextStaysWithinTheWidth) {
  std::string huge;
  // Five characters repeated 20000 times make 100000 possible cuts. Fit's binary search settles on
  // one in about 17 measurements, where trying ever shorter prefixes would take nearly 100000.
  for (int i = 0; i < 20000; ++i) huge += "Ёлка ";
  const std::string got = Fit(huge, kSize, false, 200);
  EXPECT_TRUE(ValidUtf8(got));
  EXPECT_TRUE(got.ends_with(kEllipsis));
  EXPECT_LE(W(got), 200);
  // The cut is the longest that fits: one more letter would not.
  const std::string kept = got.substr(0, got.size() - kEllipsis.size());
  // The next character is either a one-byte space or a two-byte Cyrillic letter, so its first byte
  // is enough to tell how far to extend the prefix.
  size_t next = kept.size() + ((static_cast<unsigned char>(huge[kept.size()]) < 0x80) ? 1 : 2);
  EXPECT_GT(W(huge.substr(0, next) + kEllipsis), 200);
}

TEST_F(TextTest, FitSurvivesMalformedUtf8) {
  // FF and FE start no sequence, and C3 is followed by "x" instead of a continuation byte, so each
  // counts as one character and the scan still moves on.
  const std::string bad = std::string("ab\xFF\xFE\xC3") + std::string(200, 'x');
  const std::string got = Fit(bad, kSize, false, 30);
  EXPECT_TRUE(got.ends_with(kEllipsis));
  EXPECT_EQ(got.rfind("ab", 0), 0u);
}

TEST_F(TextTest, WrapLinesCases) {
  struct Case {
    std::string what;
    std::string text;
    float max_width;
    std::vector<std::string> want;
  };
  const std::string two = "Family  archive";  // two spaces
  // Text that fits keeps its double space. At the width of the single-spaced form it is too wide,
  // gets rebuilt from its words and then fits exactly. White space alone yields no words, so it
  // comes back unchanged even though it is too wide.
  const Case cases[] = {
      {"fits, double space kept", two, W(two) + 1, {two}},
      {"fits only collapsed", two, W("Family archive"), {"Family archive"}},
      {"one word too long", "Unbreakable", 10, {"Unbreakable"}},
      {"no limit at 0", "a b c", 0, {"a b c"}},
      {"no limit when NaN", "a b c", std::numeric_limits<float>::quiet_NaN(), {"a b c"}},
      {"only white space", "   \t\n ", 1, {"   \t\n "}},
      {"breaks at words", "one two three", W("one two"), {"one two", "three"}},
      {"leading and trailing space dropped", "  one two  ", W("one"), {"one", "two"}},
      {"tabs and line breaks are white space", "one\ttwo\nthree", W("one two"), {"one two", "three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WrapLines(c.text, kSize, c.max_width), c.want);
  }
}

TEST_F(TextTest, WrappedLinesFitUnlessOneWordIsTooWide) {
  const std::string text = "Бабушка и дедушка на даче в Подмосковье, лето тысяча девятьсот семьдесят второго";
  for (float width : {60.0f, 120.0f, 200.0f}) {
    SCOPED_TRACE(width);
    for (const std::string& line : WrapLines(text, kSize, width)) {
      // A line without a space is a single word, which may be wider than the limit because
      // WrapLines doesn't break inside words.
      if (line.find(' ') != std::string::npos) {
        EXPECT_LE(W(line), width) << line;
      }
    }
  }
}

TEST_F(TextTest, BadSizesMeasureNothing) {
  for (float size : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(size);
    const ImVec2 m = MeasureText("Hello", size, false);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
  }
  EXPECT_GT(W("Hello"), 0);
  EXPECT_GT(W("Hello", true), W("Hello")) << "bold is the wider face";
  // 26 is twice kSize, so the width should double to within one unit.
  EXPECT_NEAR(MeasureText("Hello", 26, false).x, 2 * W("Hello"), 1) << "sizes scale";
}

// Variation selectors draw nothing: not the fallback box, not a gap. A
// lone EF B8 that does not begin a selector stays.
TEST_F(TextTest, VariationSelectorsAreNeitherMeasuredNorDrawn) {
  const std::string warning = "\xE2\x9A\xA0", selector = "\xEF\xB8\x8F", text_selector = "\xEF\xB8\x8E";
  EXPECT_EQ(W(warning + selector), W(warning));
  EXPECT_EQ(W("a" + text_selector + "b" + selector), W("ab"));
  EXPECT_GT(W(warning + "\xEF\xB8"), W(warning)) << "a cut sequence is not a selector";
  constexpr Rgba kInk{0, 0, 0, 255};
  int with_selector = 0, without = 0;
  ui_.Frame([&] {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int before = list->VtxBuffer.Size;
    DrawText(list, ImVec2(0, 0), warning + selector, kInk, false, kSize);
    // Vertices added to the draw list stand for glyphs drawn. Both calls append to the same list,
    // so the second count subtracts what was there before and what the first call added.
    with_selector = list->VtxBuffer.Size - before;
    DrawText(list, ImVec2(0, 0), warning, kInk, false, kSize);
    without = list->VtxBuffer.Size - before - with_selector;
  });
  EXPECT_GT(without, 0);
  EXPECT_EQ(with_selector, without) << "the selector drew a glyph of its own";
}

TEST_F(TextTest, PillIsTheTextPlusPadding) {
  const ImVec2 t = MeasureText("Busy", 12, true);
  const ImVec2 p = PillSize("Busy", true, 12);
  // Padding counts on both sides: 2 * 9 = 18 across and 2 * 3 = 6 down.
  EXPECT_FLOAT_EQ(p.x, t.x + 18);
  EXPECT_FLOAT_EQ(p.y, t.y + 6);
  ImVec2 drawn;
  ui_.Frame([&] {
    drawn = Pill("Busy", ColorText, ColorRaised, true, 12);
    // Reads the last submitted item, which is the one Pill leaves behind, so no other item may
    // come between the two calls.
    EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, p.x);
  });
  EXPECT_FLOAT_EQ(drawn.y, p.y);
}

TEST(TextWithoutFontsTest, NothingMeasuresAndNothingIsCut) {
  // The test means nothing while a font book is current, so it stops here in that case.
  ASSERT_EQ(CurrentFontBook(), nullptr);
  EXPECT_EQ(MeasureText("Hello", 13, false).x, 0);
  // The text measures 0 without fonts, which is within the limit of 1, so Fit returns it whole.
  EXPECT_EQ(Fit("Hello", 13, false, 1), "Hello");
}

}  // namespace
}  // namespace hollvane::ui
