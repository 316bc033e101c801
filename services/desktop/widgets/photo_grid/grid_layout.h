// The geometry of the photo grid, kept apart from drawing so that the list
// can be virtualised: every row's height and top are known before any tile
// is built, and drop targets are answered from the folder areas alone.
//
// Pure values; any thread. All arithmetic is in 32-bit floats so that the
// figures match what the list lays out.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/data/models/rel_path.h"
#include "services/desktop/widgets/photo_grid/model/grid_presenter.h"

namespace hollvane::widgets::photo_grid {

inline constexpr float kSideMargins = 32;
inline constexpr float kRowLeft = 16;
inline constexpr float kScrollStrip = 10;
inline constexpr float kTileGap = 12;
inline constexpr float kImageAspect = 0.75f;
inline constexpr float kNameStrip = 22;
inline constexpr float kRowGap = 12;
inline constexpr float kCaptionHeight = 40;
inline constexpr float kEdgeBand = 28;
inline constexpr float kScrollStep = 16;

struct TileMetrics {
  int Columns = 1;
  float TileWidth = 0;
  float ImageHeight = 0;
  float RowHeight = 0;  // a tile row: name strip, image and row gap
};

// Columns and tile sizes for a body `width` and tile `size`. Tiles widen to
// fill the row and are only narrower than `size` in a single column.
[[nodiscard]] TileMetrics ComputeMetrics(float width, int size);

// One list row: a folder caption (no previews) or one row of tiles. The
// previews are a view into the sections the layout was built from, so a
// relayout copies no preview; those sections must outlive the layout.
struct GridRow {
  std::string Caption;
  std::span<const PhotoPreview> Previews;
  float Top = 0;     // in list-content coordinates
  float Height = 0;  // without the list padding below it

  bool IsCaption() const { return Previews.empty(); }
};

// The vertical extent of one section, from the top of its first row to the
// bottom of its last.
struct FolderArea {
  models::RelPath Folder;
  float Top = 0;
  float Bottom = 0;
};

struct GridLayout {
  TileMetrics Metrics;
  std::vector<GridRow> Rows;
  std::vector<FolderArea> Areas;
  float ContentHeight = 0;  // the running height, padding after each row included
};

// The caption text of a section (title and count).
using CaptionText = std::function<std::string(const GridSection&)>;

// Cuts the sections into caption and tile rows. `padding` is the list's
// space below each row. A width of zero or less builds nothing: the body
// has not been laid out yet. The lists of `recycled` (an earlier layout,
// whose rows are dropped) are reused, and are sized for the largest tile
// size, so that relaying out a large album at another width or tile size
// takes no fresh memory.
[[nodiscard]] GridLayout BuildLayout(const std::vector<GridSection>& sections, float width, int size, float padding,
                                     const CaptionText& caption, GridLayout recycled = {});

// Index of the row that contains content height `y` (the row above when `y`
// falls in the padding); rows.size() when there are none.
[[nodiscard]] std::size_t RowAt(const std::vector<GridRow>& rows, float y);

// Index of the first row holding the photo, if any.
[[nodiscard]] std::optional<std::size_t> RowOfPhoto(const std::vector<GridRow>& rows, int64_t photo_id);

// A folder section under the pointer, limited to its visible part; an empty
// folder with zero position and size for none.
struct FolderHit {
  models::RelPath Folder;
  ImVec2 Pos{0, 0};
  ImVec2 Size{0, 0};
};

// Where the list stands on screen and how far it is scrolled.
struct ListFrame {
  ImVec2 Pos{0, 0};
  ImVec2 Size{0, 0};
  float Offset = 0;
};

[[nodiscard]] FolderHit FolderAtPoint(const std::vector<FolderArea>& areas, const ListFrame& list, ImVec2 point);

// The offset to scroll to while a drag hovers at `point`, or none when the
// pointer is not near an edge over a section.
[[nodiscard]] std::optional<float> AutoScrollOffset(const std::vector<FolderArea>& areas, const ListFrame& list,
                                                    ImVec2 point);

}  // namespace hollvane::widgets::photo_grid
