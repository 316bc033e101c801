#include "services/desktop/shared/ui/fonts.h"

#include <gtest/gtest.h>

#include "testing/ui_headless.h"

namespace hollvane::ui {
namespace {

TEST(FontsTest, EveryBakedFaceHasLatinCyrillicAndSymbols) {
  hollvane::testing::HeadlessUi ui;
  const ImWchar wanted[] = {
      'A', 'z', 0x00E9 /* é */, 0x0416 /* Ж */, 0x0451 /* ё */, 0x0457 /* ї */, 0x0454 /* є */,
      0x0491 /* ґ */, 0x2026 /* … */, 0x2116 /* № */, 0x26A0 /* ⚠ from the symbol font */,
  };
  for (float size : FontBook::BakedSizes()) {
    for (bool bold : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << (bold ? " bold" : ""));
      ImFont* font = ui.Fonts().Get(size, bold);
      ASSERT_NE(font, nullptr);
      EXPECT_FLOAT_EQ(font->FontSize, size);
      for (ImWchar c : wanted) EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c;
      const ImFontGlyph* selector = font->FindGlyphNoFallback(0xFE0F);
      ASSERT_NE(selector, nullptr) << "the emoji selector must not draw the fallback box";
      EXPECT_EQ(selector->AdvanceX, 0);
    }
  }
}

TEST(FontsTest, SizeLookupPicksTheNearestLargerFace) {
  hollvane::testing::HeadlessUi ui;
  EXPECT_FLOAT_EQ(ui.Fonts().Get(13, false)->FontSize, 13);
  EXPECT_FLOAT_EQ(ui.Fonts().Get(17, false)->FontSize, 18);
  EXPECT_FLOAT_EQ(ui.Fonts().Get(1, true)->FontSize, 11);
  EXPECT_FLOAT_EQ(ui.Fonts().Get(24, true)->FontSize, 24);
  EXPECT_FLOAT_EQ(ui.Fonts().Get(36, true)->FontSize, 36) << "the welcome title has a face of its own size";
  EXPECT_FLOAT_EQ(ui.Fonts().Get(400, true)->FontSize, 36);
  EXPECT_NE(ui.Fonts().Get(13, false), ui.Fonts().Get(13, true));
  EXPECT_EQ(ui.Fonts().ForStyle({.monospace = true}, 13), ui.Fonts().Monospace());
  EXPECT_EQ(ui.Fonts().ForStyle({.bold = true, .italic = true}, 13), ui.Fonts().Get(13, true));
  EXPECT_EQ(ImGui::GetIO().FontDefault, ui.Fonts().Get(13, false));
}

TEST(FontsTest, EveryIconIsPaintedIntoTheAtlas) {
  hollvane::testing::HeadlessUi ui;
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&px, &w, &h);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(ui.Fonts().Icons().Count(), static_cast<int>(EmbeddedIconNames().size()) * 2);
  for (std::string_view name : EmbeddedIconNames()) {
    for (float edge : {18.0f, 48.0f}) {
      SCOPED_TRACE(::testing::Message() << name << " at " << edge);
      const IconImage* img = ui.Fonts().Icons().Find(name, edge);
      ASSERT_NE(img, nullptr);
      EXPECT_GE(img->pixels, edge);
      const int x0 = static_cast<int>(img->uv0.x * w + 0.5f), y0 = static_cast<int>(img->uv0.y * h + 0.5f);
      long covered = 0;
      for (int y = 0; y < img->pixels; ++y) {
        for (int x = 0; x < img->pixels; ++x) covered += px[(y0 + y) * w + x0 + x] > 128;
      }
      const long area = static_cast<long>(img->pixels) * img->pixels;
      EXPECT_GT(covered, area / 50) << "the drawing is there";
      EXPECT_LT(covered, area) << "and it is a shape, not a filled square";
    }
  }
  EXPECT_EQ(ui.Fonts().Icons().Find("no_such_icon", 24), nullptr);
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

TEST(FontsTest, BuildRejectsBadScale) {
  ImFontAtlas atlas;
  EXPECT_FALSE(FontBook::Build(&atlas, 0).ok());
  EXPECT_FALSE(FontBook::Build(&atlas, std::numeric_limits<float>::quiet_NaN()).ok());
  EXPECT_FALSE(FontBook::Build(nullptr, 1).ok());
}

}  // namespace
}  // namespace hollvane::ui
