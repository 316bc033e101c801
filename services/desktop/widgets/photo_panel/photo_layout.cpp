/*
 * Computes where the photo viewer's pieces go and how far the photo is zoomed and scrolled, from
 * nothing but the sizes passed in. A zoom runs through several functions in turn: ClampZoom limits
 * the factor, PlacePhoto is called for the old and new scale, ZoomOffset uses both origins, and
 * ClampOffset brings the result back into the scroll range. BannerHeight likewise feeds
 * LayoutPane, and LayoutStripEnds feeds StripArrowAt. Sizes left over after fixed parts are mostly
 * floored at 0, so a tiny window gives empty areas instead of negative ones.
 */
#include "services/desktop/widgets/photo_panel/photo_layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace hollvane::widgets::photo_panel {
namespace {

constexpr float kToolGap = 8;
constexpr float kToolRow = 32;
constexpr float kTileWidth = 96;
constexpr float kTileStride = 104;

}  // namespace

PanelLayout LayoutPanel(float w, float h) {
  PanelLayout l;
  l.header = {{0, 0}, {w, kHeaderHeight}};
  l.top_line = {{0, kHeaderHeight}, {w, 1}};
  // The 2 covers both one-unit lines. Below a height of 114 the split is empty and the filmstrip,
  // placed from the bottom, slides up over the header.
  l.split = {{0, kHeaderHeight + 1}, {w, std::max(0.0f, h - kHeaderHeight - kFilmstripHeight - 2)}};
  l.bottom_line = {{0, h - kFilmstripHeight - 1}, {w, 1}};
  l.filmstrip = {{0, h - kFilmstripHeight}, {w, kFilmstripHeight}};
  return l;
}

HeaderLayout LayoutHeader(float w, ImVec2 actions) {
  constexpr float kSide = 12, kButton = 32;
  HeaderLayout l;
  l.back = {{kSide, (kHeaderHeight - kButton) / 2}, {kButton, kButton}};
  l.actions = {{w - kSide - actions.x, (kHeaderHeight - actions.y) / 2}, actions};
  const float left = l.back.Max().x;
  l.middle = {{left, 0}, {std::max(0.0f, l.actions.pos.x - left), kHeaderHeight}};
  return l;
}

PaneLayout LayoutPane(float w, float h, bool missing, float banner_min_height) {
  const float b = missing ? std::max(72.0f, banner_min_height) : 0;
  PaneLayout l;
  l.banner = {{0, 0}, {w, b}};
  l.photo = {{0, b}, {w, std::max(0.0f, h - b)}};
  return l;
}

float BannerHeight(float text_h, float actions_h) {
  return 8 + 8 + text_h + (actions_h > 0 ? 4 + actions_h : 0) + 8 + 8;
}

PhotoPlacement PlacePhoto(float view_w, float view_h, float photo_w, float photo_h, float scale) {
  PhotoPlacement p;
  p.w = photo_w * scale;
  p.h = photo_h * scale;
  // Content never gets smaller than the viewport, which centres a small photo: 200 in 832 starts
  // at 316. Once the photo and margins exceed the view, the origin is exactly the margin.
  p.content = ImVec2(std::max(p.w + 2 * kPhotoMargin, view_w), std::max(p.h + 2 * kPhotoMargin, view_h));
  p.origin = ImVec2((p.content.x - p.w) / 2, (p.content.y - p.h) / 2);
  return p;
}

float FitZoom(float photo_w, float photo_h, float view_w, float view_h, float pixel_scale) {
  const float sw = view_w - 2 * kPhotoMargin, sh = view_h - 2 * kPhotoMargin;
  // 0 lies below kMinZoom, so it can't be mistaken for a real fit; ZoomOffset must not get it as
  // old_scale, which it divides by.
  if (photo_w <= 0 || photo_h <= 0 || sw <= 0 || sh <= 0) return 0;
  // Multiplying by pixel_scale turns units into device pixels: 800 usable units for 4000 pixels
  // give 0.2 at scale 1 and 0.4 at scale 2.
  float zoom = std::min({1.0f, sw * pixel_scale / photo_w, sh * pixel_scale / photo_h});
  zoom = std::max(zoom, kMinZoom);
  // Both limits are left untouched, so an unshrunk photo stays at exactly 1 and the result never
  // drops under kMinZoom.
  if (zoom > kMinZoom && zoom < 1) zoom = std::nextafter(zoom, 0.0f);
  return zoom;
}

float ClampZoom(float zoom) {
  if (std::isnan(zoom)) return zoom;
  return std::clamp(zoom, kMinZoom, kMaxZoom);
}

int ZoomPercent(float zoom) { return static_cast<int>(std::lround(100.0f * zoom)); }

ImVec2 ZoomOffset(ImVec2 o0, ImVec2 anchor, ImVec2 p0, ImVec2 p1, float old_scale, float new_scale) {
  // Finds the photo pixel under the anchor, then scrolls so it lands there again. With offset 100,
  // anchor 200, corners 16 and scale 1 to 2: 284 * 2 + 16 - 200 = 384.
  return ImVec2((o0.x + anchor.x - p0.x) / old_scale * new_scale + p1.x - anchor.x,
                (o0.y + anchor.y - p0.y) / old_scale * new_scale + p1.y - anchor.y);
}

