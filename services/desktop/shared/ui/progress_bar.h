// ProgressBar: a determinate bar with an optional percentage label at its
// right end. Values are clamped to 0..1 (not a number counts as 0).
//
// UI thread only. LayoutFor gives the geometry Draw uses, so it can be
// checked without drawing.
#pragma once

#include <string>

#include <imgui.h>

namespace hollvane::ui {

// 0 for values that are not numbers or 0 or less, 1 for 1 or more.
double ClampProgress(double value);
// The value x 100 rounded half away from zero, then "%": "0%" .. "100%".
std::string PercentText(double value);

class ProgressBar {
 public:
  // With the percentage, track height 8, value 0.
  ProgressBar() = default;

  void SetValue(double value) { value_ = ClampProgress(value); }
  double Value() const { return value_; }
  void SetShowPercent(bool show) { show_percent_ = show; }
  bool ShowPercent() const { return show_percent_; }
  // Ignored when 0 or less (or not a number).
  void SetTrackHeight(float height);
  // The height the track is drawn with: 8 when set to 0 or less.
  float TrackHeight() const;

  ImVec2 MinSize() const;

  struct Layout {
    bool label_visible = false;
    std::string label;
    ImVec2 label_pos{0, 0}, label_size{0, 0};
    ImVec2 track_pos{0, 0}, track_size{0, 0};
    float track_radius = 0;
    bool fill_visible = false;
    ImVec2 fill_size{0, 0};
    float fill_radius = 0;
  };
  // Positions are relative to the bar.
  Layout LayoutFor(ImVec2 size) const;

  // Draws at the cursor; a size of 0 or less takes the available width
  // (inside any padding around it) and the minimum height.
  void Draw(ImVec2 size = ImVec2(0, 0)) const;

  static constexpr float kLabelSize = 12;
  static constexpr float kLabelGap = 12;
  // The width of "100%" at the label's size, bold.
  static float PercentSlotWidth();

 private:
  double value_ = 0;
  bool show_percent_ = true;
  float track_height_ = 8;
};

}  // namespace hollvane::ui
