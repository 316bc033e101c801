#include "services/desktop/shared/ui/fonts.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/data/adapters/imaging/alpha_masks.h"
#include "hollvane/assets/ui_icon_rasters_assets.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/resources.h"
#include "services/desktop/shared/ui/stand_ins.h"
#include "services/desktop/shared/ui/text.h"
#include "testing/ui_headless.h"

namespace hollvane::ui {
namespace {

const ImWchar kFaceTestGlyphs[] = {
    'A', 'z', 0x00E9 /* é */, 0x0416 /* Ж */, 0x0451 /* ё */, 0x0457 /* ї */, 0x0454 /* є */,
    0x0491 /* ґ */, 0x2026 /* … */, 0x2116 /* № */, 0x26A0 /* ⚠ from the symbol font */,
};

std::string FaceTestUtf8(ImWchar c) {
  char out[5] = {};
  ImTextCharToUtf8(out, c);
  return out;
}

TEST(FontsTest, TheTextSizeFacesHoldEveryGlyphFromTheStart) {
  hollvane::testing::HeadlessUi ui;
  for (bool bold : {false, true}) {
    SCOPED_TRACE(bold ? "bold" : "medium");
    ImFont* font = ui.Fonts().Get(13, bold);
    ASSERT_EQ(font, ui.Fonts().Measure(bold));
    EXPECT_FLOAT_EQ(font->FontSize, 13);
    for (ImWchar c : kFaceTestGlyphs) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c;
    // A glyph up there would stretch the face's lookup tables over the
    // whole 16-bit range (text leaves the selectors out instead).
    EXPECT_LT(font->IndexLookup.Size, 0xFE00);
  }
  EXPECT_FALSE(ui.Fonts().Pending());
  EXPECT_EQ(ImGui::GetIO().FontDefault, ui.Fonts().Get(13, false));
  EXPECT_EQ(ui.Fonts().ForStyle({.monospace = true}, 13), ui.Fonts().Monospace());
  EXPECT_EQ(ui.Fonts().ForStyle({.bold = true, .italic = true}, 13), ui.Fonts().Get(13, true));
  // Only the faces of the text size and the monospace one: nothing else is
  // baked before it is drawn.
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 3);
  EXPECT_EQ(ui.Fonts().Icons().Count(), 0);
}

// Every other size gets the glyphs it draws, when it first draws them; the
// frame that met them is drawn again with them baked.
TEST(FontsTest, AGlyphFirstDrawnLaterStillRenders) {
  hollvane::testing::HeadlessUi ui;
  const FontBook& book = ui.Fonts();
  for (ImWchar c : kFaceTestGlyphs) {
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << c);
    const std::string text = "Ab " + FaceTestUtf8(c);
    ImFont* drawn_with = nullptr;
    ui.Frame([&] {
      Text(text, ColorText, true, 24);
      drawn_with = book.ForText(24, true, text);
    });
    ImFont* face = book.Get(24, true);
    ASSERT_NE(face, book.Measure(true)) << "a face of its own size";
    EXPECT_FLOAT_EQ(face->FontSize, 24);
    EXPECT_EQ(drawn_with, face) << "the frame shown draws with it, not a stand-in";
    EXPECT_NE(face->FindGlyphNoFallback(c), nullptr);
    EXPECT_FALSE(book.Pending());
  }
  // The glyphs of earlier frames stay through later bakes.
  for (ImWchar c : kFaceTestGlyphs) EXPECT_NE(book.Get(24, true)->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  EXPECT_EQ(book.Get(24, false), book.Measure(false)) << "the other weight drew nothing at 24";
}

// Letters none of the program's fonts has come from the fallback faces,
// into the face that measures and the face of the size drawn, when first
// drawn; the frame shown draws them, never the fallback mark. Those no face
// at all has are asked for once.
TEST(FontsTest, LettersOfAnyScriptComeFromTheFallbackFaces) {
  hollvane::testing::HeadlessUi ui;
  const FontBook& book = ui.Fonts();
  const size_t at_start = book.FallbackLetters(false);
  EXPECT_EQ(at_start, 0u) << "nothing is baked from the fallback faces before a name needs it";
  struct Case {
    const char* name;
    std::string text;
    std::vector<ImWchar> letters;
  };
  const Case cases[] = {
      {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F.jpg",
       {0x65E5, 0x672C, 0x8A9E, 0x306E, 0x5199, 0x771F}},                        // 日本語の写真
      {"Chinese", "\xE5\xAE\xB6\xE5\xBA\xAD\xE7\x85\xA7\xE7\x89\x87",  // 家庭照片
       {0x5BB6, 0x5EAD, 0x7167, 0x7247}},
      {"Korean", "\xEA\xB0\x80\xEC\xA1\xB1", {0xAC00, 0xC871}},                  // 가족
      {"emoji of the basic plane", "\xE2\x98\x80 \xE2\x9D\xA4", {0x2600, 0x2764}},  // ☀ ❤
  };
  for (const Case& c : cases) {
    for (bool bold : {false, true}) {
      for (float size : {13.0f, 24.0f}) {
        SCOPED_TRACE(::testing::Message() << c.name << (bold ? " bold " : " medium ") << size);
        ImFont* drawn_with = nullptr;
        ui.Frame([&] {
          Text(c.text, ColorText, bold, size);
          drawn_with = book.ForText(size, bold, c.text);
        });
        EXPECT_FALSE(book.Pending());
        for (ImWchar letter : c.letters) {
          EXPECT_NE(book.Measure(bold)->FindGlyphNoFallback(letter), nullptr) << std::hex << letter;
          EXPECT_NE(drawn_with->FindGlyphNoFallback(letter), nullptr) << std::hex << letter;
        }
        EXPECT_EQ(drawn_with, book.Get(size, bold));
      }
    }
  }
  // The fallback files are read where they are mapped, never copied.
  for (const ImFontConfig& cfg : ImGui::GetIO().Fonts->ConfigData) {
    if (cfg.DstFont != book.Monospace()) {
      EXPECT_FALSE(cfg.FontDataOwnedByAtlas) << cfg.Name;
    }
  }
  const ImVec2 wide = MeasureText("\xE6\x97\xA5", 13, false), mark = MeasureText("?", 13, false);
  EXPECT_GT(wide.x, mark.x * 1.5f) << "measured as the fallback mark";

  // U+0378 is no letter at all.
  const std::string none = "\xCD\xB8";
  ui.Frame([&] { Text(none, ColorText, false, 24); });
  const size_t baked = book.FallbackLetters(false);
  (void)book.ForText(24, false, none);
  (void)book.ForText(13, false, none);
  EXPECT_FALSE(book.Pending()) << "asked again for a letter no face has";
  EXPECT_EQ(book.FallbackLetters(false), baked);
}

// Letters beyond 16 bits (most emoji), which the toolkit cannot key a glyph
// by, are drawn through stand-ins whose glyphs come from the symbol face:
// measured and drawn as themselves from the frame shown on.
TEST(FontsTest, EmojiBeyondSixteenBitsAreDrawnThroughStandIns) {
  hollvane::testing::HeadlessUi ui;
  const FontBook& book = ui.Fonts();
  const std::string family = "\xF0\x9F\x91\xAA", camera = "\xF0\x9F\x93\xB7";  // U+1F46A, U+1F4F7
  const std::string name = "\xD0\xA1\xD0\xB5\xD0\xBC\xD1\x8C\xD1\x8F " + family + camera + ".jpg";
  const float before = MeasureText(name, 13, false).x;
  for (float size : {13.0f, 24.0f}) {
    for (bool bold : {false, true}) {
      SCOPED_TRACE(::testing::Message() << size << (bold ? " bold" : " medium"));
      ui.Frame([&] { Text(name, ColorText, bold, size); });
      EXPECT_FALSE(book.Pending());
      for (uint32_t c : {0x1F46Au, 0x1F4F7u}) {
        const ImWchar stand_in = StandInForLetter(c);
        ASSERT_NE(stand_in, 0);
        EXPECT_GE(stand_in, 0xE000);
        EXPECT_LE(stand_in, 0xF8FF);
        EXPECT_NE(book.Measure(bold)->FindGlyphNoFallback(stand_in), nullptr) << std::hex << c;
        EXPECT_NE(book.Get(size, bold)->FindGlyphNoFallback(stand_in), nullptr) << std::hex << c;
      }
    }
  }
  EXPECT_EQ(StandInForLetter(0x1F46A), StandInForLetter(0x1F46A)) << "one stand-in per letter";
  EXPECT_NE(StandInForLetter(0x1F46A), StandInForLetter(0x1F4F7));
  // Two emoji are wider than the two fallback marks they were measured as.
  EXPECT_GT(MeasureText(name, 13, false).x, before);
  // The glyph was painted: its part of the atlas is not blank.
  const ImFontGlyph* glyph = book.Measure(false)->FindGlyphNoFallback(StandInForLetter(0x1F4F7));
  ASSERT_NE(glyph, nullptr);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  int inked = 0;
  for (int y = static_cast<int>(glyph->V0 * h); y < static_cast<int>(glyph->V1 * h); ++y)
    for (int x = static_cast<int>(glyph->U0 * w); x < static_cast<int>(glyph->U1 * w); ++x)
      inked += pixels[y * w + x] > 128;
  EXPECT_GT(inked, 10);

  // U+1FFF0 is no letter: asked for once.
  const std::string none = "\xF0\x9F\xBF\xB0";
  ui.Frame([&] { Text(none, ColorText, false, 24); });
  ui.Frame([&] { Text(none, ColorText, false, 24); });
  EXPECT_FALSE(book.Pending()) << "asked again for a letter no face has";
}

// Manrope's vertical bar is the shape of its "l": the bar comes from Noto
// Sans, and reaches below the line as an "l" does not.
TEST(FontsTest, TheVerticalBarIsNoL) {
  hollvane::testing::HeadlessUi ui;
  const FontBook& book = ui.Fonts();
  ui.Frame([&] { Text("pipe|line.jpg", ColorText, false, 24); });
  for (ImFont* face : {book.Measure(false), book.Measure(true), book.Get(24, false)}) {
    const ImFontGlyph* bar = face->FindGlyphNoFallback('|');
    const ImFontGlyph* l = face->FindGlyphNoFallback('l');
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_GT(bar->Y1, l->Y1 + face->FontSize * 0.1f) << face->FontSize;
  }
}

// Each face reads the embedded font files where they are: the atlas keeps
// no copy of a whole font file per size and weight, for the faces baked at
// the start and for those added when first drawn.
TEST(FontsTest, FacesReadTheEmbeddedFontsInPlace) {
  hollvane::testing::HeadlessUi ui;
  ui.Frame([&] { Text("Ab \xE2\x9A\xA0", ColorText, true, 24); });  // U+26A0 from the symbol font
  ASSERT_NE(ui.Fonts().Get(24, true), ui.Fonts().Measure(true));
  const void* embedded[] = {FontMedium().content.data(), FontBold().content.data(), FontSymbols().content.data(),
                            FontBar().content.data()};
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  int faces = 0;
  for (const ImFontConfig& cfg : atlas->ConfigData) {
    if (cfg.DstFont == ui.Fonts().Monospace()) continue;  // the toolkit's own font, unpacked into the atlas
    SCOPED_TRACE(::testing::Message() << cfg.Name << " " << cfg.SizePixels);
    EXPECT_NE(std::find(std::begin(embedded), std::end(embedded), cfg.FontData), std::end(embedded));
    EXPECT_FALSE(cfg.FontDataOwnedByAtlas);
    ++faces;
  }
  EXPECT_GE(faces, 9) << "text, bar and symbols at the text size in two weights, and at 24";
}

TEST(FontsTest, MeasuringDoesNotDependOnWhatIsBaked) {
  hollvane::testing::HeadlessUi ui;
  const std::string text = "Ярослава Ковальчук — №7…";
  const ImVec2 before = MeasureText(text, 36, true);
  ui.Frame([&] { Text(text, ColorText, true, 36); });
  ASSERT_NE(ui.Fonts().Get(36, true), ui.Fonts().Measure(true));
  const ImVec2 after = MeasureText(text, 36, true);
  EXPECT_EQ(before.x, after.x);
  EXPECT_EQ(before.y, after.y);
  // And the baked face's own advances agree with the measure.
  const ImVec2 own = ui.Fonts().Get(36, true)->CalcTextSizeA(36, FLT_MAX, 0, text.c_str());
  EXPECT_NEAR(own.x, after.x, 0.01f);
}

TEST(FontsTest, SizeLookupPicksTheNearestLargerFace) {
  hollvane::testing::HeadlessUi ui;
  ui.Frame([&] {
    for (float size : {17.0f, 1.0f, 24.0f, 36.0f}) {
      Text("Hollvane", ColorText, true, size);
      Text("Hollvane", ColorText, false, size);
    }
  });
  EXPECT_FLOAT_EQ(ui.Fonts().Get(13, false)->FontSize, 13);
  EXPECT_FLOAT_EQ(ui.Fonts().Get(17, false)->FontSize, 18);
  EXPECT_FLOAT_EQ(ui.Fonts().Get(1, true)->FontSize, 11);
  EXPECT_FLOAT_EQ(ui.Fonts().Get(24, true)->FontSize, 24);
  EXPECT_FLOAT_EQ(ui.Fonts().Get(36, true)->FontSize, 36) << "the welcome title has a face of its own size";
  EXPECT_FLOAT_EQ(ui.Fonts().Get(400, true)->FontSize, 36);
  EXPECT_NE(ui.Fonts().Get(18, false), ui.Fonts().Get(18, true));
}

// Reads the coverage of an icon image from the atlas's pixels.
long IconCoverage(const IconImage& img) {
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&px, &w, &h);
  const int x0 = static_cast<int>(img.uv0.x * w + 0.5f), y0 = static_cast<int>(img.uv0.y * h + 0.5f);
  long covered = 0;
  for (int y = 0; y < img.pixels; ++y) {
    for (int x = 0; x < img.pixels; ++x) covered += px[(y0 + y) * w + x0 + x] > 128;
  }
  return covered;
}

