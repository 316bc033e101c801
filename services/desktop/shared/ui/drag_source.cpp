#include "services/desktop/shared/ui/drag_source.h"

#include <cmath>
#include <vector>

#include <imgui_internal.h>

namespace hollvane::ui {

DragSource::DragSource(const Clickable& look) : Clickable(look.Content, look.OnTap) {
  OnSecondaryTap = look.OnSecondaryTap;
  Normal = look.Normal;
  Hover = look.Hover;
  Radius = look.Radius;
  Hint.Text = look.Hint.Text;
}

void DragSource::MouseDown(ImGuiMouseButton button, ImVec2 absolute, ImVec2 relative) {
  armed_ = button == ImGuiMouseButton_Left && (!CanStart || CanStart(relative));
  origin_ = absolute;
  moved_ = false;
  started_ = false;
  tapped_ = false;
  if (armed_ && OnPress) {
    std::function<void()> press = OnPress;
    press();
  }
}

void DragSource::Dragged(ImVec2 absolute) {
  if (!armed_) return;
  if (!moved_) {
    const float dx = absolute.x - origin_.x, dy = absolute.y - origin_.y;
    if (std::sqrt(dx * dx + dy * dy) < kDragThreshold) return;
    moved_ = true;
    started_ = OnStart ? OnStart(absolute) : false;
  }
  if (started_ && OnDrag) {
    std::function<void(ImVec2)> drag = OnDrag;
    drag(absolute);
  }
}

void DragSource::DragEnd() {
  const bool was_armed = armed_, was_moved = moved_, was_started = started_;
  armed_ = false;
  started_ = false;
  if (was_started && OnDrop) {
    std::function<void()> drop = OnDrop;
    drop();
    return;  // a started drag moved: it is no tap
  }
  if (was_armed && !was_moved) TapOnce();
}

void DragSource::Tapped() {
  if (!moved_) TapOnce();
}

void DragSource::TapOnce() {
  // The end of a drag and the toolkit's tap may both report the same
  // unmoved gesture; only the first of them taps.
  if (tapped_) return;
  tapped_ = true;
  Tap();
}

void DragSource::CancelGesture() {
  armed_ = false;
  moved_ = true;
  started_ = false;
}

void DragSource::Draw(ImVec2 size) {
  DrawResult r = DrawFrame(size, /*primary=*/false);
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 mouse = io.MousePos;
  const TargetRect rect = Rect();

  // This frame's events, in the order the toolkit would deliver them.
  enum class Event { Down, Drag, End, Tap };
  std::vector<Event> events;
  if (r.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    ImGui::SetActiveID(r.id, ImGui::GetCurrentWindow());
    ImGui::FocusWindow(ImGui::GetCurrentWindow());
    pressing_ = true;
    drag_reported_ = false;
    last_pos_ = mouse;
    events.push_back(Event::Down);
  }
  // Another widget took the pointer: the gesture is simply over. The owner
  // cancels its drag itself (for instance when the window loses focus).
  if (pressing_ && g.ActiveId != r.id) pressing_ = false;
  if (pressing_) {
    ImGui::KeepAliveID(r.id);
    if (mouse.x != last_pos_.x || mouse.y != last_pos_.y) {
      last_pos_ = mouse;
      drag_reported_ = true;
      events.push_back(Event::Drag);
    }
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
      pressing_ = false;
      ImGui::ClearActiveID();
      if (drag_reported_) events.push_back(Event::End);
      if (r.hovered) events.push_back(Event::Tap);
    }
  }

  // Callbacks may destroy this drag source: everything they need is copied
  // first, and `r.action` (a secondary tap) runs last.
  std::function<void()> secondary = std::move(r.action);
  const ImVec2 relative(mouse.x - rect.min.x, mouse.y - rect.min.y);
  const std::shared_ptr<bool> alive = alive_;
  for (Event e : events) {
    if (!*alive) return;
    switch (e) {
      case Event::Down: MouseDown(ImGuiMouseButton_Left, mouse, relative); break;
      case Event::Drag: Dragged(mouse); break;
      case Event::End: DragEnd(); break;
      case Event::Tap: Tapped(); break;
    }
  }
  if (secondary && *alive) secondary();
}

bool ContainsPoint(bool visible, TargetRect rect, float x, float y) {
  return visible && x >= rect.min.x && x < rect.max.x && y >= rect.min.y && y < rect.max.y;
}

}  // namespace hollvane::ui