ImVec2 ClampOffset(ImVec2 offset, ImVec2 content, ImVec2 viewport) {
  // The inner max matters because std::clamp is undefined when its upper bound is below its lower
  // one.
  return ImVec2(std::clamp(offset.x, 0.0f, std::max(0.0f, content.x - viewport.x)),
                std::clamp(offset.y, 0.0f, std::max(0.0f, content.y - viewport.y)));
}

float CaptionTop(float box_top, float box_height) { return box_top >= 20 ? box_top - 20 : box_top + box_height; }

float ToolsRowWidth(const std::vector<float>& widths) {
  // Without this, size() - 1 would wrap around to a huge unsigned value.
  if (widths.empty()) return 0;
  return std::accumulate(widths.begin(), widths.end(), 0.0f) + kToolGap * static_cast<float>(widths.size() - 1);
}

ImVec2 ToolsSize(const std::vector<float>& widths, float available) {
  const float row = ToolsRowWidth(widths);
  if (available >= row || widths.empty()) return ImVec2(row, kToolRow);
  const float first = ToolsRowWidth({widths.front()});
  const float rest = ToolsRowWidth(std::vector<float>(widths.begin() + 1, widths.end()));
  // 72 is two 32-high rows and the gap of 8.
  return ImVec2(std::min(available, std::max(first, rest)), 72);
}

std::vector<ImVec2> PlaceTools(const std::vector<float>& widths, float w) {
  std::vector<ImVec2> out(widths.size());
  auto row = [&](std::size_t from, std::size_t to, float y) {
    const float rw = ToolsRowWidth(std::vector<float>(widths.begin() + from, widths.begin() + to));
    // Each row is centred by itself; one wider than w starts at a negative x and spills equally on
    // both sides.
    float x = (w - rw) / 2;
    for (std::size_t i = from; i < to; ++i) {
      out[i] = ImVec2(x, y);
      x += widths[i] + kToolGap;
    }
  };
  if (w >= ToolsRowWidth(widths) || widths.size() < 2) {
    row(0, widths.size(), 0);
  } else {
    row(0, 1, 0);
    row(1, widths.size(), 40);
  }
  return out;
}

float TileX(float w, int i, int current) { return w / 2 - kTileWidth / 2 + static_cast<float>(i - current) * kTileStride; }

// Touching an edge counts as visible, so a tile at x -96 is still in.
bool TileVisible(float x, float w) { return !(x + kTileWidth < 0 || x > w); }

StripEnds LayoutStripEnds(float w, float h) {
  constexpr float kEnd = 72, kArrow = 40, kInset = 12;
  StripEnds e;
  e.left = {{0, 0}, {kEnd, h}};
  e.right = {{w - kEnd, 0}, {kEnd, h}};
  const float y = (h - kArrow) / 2;
  e.previous = {{e.left.pos.x + kInset, y}, {kArrow, kArrow}};
  e.next = {{e.right.pos.x + kEnd - kArrow - kInset, y}, {kArrow, kArrow}};
  return e;
}

StripArrow StripArrowAt(const StripEnds& ends, bool previous_shown, bool next_shown, ImVec2 p) {
  // Right and bottom edges are exclusive: an arrow from 12 to 52 misses x 52.
  auto on = [p](const Rect& r) { return p.x >= r.pos.x && p.x < r.Max().x && p.y >= r.pos.y && p.y < r.Max().y; };
  // In bands narrower than 104 the arrows overlap, and this order decides who gets the point.
  if (previous_shown && on(ends.previous)) return StripArrow::kPrevious;
  if (next_shown && on(ends.next)) return StripArrow::kNext;
  return StripArrow::kNone;
}

FaceRowLayout LayoutFaceRow(float w, float aw, float ah, bool actions_below) {
  FaceRowLayout l;
  l.height = actions_below ? 88 : 60;
  l.text_width = std::max(w - 72, 0.0f);
  if (actions_below) {
    l.actions = ImVec2(64, 52);
  } else {
    l.actions = ImVec2(w - 8 - aw, (l.height - ah) / 2);
    // Actions without width cost no gap. For w 300 and aw 60 the text gets 228 - 68 = 160.
    if (aw > 0) l.text_width = std::max(l.text_width - aw - 8, 0.0f);
  }
  return l;
}

FieldLayout LayoutField(float w, float label_w) {
  FieldLayout l;
  if (w >= 240) {
    // The minimum of 88 lines up values after short labels: a 40-wide label gives 88, a 100-wide
    // one 108.
    l.value = ImVec2(std::max(label_w + 8, 88.0f), 0);
    l.value_width = std::max(w - l.value.x, 0.0f);
  } else {
    l.value = ImVec2(0, 16);
    l.value_width = w;
  }
  return l;
}

}  // namespace hollvane::widgets::photo_panel