TEST(FontsTest, AnIconIsRasterisedWhenFirstDrawnAndKeptThroughLaterBakes) {
  hollvane::testing::HeadlessUi ui;
  const IconAtlas& icons = ui.Fonts().Icons();
  EXPECT_EQ(icons.Find("close", 18), nullptr) << "not drawn yet";
  EXPECT_TRUE(ui.Fonts().Pending()) << "asked for";
  ui.Frame([] {
    Icon(MaterialIcon("close"), "foreground", ImVec2(18, 18));
    Icon(MaterialIcon("folder"), "foreground", ImVec2(40, 40));
  });
  ASSERT_EQ(icons.Count(), 2) << "only the icons drawn, each at the edge it is drawn at";
  for (auto [name, edge] : {std::pair{"close", 18.0f}, std::pair{"folder", 40.0f}}) {
    SCOPED_TRACE(name);
    const IconImage* img = icons.Find(name, edge);
    ASSERT_NE(img, nullptr);
    EXPECT_GE(img->pixels, edge);
    const long area = static_cast<long>(img->pixels) * img->pixels;
    EXPECT_GT(IconCoverage(*img), area / 50) << "the drawing is there";
    EXPECT_LT(IconCoverage(*img), area) << "and it is a shape, not a filled square";
  }
  const long close_before = IconCoverage(*icons.Find("close", 18));
  // A bake for new glyphs rebuilds the atlas: the icons are painted in again.
  ui.Frame([] { Text("Ґанок", ColorText, false, 20); });
  EXPECT_EQ(IconCoverage(*icons.Find("close", 18)), close_before);
  EXPECT_EQ(icons.Count(), 2) << "not rasterised again";
  EXPECT_EQ(icons.Find("no_such_icon", 24), nullptr);
  EXPECT_FALSE(ui.Fonts().Pending()) << "an unknown name asks for nothing";
}

