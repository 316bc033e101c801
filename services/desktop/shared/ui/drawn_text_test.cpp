#include "services/desktop/shared/ui/drawn_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/desktop/shared/ui/fallback_fonts.h"
#include "services/desktop/shared/ui/fonts.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/stand_ins.h"
#include "services/desktop/shared/ui/text.h"
#include "testing/ui_headless.h"

namespace hollvane::ui {
namespace {

using hollvane::testing::HeadlessUi;

// The 16-bit characters of a drawn form, left to right.
std::vector<ImWchar> DrawnChars(std::string_view text, bool bold) {
  std::string scratch;
  const std::string_view drawn = DrawnForm(text, bold, scratch);
  std::vector<ImWchar> out;
  for (size_t i = 0; i < drawn.size();) out.push_back(static_cast<ImWchar>(NextCodePoint(drawn, i)));
  return out;
}

std::string DrawnUtf8(char32_t c) {
  char bytes[4];
  return std::string(bytes, PutUtf8(c, bytes, sizeof bytes));
}

// The glyph a stand-in of a shaped run draws, and the face it comes from.
uint32_t DrawnGlyph(ImWchar c) {
  const StoodFor* of = StandInOf(c);
  return of != nullptr && of->letter == 0 ? of->glyph.glyph : 0;
}

// The glyph index `face` gives the letter `c`.
uint32_t NominalGlyph(uint32_t c, bool bold) {
  const FallbackFace* face = ShapingFaceFor(c, bold);
  return face != nullptr ? static_cast<uint32_t>(FallbackGlyphIndex(*face, c)) : 0;
}

// Where the glyph of a drawn character comes from: the face of a shaped
// stand-in, or the fallback face that has the letter; "" for our own fonts.
std::string DrawnFaceFile(ImWchar c, bool bold) {
  if (const StoodFor* of = StandInOf(c)) {
    if (of->letter == 0) return FallbackFaceById(of->glyph.face).path;
    const FallbackFace* face = FallbackFaceFor(of->letter, bold);
    return face != nullptr ? face->path : "none";
  }
  if (c == ' ' || c < 0x80) return "";
  const FallbackFace* face = FallbackFaceFor(c, bold);
  return face != nullptr ? face->path : "";
}

// A name in each script is drawn with that script's glyphs from its own
// face: every character the toolkit is given has a glyph in the face the
// frame draws with, none of them the fallback mark, and the letters come
// from the script's Noto face.
TEST(DrawnTextTest, ANameInEachScriptIsDrawnWithItsScriptsGlyphs) {
  HeadlessUi ui;
  const FontBook& book = ui.Fonts();
  struct Case {
    const char* script;
    std::string text;
    const char* face;  // the file its letters come from
  };
  const Case cases[] = {
      {"Arabic", "صورة العائلة.jpg", "NotoSansArabic"},
      {"Arabic folder", "القاهرة", "NotoSansArabic"},
      {"Hebrew", "ירושלים", "NotoSansHebrew"},
      {"Armenian", "Երևան", "NotoSansArmenian"},
      {"Syriac", "ܫܠܡܐ", "NotoSansSyriac"},
      {"Devanagari", "हिन्दी परिवार", "NotoSansDevanagari"},
      {"Thai", "ภาษาไทย", "NotoSansThai"},
      {"Georgian", "თბილისი", "NotoSansGeorgian"},
      {"Cherokee", "ᏣᎳᎩ", "NotoSansCherokee"},
      {"Bengali", "বাংলা", "NotoSansBengali"},
      {"Tamil", "தமிழ்", "NotoSansTamil"},
      {"Ethiopic", "አማርኛ", "NotoSansEthiopic"},
      {"Khmer", "ភាសាខ្មែរ", "NotoSansKhmer"},
  };
  for (const Case& c : cases) {
    for (bool bold : {false, true}) {
      for (float size : {13.0f, 24.0f}) {
        SCOPED_TRACE(::testing::Message() << c.script << (bold ? " bold " : " medium ") << size);
        ImFont* drawn_with = nullptr;
        ui.Frame([&] {
          Text(c.text, ColorText, bold, size);
          std::string scratch;
          drawn_with = book.ForText(size, bold, DrawnForm(c.text, bold, scratch));
        });
        EXPECT_FALSE(book.Pending());
        int letters = 0;
        for (ImWchar ch : DrawnChars(c.text, bold)) {
          const ImFontGlyph* glyph = drawn_with->FindGlyphNoFallback(ch);
          ASSERT_NE(glyph, nullptr) << "U+" << std::hex << ch << " has no glyph: drawn as the fallback mark";
          EXPECT_NE(ch, '?');
          EXPECT_NE(ch, 0xFFFD);
          const std::string file = DrawnFaceFile(ch, bold);
          if (file.empty()) continue;  // space, digits and Latin from our own fonts
          EXPECT_NE(file.find(c.face), std::string::npos) << "U+" << std::hex << ch << " from " << file;
          letters += glyph->Visible ? 1 : 0;
        }
        EXPECT_GE(letters, 3) << "the script's letters are drawn, not blanks";
      }
    }
  }
}

// Right-to-left names read from the right: the first glyph drawn is the
// last letter in memory, and Arabic letters take their joined forms (the
// glyphs the face gives the presentation forms).
TEST(DrawnTextTest, RightToLeftNamesAreDrawnFromTheirLastLetterAndArabicIsJoined) {
  HeadlessUi ui;
  for (bool bold : {false, true}) {
    SCOPED_TRACE(bold ? "bold" : "medium");
    const std::vector<ImWchar> hebrew = DrawnChars("ירושלים", bold);
    ASSERT_EQ(hebrew.size(), 7u);
    EXPECT_EQ(DrawnGlyph(hebrew.front()), NominalGlyph(0x05DD, bold)) << "mem, the last letter, drawn first";
    EXPECT_EQ(DrawnGlyph(hebrew.back()), NominalGlyph(0x05D9, bold)) << "yod, the first letter, last";

    // صورة: sad joins the waw after it (initial form), waw joins back
    // (final form), reh does not join forward, so teh marbuta stands alone.
    const std::vector<ImWchar> arabic = DrawnChars("صورة", bold);
    ASSERT_EQ(arabic.size(), 4u);
    EXPECT_EQ(DrawnGlyph(arabic[0]), NominalGlyph(0x0629, bold)) << "teh marbuta, alone, drawn first";
    EXPECT_EQ(DrawnGlyph(arabic[3]), NominalGlyph(0xFEBB, bold)) << "sad in its initial form, drawn last";
    EXPECT_EQ(DrawnGlyph(arabic[2]), NominalGlyph(0xFEEE, bold)) << "waw in its final form";
    EXPECT_NE(DrawnGlyph(arabic[3]), NominalGlyph(0x0635, bold)) << "not the letter alone";

    // हि: the vowel sign, after the consonant in memory, is drawn before it.
    const std::vector<ImWchar> hindi = DrawnChars("हि", bold);
    ASSERT_EQ(hindi.size(), 2u);
    EXPECT_EQ(DrawnGlyph(hindi[1]), NominalGlyph(0x0939, bold));
    // न्द: a conjunct, fewer glyphs than letters.
    EXPECT_LT(DrawnChars("न्द", bold).size(), 3u);
  }
}

// A Latin number in a Hebrew line, or Hebrew in a Latin line, keeps each
// run in its own direction.
TEST(DrawnTextTest, MixedLinesKeepEachRunInItsOwnDirection) {
  HeadlessUi ui;
  const uint32_t mem = NominalGlyph(0x05DD, false), yod = NominalGlyph(0x05D9, false);
  struct Case {
    const char* what;
    std::string text;
    std::string left;   // the characters drawn first, left to right
    size_t hebrew_at;   // where the Hebrew word starts in what is drawn
  };
  const Case cases[] = {
      {"Hebrew line with a year", "ירושלים 2024", "2024 ", 5},
      {"Latin line with a Hebrew word", "Family ירושלים", "Family ", 7},
      {"Hebrew line with a Latin file ending", "ירושלים.jpg", "jpg.", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ImWchar> drawn = DrawnChars(c.text, false);
    ASSERT_EQ(drawn.size(), c.left.size() + 7);
    for (size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(drawn[i], static_cast<ImWchar>(c.left[i])) << i;
    EXPECT_EQ(DrawnGlyph(drawn[c.hebrew_at]), mem);
    EXPECT_EQ(DrawnGlyph(drawn[c.hebrew_at + 6]), yod);
  }
  // Brackets in a right-to-left line face the way it reads.
  const std::vector<ImWchar> bracketed = DrawnChars("ירושלים (2024)", false);
  ASSERT_EQ(bracketed.size(), 14u);
  EXPECT_EQ(bracketed.front(), '(');
  EXPECT_EQ(bracketed[5], ')');
}

// Emoji beyond 16 bits are drawn through stand-ins: a private-use letter in
// a name is never taken for one of them, even when it is the very code an
// emoji's stand-in has.
TEST(DrawnTextTest, APrivateUseLetterIsNeverDrawnAsAnEmoji) {
  HeadlessUi ui;
  const FontBook& book = ui.Fonts();
  const std::string palm = "\xF0\x9F\x8C\xB4 palm.jpg";  // U+1F334
  ui.Frame([&] { Text(palm, ColorText, false, 13); });
  const ImWchar palm_stand_in = StandInForLetter(0x1F334);
  ASSERT_NE(book.Measure(false)->FindGlyphNoFallback(palm_stand_in), nullptr);
  for (char32_t letter : {static_cast<char32_t>(palm_stand_in), U'\uE000', U'\uF8FF'}) {
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<uint32_t>(letter));
    const std::string name = DrawnUtf8(letter) + " private.jpg";
    ui.Frame([&] { Text(name, ColorText, false, 13); });
    const std::vector<ImWchar> drawn = DrawnChars(name, false);
    ASSERT_FALSE(drawn.empty());
    EXPECT_NE(drawn[0], palm_stand_in);
    const StoodFor* of = StandInOf(drawn[0]);
    ASSERT_NE(of, nullptr) << "a private-use letter reaches the toolkit only as a stand-in";
    EXPECT_EQ(of->letter, letter) << "its own";
    EXPECT_EQ(book.Measure(false)->FindGlyphNoFallback(drawn[0]), nullptr)
        << "no face has the letter: the fallback mark, not another letter's glyph";
  }
}

// A sequence joined by U+200D that the symbol face has no picture for is
// drawn as the nearest picture it has, never as its parts side by side
// where one picture says it; selectors and joiners draw nothing.
TEST(DrawnTextTest, EmojiSequencesAreDrawnAsOnePictureWhereTheFaceHasOne) {
  HeadlessUi ui;
  struct Case {
    const char* what;
    std::string text;
    std::vector<char32_t> drawn;
  };
  const Case cases[] = {
      {"black cat", "\U0001F408\u200D\u2B1B", {0x1F408}},
      {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", {0x1F46A}},
      {"family with tones and selectors", "\U0001F469\U0001F3FD\u200D\U0001F466\uFE0F", {0x1F46A}},
      {"couple with heart", "\U0001F469\u200D\u2764\uFE0F\u200D\U0001F468", {0x1F491}},
      {"kiss", "\U0001F468\u200D\u2764\uFE0F\u200D\U0001F48B\u200D\U0001F468", {0x1F48F}},
      {"health worker: its parts", "\U0001F469\u200D\u2695\uFE0F", {0x1F469, 0x2695}},
      {"warning sign with the emoji selector", "\u26A0\uFE0F", {0x26A0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ImWchar> want;
    for (char32_t letter : c.drawn) want.push_back(NeedsStandIn(letter) ? StandInForLetter(letter) : letter);
    EXPECT_EQ(DrawnChars(c.text, false), want);
  }
}

// Greek comes from Manrope, which has it, beside the Latin it is written
// with; nothing from the fallback faces.
TEST(DrawnTextTest, GreekIsDrawnFromTheInterfaceFace) {
  HeadlessUi ui;
  const FontBook& book = ui.Fonts();
  const std::string athens = "Αθήνα, Ελλάδα";
  for (float size : {13.0f, 24.0f}) {
    ui.Frame([&] { Text(athens, ColorText, false, size); });
    for (ImWchar c : {0x0391, 0x03B8, 0x03AE, 0x0395}) {
      EXPECT_NE(book.Get(size, false)->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
  }
  EXPECT_EQ(book.FallbackLetters(false), 0u) << "no Greek letter taken from another family";
}

// Latin, Cyrillic and CJK come back as they are: nothing to reorder, shape
// or stand in for.
TEST(DrawnTextTest, PlainTextIsDrawnAsItIs) {
  for (const char* text : {"Family 2024.jpg", "Ярослава Ковальчук", "家庭照片", "café"}) {
    std::string scratch;
    EXPECT_EQ(DrawnForm(text, false, scratch).data(), text) << text;
  }
}

}  // namespace
}  // namespace hollvane::ui
