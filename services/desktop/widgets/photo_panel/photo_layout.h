// The photo viewer's geometry as pure functions: the arrangement of the
// viewer (header, photo pane, inspector, filmstrip), the photo and its face
// boxes inside the pane, the fit and the zoom steps, the zoom tools' rows,
// the filmstrip's tiles and the inspector's rows and fields.
//
// Sizes are canvas units unless said otherwise; zoom is device pixels per
// photo pixel (1 is 100 %), so a photo w pixels wide is drawn
// w * zoom / pixel_scale units wide. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include <imgui.h>

namespace hollvane::widgets::photo_panel {

inline constexpr float kHeaderHeight = 40;
inline constexpr float kFilmstripHeight = 72;
inline constexpr float kPhotoMargin = 16;  // at least this much around the photo in its scroll
inline constexpr float kMinZoom = 0.01f;
inline constexpr float kMaxZoom = 8;
inline constexpr float kZoomStep = 1.25f;

struct Rect {
  ImVec2 pos{0, 0}, size{0, 0};
  ImVec2 Max() const { return ImVec2(pos.x + size.x, pos.y + size.y); }
};

// The viewer at W x H: header, a line, the split, a line, the filmstrip.
struct PanelLayout {
  Rect header, top_line, split, bottom_line, filmstrip;
};
PanelLayout LayoutPanel(float w, float h);

// The header row `w` wide: the 32 x 32 back button 12 from the left edge;
// in a sequence the page's actions (`actions` is their size) 12 from the
// right edge, and between the two the room of the position text. Each is
// centred on the row's height.
struct HeaderLayout {
  Rect back, actions, middle;
};
HeaderLayout LayoutHeader(float w, ImVec2 actions);

// The photo pane at W x H: the missing-file banner (only when missing; at
// least 72 high), and under it the photo's scroll and the floating layer.
struct PaneLayout {
  Rect banner, photo;
};
PaneLayout LayoutPane(float w, float h, bool missing, float banner_min_height);
// The missing-file banner's own height: its text (`text_h` high) and,
// when there are any, its actions 4 under it (`actions_h` high), inside an
// inner margin of 8 and an outer one of 8 above and below.
float BannerHeight(float text_h, float actions_h);

// The photo drawn at `scale` (units per photo pixel) in a viewport of
// view_w x view_h scrolled by `offset`: its content size (margins
// included) and the photo's top left corner relative to the viewport.
struct PhotoPlacement {
  ImVec2 content{0, 0};
  ImVec2 origin{0, 0};  // the photo's corner within the content
  float w = 0, h = 0;   // the photo's drawn size
};
PhotoPlacement PlacePhoto(float view_w, float view_h, float photo_w, float photo_h, float scale);

// The largest zoom (at most 1) at which a photo_w x photo_h photo fits the
// viewport less its margins; one float step below the exact value so float
// error never lets it overflow. 0 when it cannot be fitted.
float FitZoom(float photo_w, float photo_h, float view_w, float view_h, float pixel_scale);
// NaN stays NaN (callers ignore it); otherwise clamped to 0.01 .. 8.
float ClampZoom(float zoom);
// "20%": 100 x zoom rounded half away from zero.
int ZoomPercent(float zoom);
// The scroll offset after a zoom from `old_scale` to `new_scale` that keeps
// the photo point under `anchor` (relative to the viewport) where it is;
// p0 and p1 are the photo's corner in the content before and after.
ImVec2 ZoomOffset(ImVec2 offset, ImVec2 anchor, ImVec2 p0, ImVec2 p1, float old_scale, float new_scale);
// The offset clamped to 0 .. content - viewport on each axis.
ImVec2 ClampOffset(ImVec2 offset, ImVec2 content, ImVec2 viewport);

// A caption's top, relative to the photo's corner: 20 above the box when
// there is room, else just below it.
float CaptionTop(float box_top, float box_height);

// The zoom tools: five items of these widths on one row (gap 8, 32 high),
// or the first alone and the other four under it when the width is short.
float ToolsRowWidth(const std::vector<float>& widths);
ImVec2 ToolsSize(const std::vector<float>& widths, float available);
// Each item's top left corner for a panel `w` wide.
std::vector<ImVec2> PlaceTools(const std::vector<float>& widths, float w);

// Filmstrip tile i of a band `w` wide, the shown one at `current` (-1 when
// it is not in the strip): its x; tiles are 96 x 56 at y 8, 104 apart.
float TileX(float w, int i, int current);
bool TileVisible(float x, float w);

// The filmstrip's end areas, 72 wide and as high as the band (`w` x `h`),
// and their 40 x 40 arrows, 12 in from the band's ends and centred on its
// height; band coordinates.
struct StripEnds {
  Rect left, right, previous, next;
};
StripEnds LayoutStripEnds(float w, float h);
enum class StripArrow { kNone, kPrevious, kNext };
// The shown arrow under `p` (band coordinates), the previous one first.
StripArrow StripArrowAt(const StripEnds& ends, bool previous_shown, bool next_shown, ImVec2 p);

// An inspector face row `w` wide: the room for its texts and where its
// actions go (aw x ah is the actions' size).
struct FaceRowLayout {
  float height = 60;
  float text_width = 0;
  ImVec2 actions{0, 0};
};
FaceRowLayout LayoutFaceRow(float w, float aw, float ah, bool actions_below);
// A file-detail field `w` wide whose label is label_w wide: where the value
// starts and how wide it may be.
struct FieldLayout {
  ImVec2 value{0, 0};
  float value_width = 0;
  float height = 34;
};
FieldLayout LayoutField(float w, float label_w);

}  // namespace hollvane::widgets::photo_panel