TEST(FontsTest, RasterizeSvgRejectsBadInput) {
  std::vector<std::uint8_t> alpha;
  const std::string garbage = "this is not an svg";
  const auto bytes = std::as_bytes(std::span(garbage.data(), garbage.size()));
  EXPECT_TRUE(RasterizeSvg(bytes, 24, &alpha));
  EXPECT_TRUE(RasterizeSvg({}, 24, &alpha));
  EXPECT_TRUE(RasterizeSvg(MaterialIcon("close").content, 0, &alpha));
  EXPECT_TRUE(RasterizeSvg(MaterialIcon("close").content, -5, &alpha));
  ASSERT_FALSE(RasterizeSvg(MaterialIcon("close").content, 20, &alpha));
  EXPECT_EQ(alpha.size(), 400u);
}

// The build renders every icon at the sizes the window draws them at, the
// same drawing the program would render itself.
TEST(FontsTest, TheBuildsIconRastersMatchTheDrawings) {
  const auto pack = assets::ui_icon_rasters::Find("icon_rasters.bin");
  ASSERT_FALSE(pack.empty());
  for (std::string_view name : EmbeddedIconNames()) {
    for (int pixels : {24, 48, 96}) {
      std::vector<std::uint8_t> built;
      ASSERT_TRUE(adapters::imaging::UnpackAlphaMask(pack, name, pixels, &built)) << name << " at " << pixels;
      ASSERT_EQ(built.size(), static_cast<size_t>(pixels) * pixels);
    }
  }
  for (std::string_view name : {"close", "folder", "lock_outline"}) {
    std::vector<std::uint8_t> built, rendered;
    ASSERT_TRUE(adapters::imaging::UnpackAlphaMask(pack, name, 48, &built));
    ASSERT_FALSE(RasterizeSvg(MaterialIcon(name).content, 48, &rendered));
    EXPECT_EQ(built, rendered) << name;
  }
  std::vector<std::uint8_t> none;
  EXPECT_FALSE(adapters::imaging::UnpackAlphaMask(pack, "close", 30, &none)) << "a size not built";
  EXPECT_FALSE(adapters::imaging::UnpackAlphaMask(pack, "no_such_icon", 24, &none));
  EXPECT_FALSE(adapters::imaging::UnpackAlphaMask(pack.first(pack.size() / 2), "zoom_out", 96, &none))
      << "a cut pack finds nothing past its end";
}

TEST(FontsTest, BuildRejectsBadScale) {
  ImFontAtlas atlas;
  EXPECT_FALSE(FontBook::Build(&atlas, 0).ok());
  EXPECT_FALSE(FontBook::Build(&atlas, std::numeric_limits<float>::quiet_NaN()).ok());
  EXPECT_FALSE(FontBook::Build(nullptr, 1).ok());
}

}  // namespace
}  // namespace hollvane::ui
