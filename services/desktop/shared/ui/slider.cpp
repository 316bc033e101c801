/*
 * Runs a horizontal slider as a hand-written Dear ImGui item. Each Draw reserves the space,
 * updates hover and tooltip, turns mouse and key input into a value, paints the result and finally
 * reports changes. Values set by code, pointer or keys pass through Snap, so they share the same
 * range and step rules. The drag lives across frames in dragging_ and in ImGui's active ID, and it
 * ends when either is lost.
 */
#include "services/desktop/shared/ui/slider.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/theme.h"

namespace hollvane::ui {
namespace {

constexpr float kThumb = 16;
constexpr float kDefaultHeight = 34;

bool KeyPressed(ImGuiKey key) {
  const int index = ImGui::GetKeyIndex(key);
  return index >= 0 && ImGui::IsKeyPressed(index, /*repeat=*/true);
}

}  // namespace

Slider::Slider(double min, double max, std::string tooltip) : Min(min), Max(max), value_(min) {
  Hint.Text = std::move(tooltip);
}

// Steps count from the lower bound, not from zero, and Min and Max may be given in either order.
// With 0 to 4 and step 1, 2.4 becomes 2. With 0 to 10 and step 4, 10 rounds up to 12, and the
// second clamp brings it back to 10.
double Slider::Snap(double v) const {
  const double lo = std::min(Min, Max), hi = std::max(Min, Max);
  // std::clamp would let NaN through, so this comes first; infinities also end at the lower bound.
  if (!std::isfinite(v)) v = lo;
  v = std::clamp(v, lo, hi);
  if (Step > 0 && std::isfinite(Step)) v = std::clamp(lo + std::round((v - lo) / Step) * Step, lo, hi);
  return v;
}

void Slider::SetValue(double value) { value_ = Snap(value); }

void Slider::Draw(ImVec2 size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The object's address keeps the IDs of several sliders in one window apart.
  ImGui::PushID(this);
  const ImGuiID id = ImGui::GetID("##slider");
  ImGui::PopID();
  const float w = std::isfinite(size.x) && size.x > 0 ? size.x : std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  const float h = std::isfinite(size.y) && size.y > 0 ? size.y : kDefaultHeight;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImRect bb(pos, ImVec2(pos.x + w, pos.y + h));
  ImGui::ItemSize(bb.GetSize());
  const bool added = ImGui::ItemAdd(bb, id);
  ImGuiContext& g = *GImGui;

  const bool hovered = added && !Disabled && ImGui::ItemHoverable(bb, id);
  const TargetRect rect{bb.Min, bb.Max};
  // The tooltip is told of entering and leaving once each, and in between only of where the slider
  // is.
  if (hovered != hovered_) {
    hovered_ = hovered;
    if (hovered) {
      Hint.Enter(rect);
    } else {
      Hint.Leave();
    }
  } else if (hovered) {
    Hint.Track(rect);
  }

  // The thumb's centre runs between these.
  const float x0 = bb.Min.x + kThumb / 2, x1 = std::max(x0, bb.Max.x - kThumb / 2);
  const double span = Max - Min;
  auto value_at = [&](float mx) {
    // For a slider from x = 100 to 240 the centre runs from 108 to 232, so the pointer at 139
    // gives t = 0.25, which is 1 on a range of 0 to 4. A slider too narrow for the thumb gives t =
    // 0 without dividing by zero.
    const double t = x1 > x0 ? std::clamp((mx - x0) / (x1 - x0), 0.0f, 1.0f) : 0.0;
    return Snap(Min + t * span);
  };

  const double before = value_;
  bool ended = false;
  if (!Disabled) {
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      Hint.Leave();
      ImGui::SetActiveID(id, window);
      // Focus has to be taken here for the arrow keys to work after the press.
      ImGui::SetFocusID(id, window);
      ImGui::FocusWindow(window);
      dragging_ = true;
      value_ = value_at(g.IO.MousePos.x);
    }
    // When another item has become active the drag stops without OnChangeEnded.
    if (dragging_ && g.ActiveId != id) dragging_ = false;
    if (dragging_) {
      // ImGui drops an active ID that its item does not renew each frame.
      ImGui::KeepAliveID(id);
      if (g.IO.MouseDelta.x != 0 || g.IO.MouseDelta.y != 0) Hint.Leave();
      value_ = value_at(g.IO.MousePos.x);
      // Checked after the value is updated, so the pointer's position at release still counts.
      if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        dragging_ = false;
        ImGui::ClearActiveID();
        ended = true;
      }
    }
    focused_ = g.NavId == id && g.NavWindow == window;
    // Arrow keys wait until no item is active, which keeps them out of a drag.
    if (focused_ && g.ActiveId == 0) {
      const double step = Step > 0 && std::isfinite(Step) ? Step : 1;
      if (KeyPressed(ImGuiKey_LeftArrow)) value_ = Snap(value_ - step);
      if (KeyPressed(ImGuiKey_RightArrow)) value_ = Snap(value_ + step);
    }
  } else {
    dragging_ = false;
    focused_ = false;
  }

  // Look.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float th = 2 * std::max(ThemeSize("inputBorder"), 1.0f);
  const float cy = bb.Min.y + h / 2;
  // An empty range has no proportion to show, so the thumb stays at the left.
  const float t = span != 0 ? static_cast<float>((value_ - Min) / span) : 0.0f;
  const float cx = x0 + std::clamp(t, 0.0f, 1.0f) * (x1 - x0);
  const Rgba fg = ThemeColor("foreground");
  DrawRect(dl, ImVec2(bb.Min.x, cy - th / 2), ImVec2(bb.Max.x, cy + th / 2), ThemeColor("inputBackground"),
           kTrackRadius);
  DrawRect(dl, ImVec2(bb.Min.x, cy - th / 2), ImVec2(cx, cy + th / 2), fg, kTrackRadius);
  if (hovered_ || dragging_) dl->AddCircleFilled(ImVec2(cx, cy), kThumb / 2 + 4, ThemeColor("hover").U32());
  if (focused_) dl->AddCircle(ImVec2(cx, cy), kThumb / 2 + 3, ThemeColor("focus").U32(), 0, 2);
  dl->AddCircleFilled(ImVec2(cx, cy), kThumb / 2, (Disabled ? ThemeColor("disabled") : fg).U32());
  if (hovered_) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  // The value and both callbacks are copied before either runs, so a callback may change or
  // destroy the slider without upsetting the second call.
  const double now = value_;
  std::function<void(double)> changed = now != before ? OnChanged : nullptr;
  std::function<void(double)> end = ended ? OnChangeEnded : nullptr;
  if (changed) changed(now);
  if (end) end(now);
}

}  // namespace hollvane::ui
