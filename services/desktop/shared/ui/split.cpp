/*
 * Lays out two panes with a draggable divider and draws them as ImGui child windows. The state
 * kept between frames is the leading pane's share of the width; LayoutFor turns it into pixels,
 * and a drag in Draw turns pixels back into a share through SetOffset. Since the layout is
 * computed before input is handled, a drag shows from the next Draw on.
 */
#include "services/desktop/shared/ui/split.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/theme.h"

namespace hollvane::ui {
namespace {

float Min0(float v) { return std::isfinite(v) && v > 0 ? v : 0; }

}  // namespace

Split::Split(Body leading, Body trailing, SplitOptions options)
    : leading_(std::move(leading)), trailing_(std::move(trailing)), options_(options) {}

void Split::SetContent(Body leading, Body trailing) {
  leading_ = std::move(leading);
  trailing_ = std::move(trailing);
}

void Split::SetOffset(double offset) {
  // Set before the check, so even a NaN offset, which leaves the share as it was, rules out the
  // opening width.
  initialized_ = true;
  if (!std::isfinite(offset)) return;
  offset_ = std::clamp(offset, 0.0, 1.0);
}

float Split::DividerWidth() {
  const float d = ThemeSize("split");
  return std::isfinite(d) && d > 0 ? d : 5;
}

Split::Layout Split::LayoutFor(ImVec2 size) {
  Layout l;
  const float W = Min0(size.x), PH = Min0(size.y);
  l.divider = DividerWidth();
  const float U = W - l.divider;
  if (!initialized_ && W > 0 && U > 0) {
    const float tw = Min0(options_.TrailingWidth);
    if (tw > 0) {
      // With a width of 805, a divider of 5 and a trailing width of 200, the share is 600 / 800 =
      // 0.75. A trailing width beyond the room gives 0.
      const double o = std::max(U - tw, 0.0f) / U;
      if (o != offset_) offset_ = o;
    }
    // Reached also without a trailing width, so the even split counts as settled once there is
    // room.
    initialized_ = true;
  }
  const float usable = std::max(U, 0.0f);
  // Both panes keep their minimum widths while there is room for them.
  const float lo = std::min(Min0(options_.LeadingMinWidth), usable);
  // The leading minimum wins when both do not fit: with 100 usable and minimums of 80 and 50, the
  // panes get 80 and 20. Keeping hi at or above lo is also what std::clamp requires.
  const float hi = std::max(usable - Min0(options_.TrailingMinWidth), lo);
  l.leading_width = std::clamp(static_cast<float>(offset_) * usable, lo, hi);
  l.trailing_x = l.leading_width + l.divider;
  l.trailing_width = std::max(W - l.trailing_x, 0.0f);
  const float g = std::max(4 * ThemeSize("padding"), 24.0f);
  l.grip_pos = ImVec2(l.leading_width, (PH - g) / 2);
  l.grip_size = ImVec2(l.divider, g);
  // A divider narrower than the icon makes this negative: at 5 wide it is -6.5, so the icon hangs
  // over both sides evenly.
  l.icon_pos = ImVec2((l.divider - 18) / 2, (g - 18) / 2);
  return l;
}

void Split::Draw(ImVec2 size) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 sz(Min0(size.x) > 0 ? size.x : std::max(avail.x, 0.0f), Min0(size.y) > 0 ? size.y : std::max(avail.y, 0.0f));
  const Layout l = LayoutFor(sz);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::PushID(this);
  ImGui::BeginGroup();
  // ImGui reads a child size of 0 as "use the remaining space", so an empty pane must be skipped.
  if (l.leading_width > 0 && sz.y > 0) {
    ImGui::BeginChild("##leading", ImVec2(l.leading_width, sz.y), false);
    if (leading_) leading_();
    ImGui::EndChild();
  }
  if (l.trailing_width > 0 && sz.y > 0) {
    ImGui::SetCursorScreenPos(ImVec2(pos.x + l.trailing_x, pos.y));
    ImGui::BeginChild("##trailing", ImVec2(l.trailing_width, sz.y), false);
    if (trailing_) trailing_();
    ImGui::EndChild();
  }
  // The divider: dragging it shares the width out anew.
  const ImGuiID id = ImGui::GetID("##divider");
  const ImRect bb(ImVec2(pos.x + l.leading_width, pos.y), ImVec2(pos.x + l.leading_width + l.divider, pos.y + sz.y));
  ImGui::SetCursorScreenPos(bb.Min);
  ImGui::ItemSize(ImVec2(0, 0));
  const bool hovered = ImGui::ItemAdd(bb, id) && ImGui::ItemHoverable(bb, id);
  ImGuiContext& g = *GImGui;
  if (hovered || dragging_) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    ImGui::SetActiveID(id, ImGui::GetCurrentWindow());
    dragging_ = true;
  }
  if (dragging_ && g.ActiveId != id) dragging_ = false;
  if (dragging_) {
    // The divider is not a stock widget, so it renews its own active ID while dragged.
    ImGui::KeepAliveID(id);
    const float usable = sz.x - l.divider;
    if (usable > 0 && g.IO.MouseDelta.x != 0) {
      // The drag starts from the width as shown, after the minimums, so pushing against a limit
      // builds up no hidden distance. Moving by 40 from 400 of 800 gives 0.55.
      SetOffset((l.leading_width + g.IO.MouseDelta.x) / usable);
    }
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      dragging_ = false;
      ImGui::ClearActiveID();
    }
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 g0(pos.x + l.grip_pos.x, pos.y + l.grip_pos.y);
  DrawRect(dl, g0, ImVec2(g0.x + l.grip_size.x, g0.y + l.grip_size.y), ColorHeader, 2);
  const ImVec2 i0(g0.x + l.icon_pos.x, g0.y + l.icon_pos.y);
  DrawIcon(dl, MaterialIcon("more_vert"), ThemeColor("placeholder"), i0, ImVec2(i0.x + 18, i0.y + 18));
  ImGui::SetCursorScreenPos(pos);
  // Claims the whole area from the starting corner, so the group measures the full size whatever
  // the panes drew.
  ImGui::Dummy(sz);
  ImGui::EndGroup();
  ImGui::PopID();
}

}  // namespace hollvane::ui
