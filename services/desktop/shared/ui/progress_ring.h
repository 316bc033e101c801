// ProgressRing: a small circular progress indicator drawn from a 32 x 32
// raster, with a preparing look (a short arc) for work that has no
// measurable progress yet. The raster is computed anew only when the value
// or the look changes, never per frame. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <imgui.h>

#include "services/desktop/shared/ui/palette.h"

namespace hollvane::ui {

inline constexpr int kRingPixels = 32;
// The smallest arc shown while preparing: 28 degrees.
inline constexpr double kPreparingSweep = 0.4886921905584123;

// The ring's pixels: 32 x 32 RGBA, row by row, alpha not premultiplied. A
// ring of mean radius 10.1 around (15.5, 15.5), solid within 1.8 px of it
// and fading out at 2.8 px; the arc from the top, clockwise over value x 2π
// (at least 28 degrees while preparing), in ColorAccent, the rest in
// ColorBorder.
std::vector<std::uint8_t> RenderProgressRing(bool preparing, double value);

class ProgressRing {
 public:
  explicit ProgressRing(float size);

  void SetValue(double value);
  double Value() const { return value_; }
  void SetPreparing(bool preparing);
  bool Preparing() const { return preparing_; }
  float Size() const { return size_; }
  // The current raster; valid until the next change.
  const std::vector<std::uint8_t>& Pixels() const { return pixels_; }

  // Draws the raster scaled into a size x size square at the cursor.
  void Draw() const;

 private:
  float size_;
  double value_ = 0;
  bool preparing_ = false;
  std::vector<std::uint8_t> pixels_;
};

// The activity indicator for work of unknown length: an arc of three
// quarters turning once a second, stroked `thickness` wide in a `size` x
// `size` square whose top left corner is `at` (absolute). It asks for the
// next frame each time it is drawn, so it moves only while it is shown.
void DrawSpinner(ImDrawList* draw_list, ImVec2 at, float size, Rgba color, float thickness = 2);

}  // namespace hollvane::ui
