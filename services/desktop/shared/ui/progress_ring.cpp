/*
 * Computes a small RGBA picture of a progress ring, paints it as a grid of filled squares, and
 * separately draws a turning arc for work of unknown length. ProgressRing renders its pixels in
 * the constructor and again when a setter really changes something; Draw only reads them. The
 * spinner keeps no state: its angle comes from ImGui's clock, and each call asks for another
 * frame.
 */
#include "services/desktop/shared/ui/progress_ring.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/progress_bar.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::ui {
namespace {

// The middle of pixel indices 0..31, so the ring is symmetric in the raster.
constexpr double kCentre = 15.5;
constexpr double kRadius = 10.1;
constexpr double kSolid = 2.8;  // coverage 2.8 - |d - r|: solid within 1.8 px, none past 2.8 px

}  // namespace

std::vector<std::uint8_t> RenderProgressRing(bool preparing, double value) {
  std::vector<std::uint8_t> px(static_cast<size_t>(kRingPixels) * kRingPixels * 4, 0);
  const double v = ClampProgress(value);
  double sweep = 2 * std::numbers::pi * v;
  // Raises small arcs only: a value of 0.05 gives 0.314 rad and becomes 0.489, while 0.5 keeps its
  // half turn.
  if (preparing) sweep = std::max(sweep, kPreparingSweep);
  for (int y = 0; y < kRingPixels; ++y) {
    for (int x = 0; x < kRingPixels; ++x) {
      const double dx = x - kCentre, dy = y - kCentre;
      const double d = std::hypot(dx, dy);
      // At distance 10.1 this is 2.8, clamped to 1; at 12.4 it is 0.5, a half-transparent edge
      // pixel. Pixels with none stay fully transparent from the initial fill.
      const double coverage = std::clamp(kSolid - std::abs(d - kRadius), 0.0, 1.0);
      if (coverage <= 0) continue;
      // atan2 is 0 to the right and, with y pointing down, grows clockwise. The added quarter turn
      // moves 0 to the top; the upper left quadrant then comes out negative and is wrapped to
      // between three quarters and a full turn.
      double angle = std::atan2(dy, dx) + std::numbers::pi / 2;
      if (angle < 0) angle += 2 * std::numbers::pi;
      const Rgba c = (sweep > 0 && angle <= sweep) ? ColorAccent : ColorBorder;
      std::uint8_t* p = &px[(static_cast<size_t>(y) * kRingPixels + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = static_cast<std::uint8_t>(std::lround(c.a * coverage));
    }
  }
  return px;
}

// An unusable size becomes 0: Draw then paints nothing, though the pixels are still rendered.
ProgressRing::ProgressRing(float size) : size_(std::isfinite(size) && size > 0 ? size : 0) {
  pixels_ = RenderProgressRing(preparing_, value_);
}

void ProgressRing::SetValue(double value) {
  const double v = ClampProgress(value);
  // Compares after clamping, so going from 1 to 1.5 renders nothing anew.
  if (v == value_) return;
  value_ = v;
  pixels_ = RenderProgressRing(preparing_, value_);
}

void ProgressRing::SetPreparing(bool preparing) {
  if (preparing == preparing_) return;
  preparing_ = preparing;
  pixels_ = RenderProgressRing(preparing_, value_);
}

void ProgressRing::Draw() const {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size_, size_));
  if (size_ <= 0) return;
  // The toolkit scales the raster: one small quad per covered pixel.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The side of one raster pixel on screen: 0.5 for a ring of size 16.
  const float cell = size_ / kRingPixels;
  for (int y = 0; y < kRingPixels; ++y) {
    for (int x = 0; x < kRingPixels; ++x) {
      const std::uint8_t* p = &pixels_[(static_cast<size_t>(y) * kRingPixels + x) * 4];
      if (p[3] == 0) continue;
      const ImVec2 a(pos.x + x * cell, pos.y + y * cell);
      dl->AddRectFilled(a, ImVec2(a.x + cell, a.y + cell), Rgba{p[0], p[1], p[2], p[3]}.U32());
    }
  }
}

void DrawSpinner(ImDrawList* draw_list, ImVec2 at, float size, Rgba color, float thickness) {
  const ImVec2 c(at.x + size / 2, at.y + size / 2);
  // The stroke reaches half its thickness beyond this radius: size 20 and thickness 2 give a
  // radius of 8 and an outer edge at 9, inside the square's 10.
  const float r = size / 2 - thickness;
  // Taking the remainder in double before the cast keeps the motion smooth however long the
  // program runs. At 2.25 s the arc starts a quarter turn on.
  const float a0 = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0) * 2 * std::numbers::pi);
  draw_list->PathArcTo(c, r, a0, a0 + 1.5f * static_cast<float>(std::numbers::pi), 20);
  draw_list->PathStroke(color.U32(), 0, thickness);
  RequestFrameWithin(kIndeterminateFrameInterval);
}

}  // namespace hollvane::ui
