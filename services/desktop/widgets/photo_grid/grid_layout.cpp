/*
 * Computes where everything in the photo grid stands, without drawing it. BuildLayout takes column
 * and tile sizes from ComputeMetrics and runs down the sections with one height `y`, giving rows
 * and folder areas in content coordinates. The lookups then work on those lists: by height, by
 * photo or by pointer position. The pointer lookups turn screen positions into content heights by
 * way of the list's position and scroll offset.
 */
#include "services/desktop/widgets/photo_grid/grid_layout.h"

#include <algorithm>

namespace hollvane::widgets::photo_grid {

TileMetrics ComputeMetrics(float width, int size) {
  TileMetrics m;
  // A body narrower than its margins would give negative tiles; they shrink
  // to nothing instead.
  const float avail = std::max(0.0f, width - kSideMargins - kScrollStrip);
  // n tiles have only n - 1 gaps between them, so one gap is added to the space before dividing by
  // tile plus gap.
  const float cols = (avail + kTileGap) / (static_cast<float>(size) + kTileGap);
  // Comparing as floats first keeps a huge or non-finite width from
  // overflowing the conversion.
  m.Columns = cols >= 1 && cols < 100000 ? static_cast<int>(cols) : 1;
  const auto n = static_cast<float>(m.Columns);
  m.TileWidth = std::max(0.0f, (avail - (n - 1) * kTileGap) / n);
  m.ImageHeight = kImageAspect * m.TileWidth;
  m.RowHeight = kNameStrip + m.ImageHeight + kRowGap;
  return m;
}

GridLayout BuildLayout(const std::vector<GridSection>& sections, float width, int size, float padding,
                       const CaptionText& caption, GridLayout recycled) {
  GridLayout out;
  // Written as a negation so that a NaN width is turned away too.
  if (!(width > 0)) return out;
  out.Rows = std::move(recycled.Rows);
  out.Rows.clear();
  out.Areas = std::move(recycled.Areas);
  out.Areas.clear();
  out.Metrics = ComputeMetrics(width, size);
  const auto n = static_cast<std::size_t>(out.Metrics.Columns);
  // Sized once, for the fewest columns any tile size gives: fresh memory
  // for tens of thousands of rows costs more than laying them out.
  const auto fewest =
      static_cast<std::size_t>(std::min(out.Metrics.Columns, ComputeMetrics(width, kTileSizes.back()).Columns));
  std::size_t rows = 0;
  for (const GridSection& section : sections) {
    // Rounds up to whole rows: 10 previews at 3 columns give (10 + 2) / 3 = 4.
    rows += (section.Title.empty() ? 0 : 1) + (section.Previews.size() + fewest - 1) / fewest;
  }
  out.Rows.reserve(rows);
  out.Areas.reserve(sections.size());
  float y = 0;
  for (const GridSection& section : sections) {
    const float y0 = y;
    if (!section.Title.empty()) {
      out.Rows.push_back(GridRow{caption ? caption(section) : section.Title, {}, y, kCaptionHeight});
      y += kCaptionHeight + padding;
    }
    for (std::size_t i = 0; i < section.Previews.size(); i += n) {
      const auto end = std::min(section.Previews.size(), i + n);
      GridRow row;
      row.Previews = std::span<const PhotoPreview>(section.Previews).subspan(i, end - i);
      row.Top = y;
      row.Height = out.Metrics.RowHeight;
      out.Rows.push_back(std::move(row));
      y += out.Metrics.RowHeight + padding;
    }
    // The padding after the last row is left out, so a pointer in the gap between two sections
    // hits neither.
    out.Areas.push_back(FolderArea{section.Folder, y0, y - padding});
  }
  out.ContentHeight = y;
  return out;
}

std::size_t RowAt(const std::vector<GridRow>& rows, float y) {
  if (rows.empty()) return 0;
  // Needs rows in rising order of Top, as BuildLayout makes them. The search finds the first row
  // that starts after `y`; the one before it is the answer.
  auto it = std::upper_bound(rows.begin(), rows.end(), y, [](float v, const GridRow& r) { return v < r.Top; });
  if (it == rows.begin()) return 0;
  return static_cast<std::size_t>(it - rows.begin()) - 1;
}

std::optional<std::size_t> RowOfPhoto(const std::vector<GridRow>& rows, int64_t photo_id) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const PhotoPreview& p : rows[i].Previews) {
      if (p.PhotoID == photo_id) return i;
    }
  }
  return std::nullopt;
}

FolderHit FolderAtPoint(const std::vector<FolderArea>& areas, const ListFrame& list, ImVec2 point) {
  const float lx = list.Pos.x, ly = list.Pos.y, w = list.Size.x, h = list.Size.y;
  if (!(lx <= point.x && point.x < lx + w - kScrollStrip && ly <= point.y && point.y < ly + h)) return {};
  const float c = point.y - ly + list.Offset;
  for (const FolderArea& a : areas) {
    if (a.Top <= c && c < a.Bottom) {
      // The area is clipped to the list's visible height, measured from the list's top. With
      // offset 200 and height 400, an area from 304 to 900 shows from 104 to 400.
      const float t = std::max(0.0f, a.Top - list.Offset);
      const float b = std::min(h, a.Bottom - list.Offset);
      return FolderHit{a.Folder, ImVec2(lx, ly + t), ImVec2(w - kScrollStrip, b - t)};
    }
  }
  return {};
}

std::optional<float> AutoScrollOffset(const std::vector<FolderArea>& areas, const ListFrame& list, ImVec2 point) {
  const FolderHit hit = FolderAtPoint(areas, list, point);
  // A zero height is how FolderAtPoint says that no section was hit.
  if (hit.Size.y == 0) return std::nullopt;
  const float d = point.y - list.Pos.y;
  float step = 0;
  if (d < kEdgeBand) {
    step = -kScrollStep;
  } else if (d > list.Size.y - kEdgeBand) {
    step = kScrollStep;
  } else {
    return std::nullopt;
  }
  return std::max(0.0f, list.Offset + step);
}

}  // namespace hollvane::widgets::photo_grid
