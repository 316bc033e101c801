/*
 * Checks the grid geometry with figures worked out by hand. Most tests use a width of 1000, a tile
 * size of 220 and a padding of 4, which give four columns and tile rows 206.875 high; the expected
 * tops and bottoms build on these. The pointer tests skip BuildLayout and pass folder areas
 * directly, so that offsets and edges are easy to follow.
 */
#include "services/desktop/widgets/photo_grid/grid_layout.h"

#include <gtest/gtest.h>

namespace hollvane::widgets::photo_grid {
namespace {

// Gives the previews consecutive ids from `first_id`, so a test can work out which row holds which
// photo. Rows view these previews, so the returned section must be kept alive while its layout is
// in use.
GridSection Section(const std::string& folder, const std::string& title, int photos, int64_t first_id = 1) {
  GridSection s;
  s.Folder = models::RelPath(folder);
  s.Title = title;
  s.Count = photos;
  for (int i = 0; i < photos; ++i) {
    PhotoPreview p;
    p.PhotoID = first_id + i;
    s.Previews.push_back(p);
  }
  return s;
}

TEST(GridLayoutTest, ColumnsAndTileSizesFollowWidthAndTileSize) {
  struct Case {
    float width;
    int size;
    int cols;
    float tile;
    float image;
  };
  // At width 1000 the usable space is 958. Size 160 gives 970 / 172, so 5 columns of (958 - 48) /
  // 5 = 182; size 300 gives 970 / 312, so 3 columns of (958 - 24) / 3 = 311.3333.
  const Case cases[] = {
      {1000, 220, 4, 230.5f, 172.875f},
      {1000, 160, 5, 182.0f, 136.5f},
      {1000, 300, 3, 311.3333f, 233.5f},
      {200, 300, 1, 158.0f, 118.5f},  // a single column may be narrower than the size
      {10, 160, 1, 0.0f, 0.0f},  // narrower than the margins: one empty column, never negative
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " / " << c.size);
    const TileMetrics m = ComputeMetrics(c.width, c.size);
    EXPECT_EQ(m.Columns, c.cols);
    EXPECT_NEAR(m.TileWidth, c.tile, 1e-3);
    EXPECT_NEAR(m.ImageHeight, c.image, 1e-3);
    // The name strip and row gap are written as plain numbers, so a change to either constant
    // fails here.
    EXPECT_NEAR(m.RowHeight, 22 + c.image + 12, 1e-3);
  }
  EXPECT_NEAR(ComputeMetrics(1000, 220).RowHeight, 206.875f, 1e-4);
}

TEST(GridLayoutTest, NoRowsUntilAWidthIsKnown) {
  const std::vector<GridSection> sections = {Section("a", "a", 3)};
  EXPECT_TRUE(BuildLayout(sections, 0, 220, 4, nullptr).Rows.empty());
  EXPECT_TRUE(BuildLayout(sections, -5, 220, 4, nullptr).Areas.empty());
}

// A layout built over an earlier one's lists is the layout built afresh,
// whether the earlier one had more rows or fewer; it leaves nothing behind.
TEST(GridLayoutTest, ARecycledLayoutEqualsAFreshOne) {
  // The middle section has no title, so the comparison covers sections with and without a caption
  // row.
  const std::vector<GridSection> big = {Section("a", "a", 40, 1), Section("b", "", 7, 100), Section("c", "c", 3, 200)};
  const std::vector<GridSection> small = {Section("z", "z", 2, 500)};
  const auto caption = [](const GridSection& s) { return "cap " + s.Title; };
  struct Case {
    const char* name;
    const std::vector<GridSection>* before;
    const std::vector<GridSection>* now;
    float width;
    int size;
  };
  for (const Case& c : {Case{"fewer rows", &big, &small, 1000, 220}, Case{"more rows", &small, &big, 1000, 300},
                        Case{"same sections, other size", &big, &big, 700, 160}}) {
    SCOPED_TRACE(c.name);
    // Built anew for each case because its lists are moved into the recycled layout below.
    GridLayout earlier = BuildLayout(*c.before, 1000, 220, 4, caption);
    const GridLayout fresh = BuildLayout(*c.now, c.width, c.size, 4, caption);
    const GridLayout recycled = BuildLayout(*c.now, c.width, c.size, 4, caption, std::move(earlier));
    ASSERT_EQ(recycled.Rows.size(), fresh.Rows.size());
    for (std::size_t i = 0; i < fresh.Rows.size(); ++i) {
      EXPECT_EQ(recycled.Rows[i].Caption, fresh.Rows[i].Caption);
      // Equal pointers show that both layouts view the same previews in the sections, and that
      // none were copied.
      EXPECT_EQ(recycled.Rows[i].Previews.data(), fresh.Rows[i].Previews.data());
      EXPECT_EQ(recycled.Rows[i].Previews.size(), fresh.Rows[i].Previews.size());
      EXPECT_EQ(recycled.Rows[i].Top, fresh.Rows[i].Top);
      EXPECT_EQ(recycled.Rows[i].Height, fresh.Rows[i].Height);
    }
    ASSERT_EQ(recycled.Areas.size(), fresh.Areas.size());
    for (std::size_t i = 0; i < fresh.Areas.size(); ++i) {
      EXPECT_EQ(recycled.Areas[i].Folder, fresh.Areas[i].Folder);
      EXPECT_EQ(recycled.Areas[i].Top, fresh.Areas[i].Top);
      EXPECT_EQ(recycled.Areas[i].Bottom, fresh.Areas[i].Bottom);
    }
    EXPECT_EQ(recycled.ContentHeight, fresh.ContentHeight);
    EXPECT_EQ(recycled.Metrics.Columns, fresh.Metrics.Columns);
  }
}

TEST(GridLayoutTest, SectionsAreCutIntoCaptionAndTileRowsWithTheirAreas) {
  const std::vector<GridSection> sections = {Section("x", "x", 9, 1), Section("y", "y", 2, 100)};
  const GridLayout l = BuildLayout(sections, 1000, 220, 4, [](const GridSection& s) { return "cap " + s.Title; });
  // Nine photos at four columns make tile rows of 4, 4 and 1, and two photos make one more; with
  // two captions that is six rows.
  ASSERT_EQ(l.Rows.size(), 6u);
  EXPECT_TRUE(l.Rows[0].IsCaption());
  EXPECT_EQ(l.Rows[0].Caption, "cap x");
  EXPECT_EQ(l.Rows[1].Previews.size(), 4u);
  EXPECT_EQ(l.Rows[2].Previews.size(), 4u);
  ASSERT_EQ(l.Rows[3].Previews.size(), 1u);
  EXPECT_EQ(l.Rows[3].Previews[0].PhotoID, 9);
  EXPECT_TRUE(l.Rows[4].IsCaption());
  const float row = 206.875f;
  ASSERT_EQ(l.Areas.size(), 2u);
  EXPECT_EQ(l.Areas[0].Folder.str(), "x");
  EXPECT_FLOAT_EQ(l.Areas[0].Top, 0);
  // Caption and its padding, then three padded rows; the last 4 is taken off because an area ends
  // at its last row.
  EXPECT_FLOAT_EQ(l.Areas[0].Bottom, 40 + 4 + 3 * (row + 4) - 4);
  EXPECT_FLOAT_EQ(l.Areas[1].Top, 40 + 4 + 3 * (row + 4));
  EXPECT_FLOAT_EQ(l.Rows[5].Top, l.Areas[1].Top + 44);
  EXPECT_FLOAT_EQ(l.Areas[1].Bottom, l.Rows[5].Top + row);
  // Unlike the area, the content height keeps the padding after the last row.
  EXPECT_FLOAT_EQ(l.ContentHeight, l.Areas[1].Bottom + 4);
}

TEST(GridLayoutTest, SectionsWithoutTitleGetNoCaptionRow) {
  const std::vector<GridSection> sections = {Section("", "", 5)};
  const GridLayout l = BuildLayout(sections, 1000, 220, 4, nullptr);
  // Five photos at four columns make two tile rows, with no caption above them.
  ASSERT_EQ(l.Rows.size(), 2u);
  EXPECT_FALSE(l.Rows[0].IsCaption());
  EXPECT_FLOAT_EQ(l.Areas[0].Top, 0);
}

TEST(GridLayoutTest, RowLookupsByHeightAndByPhoto) {
  const std::vector<GridSection> sections = {Section("x", "x", 60, 1)};
  // No caption function is given, so the caption row shows the section's own title. It takes row
  // 0, and the 60 photos fill the 15 tile rows after it.
  const GridLayout l = BuildLayout(sections, 1000, 220, 4, nullptr);
  // A height above the content answers with the first row, and one far below it with the last.
  EXPECT_EQ(RowAt(l.Rows, -3), 0u);
  EXPECT_EQ(RowAt(l.Rows, 0), 0u);
  EXPECT_EQ(RowAt(l.Rows, 41), 0u);  // padding below the caption
  // The caption's 40 and the padding of 4 put the first tile row at exactly 44; a row's top
  // belongs to that row.
  EXPECT_EQ(RowAt(l.Rows, 44), 1u);
  EXPECT_EQ(RowAt(l.Rows, 1e9f), l.Rows.size() - 1);
  EXPECT_EQ(RowAt({}, 10), 0u);
  // Photo 45 is the first of the twelfth tile row (row 12 after the caption).
  EXPECT_EQ(RowOfPhoto(l.Rows, 45), 12u);
  EXPECT_FALSE(RowOfPhoto(l.Rows, 999).has_value());
}

TEST(GridLayoutTest, FolderAtAnswersOnlyTheVisiblePartOutsideTheScrollStrip) {
  // The list shows content heights 200 to 600, so `a` is visible for its last 100 and `b` from 304
  // down to the bottom edge.
  const std::vector<FolderArea> areas = {{models::RelPath("a"), 0, 300}, {models::RelPath("b"), 304, 900}};
  const ListFrame list{ImVec2(100, 50), ImVec2(500, 400), 200};
  struct Case {
    const char* name;
    ImVec2 point;
    std::string folder;
    float y, h;
  };
  // Content height is the point's y - 50 + 200. The gap case gives 301, between 300 and 304; the
  // strip starts at x = 590; y = 450 is the first height outside the list.
  const Case cases[] = {
      {"top section scrolled partly out", ImVec2(120, 60), "a", 50, 100},
      {"lower section cut by the bottom", ImVec2(120, 300), "b", 154, 296},
      {"gap between sections", ImVec2(120, 50 + 101), "", 0, 0},
      {"scroll strip", ImVec2(595, 60), "", 0, 0},
      {"left of the list", ImVec2(99, 60), "", 0, 0},
      {"below the list", ImVec2(120, 450), "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FolderHit hit = FolderAtPoint(areas, list, c.point);
    EXPECT_EQ(hit.Folder.str(), c.folder);
    if (c.folder.empty()) {
      EXPECT_EQ(hit.Pos.x, 0);
      EXPECT_EQ(hit.Size.x, 0);
      continue;
    }
    EXPECT_FLOAT_EQ(hit.Pos.x, 100);
    EXPECT_FLOAT_EQ(hit.Pos.y, c.y);
    // The list's width of 500 less the scroll strip of 10.
    EXPECT_FLOAT_EQ(hit.Size.x, 490);
    EXPECT_FLOAT_EQ(hit.Size.y, c.h);
  }
}

TEST(GridLayoutTest, AutoScrollStepsNearTheEdgesOverASectionOnly) {
  const std::vector<FolderArea> areas = {{models::RelPath("a"), 0, 500}};
  const ListFrame list{ImVec2(0, 100), ImVec2(400, 300), 10};
  // 20 px below the top edge at offset 10: clamped to 0.
  EXPECT_EQ(AutoScrollOffset(areas, list, ImVec2(50, 120)), std::optional<float>(0));
  // The point is 290 below the list's top, past 300 - 28 = 272, so the offset grows from 10 by one
  // step of 16.
  EXPECT_EQ(AutoScrollOffset(areas, list, ImVec2(50, 390)), std::optional<float>(26));
  EXPECT_FALSE(AutoScrollOffset(areas, list, ImVec2(50, 250)).has_value());
  // Over empty space below the last section nothing scrolls, even at the edge.
  const std::vector<FolderArea> short_areas = {{models::RelPath("a"), 0, 100}};
  // The point is near the bottom edge, but its content height of 290 lies past the section's end
  // at 100.
  EXPECT_FALSE(AutoScrollOffset(short_areas, ListFrame{ImVec2(0, 100), ImVec2(400, 300), 0}, ImVec2(50, 390)));
}

}  // namespace
}  // namespace hollvane::widgets::photo_grid
