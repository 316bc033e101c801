// Slider: a horizontal slider over a range with a fixed step, a rounded
// track (corner radius 3) whose part left of the thumb is filled, hover and
// focus looks, and a tooltip. Pressing on it moves the thumb to the pointer
// and dragging follows it; while focused (after a press) the left and right
// arrow keys step it. Pressing or dragging hides the tooltip first.
//
// Colours come from the current theme: the track is "inputBackground", the
// filled part and the thumb "foreground" (under SliderTheme: ColorBorder and
// ColorAccent). UI thread only; callbacks run last in Draw.
#pragma once

#include <functional>
#include <string>

#include <imgui.h>

#include "services/desktop/shared/ui/tooltip.h"

namespace hollvane::ui {

class Slider {
 public:
  // A slider from `min` to `max` with step 1 at `min`.
  Slider(double min, double max, std::string tooltip);
  Slider(const Slider&) = delete;
  Slider& operator=(const Slider&) = delete;

  double Min, Max;
  double Step = 1;
  bool Disabled = false;
  // Every change of the value by the user; OnChangeEnded when a press ends.
  std::function<void(double)> OnChanged;
  std::function<void(double)> OnChangeEnded;
  ui::Hint Hint;

  double Value() const { return value_; }
  // Sets the value (clamped to the range, snapped to the step) without
  // running the callbacks.
  void SetValue(double value);

  // Draws it at the cursor, `size` large (the available width and 34 high
  // where a size is 0 or less).
  void Draw(ImVec2 size = ImVec2(0, 0));

  bool Hovered() const { return hovered_; }
  bool Focused() const { return focused_; }
  static constexpr float kTrackRadius = 3;

 private:
  double Snap(double v) const;

  double value_;
  bool hovered_ = false;
  bool focused_ = false;
  bool dragging_ = false;
};

}  // namespace hollvane::ui
