/*
 * Turns a progress value into a percentage label and the geometry of a track, a fill and that
 * label, and draws them. Draw settles the size, reserves it in the ImGui layout and paints from
 * what LayoutFor returns, so a change of geometry belongs in LayoutFor. The label's column has the
 * width of "100%" whatever the value, which keeps the track from changing length as the number
 * grows.
 */
#include "services/desktop/shared/ui/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"

namespace hollvane::ui {
namespace {

constexpr float kDefaultTrack = 8;
constexpr float kMinTrackBeside = 48;  // track room kept beside the label
constexpr float kMinFill = 4;

}  // namespace

double ClampProgress(double value) {
  if (!(value > 0)) return 0;  // NaN too
  return value >= 1 ? 1 : value;
}

std::string PercentText(double value) {
  // Clamping first keeps the result within 0..100. Because of the rounding, 0.996 already reads
  // "100%" and 0.004 still reads "0%".
  const long n = std::lround(ClampProgress(value) * 100);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%ld%%", n);
  return buf;
}

void ProgressBar::SetTrackHeight(float height) {
  // A rejected height leaves the previous one in place.
  if (std::isfinite(height) && height > 0) track_height_ = height;
}

float ProgressBar::TrackHeight() const { return track_height_ > 0 ? track_height_ : kDefaultTrack; }

float ProgressBar::PercentSlotWidth() { return MeasureText("100%", kLabelSize, true).x; }

ImVec2 ProgressBar::MinSize() const {
  const float th = TrackHeight();
  if (!show_percent_) return ImVec2(0, th);
  const float label_h = MeasureText(PercentText(value_), kLabelSize, true).y;
  return ImVec2(PercentSlotWidth() + kLabelGap + kMinTrackBeside, std::max(th, label_h));
}

ProgressBar::Layout ProgressBar::LayoutFor(ImVec2 size) const {
  Layout l;
  // Negative and non-finite sizes count as 0, so no size below can come out negative or NaN.
  const float w = std::isfinite(size.x) ? std::max(size.x, 0.0f) : 0;
  const float h = std::isfinite(size.y) ? std::max(size.y, 0.0f) : 0;
  const float th = TrackHeight();
  l.label = PercentText(value_);
  float track_w = w;
  if (show_percent_) {
    const float slot = PercentSlotWidth();
    const float label_h = MeasureText(l.label, kLabelSize, true).y;
    l.label_visible = true;
    l.label_size = ImVec2(slot, label_h);
    l.label_pos = ImVec2(w - slot, std::max((h - label_h) / 2, 0.0f));
    track_w = std::max(w - slot - kLabelGap, 0.0f);
  }
  // Centres the track: a height of 20 with a track of 8 gives 6. In a box lower than the track it
  // starts at 0 and keeps its full height.
  l.track_pos = ImVec2(0, std::max((h - th) / 2, 0.0f));
  l.track_size = ImVec2(track_w, th);
  l.track_radius = th / 2;
  if (value_ > 0 && track_w > 0) {
    // A tiny value still gets kMinFill: 0.004 of a 150 px track is 0.6 px, raised to 4. The inner
    // min caps this at the track's width, so a 3 px track gets a 3 px fill.
    const float fw = std::max(static_cast<float>(value_) * track_w, std::min(kMinFill, track_w));
    l.fill_visible = true;
    l.fill_size = ImVec2(fw, th);
    // A fill narrower than it is high gets half its width as radius: 4 by 8 px gives 2, not 4.
    l.fill_radius = std::min(th / 2, fw / 2);
  }
  return l;
}

void ProgressBar::Draw(ImVec2 size) const {
  const ImVec2 min = MinSize();
  // The width a padded box leaves (a card's right padding), not the
  // window's: the percentage sits at the right end and would be cut off.
  const float w = std::isfinite(size.x) && size.x > 0 ? size.x : std::max(AvailableWidth(), min.x);
  const float h = std::isfinite(size.y) && size.y > 0 ? size.y : min.y;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Reserves the space and moves the cursor on, so the position has to be read before it.
  ImGui::Dummy(ImVec2(w, h));
  const Layout l = LayoutFor(ImVec2(w, h));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 t0(pos.x + l.track_pos.x, pos.y + l.track_pos.y);
  if (l.track_size.x > 0) {
    DrawRect(dl, t0, ImVec2(t0.x + l.track_size.x, t0.y + l.track_size.y), ColorRaised, l.track_radius, ColorBorder);
  }
  if (l.fill_visible) {
    DrawRect(dl, t0, ImVec2(t0.x + l.fill_size.x, t0.y + l.fill_size.y), ColorAccent, l.fill_radius);
  }
  if (l.label_visible) {
    // Aligned to the slot's right edge.
    const float text_w = MeasureText(l.label, kLabelSize, true).x;
    DrawText(dl, ImVec2(pos.x + l.label_pos.x + l.label_size.x - text_w, pos.y + l.label_pos.y), l.label, ColorText,
             true, kLabelSize);
  }
}

}  // namespace hollvane::ui
