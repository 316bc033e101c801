#include "services/desktop/widgets/photo_panel/photo_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hollvane::widgets::photo_panel {
namespace {

TEST(PhotoLayoutTest, ArrangesTheViewerAndThePane) {
  const PanelLayout l = LayoutPanel(1000, 700);
  EXPECT_EQ(l.header.size.y, 40);
  EXPECT_EQ(l.split.pos.y, 41);
  EXPECT_EQ(l.split.size.y, 700 - 40 - 72 - 2);
  EXPECT_EQ(l.bottom_line.pos.y, 700 - 73);
  EXPECT_EQ(l.filmstrip.pos.y, 700 - 72);
  EXPECT_EQ(LayoutPanel(100, 50).split.size.y, 0);

  PaneLayout p = LayoutPane(600, 500, false, 90);
  EXPECT_EQ(p.banner.size.y, 0);
  EXPECT_EQ(p.photo.size.y, 500);
  p = LayoutPane(600, 500, true, 50);
  EXPECT_EQ(p.banner.size.y, 72);
  EXPECT_EQ(p.photo.pos.y, 72);
  EXPECT_EQ(LayoutPane(600, 500, true, 90).photo.size.y, 410);
  // The banner's own height: a line of text alone stays under the least
  // of 72; with a row of 32-high actions under it, it grows past it.
  EXPECT_EQ(BannerHeight(16, 0), 48);
  EXPECT_EQ(BannerHeight(16, 32), 84);
  EXPECT_EQ(LayoutPane(600, 500, true, BannerHeight(16, 32)).photo.pos.y, 84);
}

TEST(PhotoLayoutTest, PlacesTheHeader) {
  // Album folder: the back button alone, 12 from the left, centred.
  HeaderLayout h = LayoutHeader(800, ImVec2(0, 0));
  EXPECT_EQ(h.back.pos.x, 12);
  EXPECT_EQ(h.back.pos.y, 4);
  EXPECT_EQ(h.back.size.x, 32);
  EXPECT_EQ(h.middle.pos.x, 44);
  EXPECT_EQ(h.middle.size.x, 800 - 12 - 44);
  // Two actions of 32 with 8 between: 72 wide, 12 from the right; the
  // position text is centred between them and the button.
  h = LayoutHeader(800, ImVec2(72, 32));
  EXPECT_EQ(h.actions.pos.x, 800 - 12 - 72);
  EXPECT_EQ(h.actions.pos.y, 4);
  EXPECT_EQ(h.middle.size.x, 800 - 12 - 72 - 44);
  // Narrower than the button and the actions: no room left, never negative.
  EXPECT_EQ(LayoutHeader(60, ImVec2(72, 32)).middle.size.x, 0);
}

TEST(PhotoLayoutTest, PlacesTheFilmstripEndsAndFindsTheArrowUnderAPoint) {
  const StripEnds e = LayoutStripEnds(800, 72);
  EXPECT_EQ(e.left.size.x, 72);
  EXPECT_EQ(e.right.pos.x, 728);
  EXPECT_EQ(e.previous.pos.x, 12);
  EXPECT_EQ(e.previous.pos.y, 16);
  EXPECT_EQ(e.next.pos.x, 800 - 52);
  EXPECT_EQ(e.next.size.x, 40);
  struct Case {
    ImVec2 p;
    bool previous_shown, next_shown;
    StripArrow want;
  } cases[] = {
      {{12, 16}, true, true, StripArrow::kPrevious},  {{51.9f, 55.9f}, true, true, StripArrow::kPrevious},
      {{52, 30}, true, true, StripArrow::kNone},      {{30, 30}, false, true, StripArrow::kNone},
      {{760, 30}, true, true, StripArrow::kNext},     {{760, 30}, true, false, StripArrow::kNone},
      {{30, 15}, true, true, StripArrow::kNone},      {{400, 36}, true, true, StripArrow::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p.x << "," << c.p.y);
    EXPECT_EQ(StripArrowAt(e, c.previous_shown, c.next_shown, c.p), c.want);
  }
}

TEST(PhotoLayoutTest, FitsWithoutEnlargingAndCentres) {
  // 4000 x 3000 in an 832 x 632 scroll: just below 0.2, shown as 20 %.
  const float fit = FitZoom(4000, 3000, 832, 632, 1);
  EXPECT_LT(fit, 0.2f);
  EXPECT_EQ(fit, std::nextafter(0.2f, 0.0f));
  EXPECT_EQ(ZoomPercent(fit), 20);
  // A small photo stays at 100 %, centred with equal margins.
  EXPECT_EQ(FitZoom(200, 100, 832, 632, 1), 1.0f);
  const PhotoPlacement small = PlacePhoto(832, 632, 200, 100, 1);
  EXPECT_EQ(small.origin.x, (832 - 200) / 2.0f);
  EXPECT_EQ(small.origin.y, (632 - 100) / 2.0f);
  // At twice the pixel scale the photo takes half the units.
  EXPECT_EQ(PlacePhoto(832, 632, 200, 100, 0.5f).w, 100);
  // A large photo overflows: the content is the photo plus 16 on each side.
  const PhotoPlacement big = PlacePhoto(800, 600, 2000, 1000, 1);
  EXPECT_EQ(big.content.x, 2032);
  EXPECT_EQ(big.origin.x, 16);
  EXPECT_EQ(big.content.y, 1032);
  // Nothing to fit.
  EXPECT_EQ(FitZoom(0, 0, 800, 600, 1), 0);
  EXPECT_EQ(FitZoom(100, 100, 32, 600, 1), 0);
  // A tiny pane clamps at 1 %.
  EXPECT_EQ(FitZoom(100000, 100000, 40, 40, 1), kMinZoom);
}

TEST(PhotoLayoutTest, ZoomStepsClampAndKeepThePointUnderTheAnchor) {
  EXPECT_EQ(ClampZoom(8 * kZoomStep), 8);
  EXPECT_EQ(ClampZoom(0.01f / kZoomStep), 0.01f);
  EXPECT_TRUE(std::isnan(ClampZoom(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(ZoomPercent(1 * kZoomStep), 125);
  EXPECT_EQ(ZoomPercent(1 / kZoomStep), 80);
  EXPECT_EQ(ZoomPercent(0.125f), 13);  // 12.5 rounds away from zero
  // A 1000-unit photo at scale 1 in a 400-unit viewport at offset 100: the
  // point under the centre (photo x 284) stays under it at scale 2.
  const ImVec2 p0(16, 16), p1(16, 16);
  const ImVec2 o = ZoomOffset(ImVec2(100, 100), ImVec2(200, 200), p0, p1, 1, 2);
  EXPECT_FLOAT_EQ(o.x, (100 + 200 - 16) * 2 + 16 - 200);
  EXPECT_FLOAT_EQ((o.x + 200 - p1.x) / 2, 100 + 200 - p0.x);
  EXPECT_EQ(ClampOffset(ImVec2(-5, 900), ImVec2(1000, 1000), ImVec2(400, 400)).x, 0);
  EXPECT_EQ(ClampOffset(ImVec2(-5, 900), ImVec2(1000, 1000), ImVec2(400, 400)).y, 600);
}

TEST(PhotoLayoutTest, CaptionsGoAboveWhenThereIsRoom) {
  EXPECT_EQ(CaptionTop(20, 50), 0);
  EXPECT_EQ(CaptionTop(19.5f, 50), 69.5f);
  EXPECT_EQ(CaptionTop(19, 50), 69);
}

TEST(PhotoLayoutTest, ToolsTakeOneRowOrTwo) {
  const std::vector<float> widths{116, 40, 50, 1, 32};
  const float row = ToolsRowWidth(widths);
  EXPECT_EQ(row, 116 + 40 + 50 + 1 + 32 + 4 * 8);
  EXPECT_EQ(ToolsSize(widths, 500).x, row);
  EXPECT_EQ(ToolsSize(widths, 500).y, 32);
  const ImVec2 two = ToolsSize(widths, 200);
  EXPECT_EQ(two.y, 72);
  EXPECT_EQ(two.x, std::max(116.0f, 40 + 50 + 1 + 32 + 3 * 8.0f));
  std::vector<ImVec2> at = PlaceTools(widths, 200);
  EXPECT_EQ(at[0].x, (200 - 116) / 2.0f);
  EXPECT_EQ(at[0].y, 0);
  EXPECT_EQ(at[1].y, 40);
  at = PlaceTools(widths, 400);
  EXPECT_EQ(at[4].y, 0);
  EXPECT_EQ(at[0].x, (400 - row) / 2);
}

TEST(PhotoLayoutTest, FilmstripTilesCentreTheShownPhoto) {
  // Band 800 wide, shown photo at index 10 of 21.
  EXPECT_EQ(TileX(800, 10, 10), 352);
  for (int i = 0; i < 21; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(TileVisible(TileX(800, i, 10), 800), std::abs(i - 10) <= 4);
  }
  EXPECT_EQ(TileX(800, 6, 10), -64);
  EXPECT_EQ(TileX(800, 14, 10), 768);
  // Not in the strip: tile 0 lands one step right of the centre.
  EXPECT_EQ(TileX(800, 0, -1), 800 / 2 - 48 + 104);
}

TEST(PhotoLayoutTest, InspectorRowsAndFields) {
  FaceRowLayout row = LayoutFaceRow(300, 60, 28, false);
  EXPECT_EQ(row.height, 60);
  EXPECT_EQ(row.text_width, 300 - 72 - 60 - 8);
  EXPECT_EQ(row.actions.x, 300 - 8 - 60);
  EXPECT_EQ(row.actions.y, 16);
  row = LayoutFaceRow(300, 60, 28, true);
  EXPECT_EQ(row.height, 88);
  EXPECT_EQ(row.actions.x, 64);
  EXPECT_EQ(row.actions.y, 52);
  EXPECT_EQ(row.text_width, 228);
  EXPECT_EQ(LayoutFaceRow(50, 0, 0, false).text_width, 0);

  FieldLayout f = LayoutField(300, 40);
  EXPECT_EQ(f.value.x, 88);
  EXPECT_EQ(f.value_width, 212);
  f = LayoutField(300, 100);
  EXPECT_EQ(f.value.x, 108);
  f = LayoutField(200, 40);
  EXPECT_EQ(f.value.x, 0);
  EXPECT_EQ(f.value.y, 16);
  EXPECT_EQ(f.value_width, 200);
}

}  // namespace
}  // namespace hollvane::widgets::photo_panel
