/*
 * Draws a face row as a hand-built Dear ImGui item and turns pointer and keyboard input into taps,
 * focus moves and hover or focus reports. The content is drawn first, then the item is registered
 * over the same rectangle. Hover, focus and press are remembered between frames, so the callbacks
 * fire only on a change.
 */
#include "services/desktop/widgets/photo_panel/inspector_face_row.h"

#include <utility>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"

namespace hollvane::widgets::photo_panel {
namespace {

bool RowKeyPressed(ImGuiKey key, bool repeat) {
  // A key the backend has not mapped has a negative index, which must not reach IsKeyPressed.
  const int index = ImGui::GetKeyIndex(key);
  return index >= 0 && ImGui::IsKeyPressed(index, repeat);
}

}  // namespace

std::string FitInspectorText(const std::string& full, float size, bool bold, float width) {
  if (width <= ui::MeasureText("\xE2\x80\xA6", size, bold).x) return "";
  return ui::Fit(full, size, bold, width);
}

InspectorFaceRow::InspectorFaceRow(int64_t face_id, std::string hint, std::function<void()> on_tap,
                                   std::function<void(bool)> on_hover, std::function<void(bool)> on_focus)
    : face_id_(face_id), on_tap_(std::move(on_tap)), on_hover_(std::move(on_hover)), on_focus_(std::move(on_focus)) {
  Hint.Text = std::move(hint);
}

ImGuiID InspectorFaceRow::Id() const {
  // The id hashes the face id on top of the current window and id stack, so Focus must be called
  // with the same stack as Draw, or the focus goes to an id that no row has.
  ImGui::PushID("inspector-face-row");
  const ImGuiID id = ImGui::GetID(reinterpret_cast<const void*>(static_cast<intptr_t>(face_id_)));
  ImGui::PopID();
  return id;
}

void InspectorFaceRow::Focus() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::FocusWindow(window);
  ImGui::SetFocusID(Id(), window);
}

void InspectorFaceRow::Tap() {
  Hint.Leave();
  // The copy keeps the function alive if the action destroys this row while it runs.
  std::function<void()> tap = on_tap_;  // may rebuild the rows
  if (tap) tap();
}

InspectorFaceRow::FocusMove InspectorFaceRow::Draw(ImVec2 size, bool over_action, const ui::Body& content) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGuiContext& g = *GImGui;
  const ImGuiID id = Id();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  rect_ = ui::TargetRect{bb.Min, bb.Max};

  // Background and outline first, the content over them.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (highlighted_) ui::DrawRect(dl, bb.Min, bb.Max, ui::ColorRaised, 4, ui::ColorAccent);
  if (content) content();

  // The content may have moved the cursor; the row takes up its own size from its own corner,
  // whatever was drawn inside.
  ImGui::SetCursorScreenPos(pos);
  ImGui::ItemSize(bb.GetSize());
  const bool added = ImGui::ItemAdd(bb, id);
  // The row's own buttons are drawn inside it and must still get the pointer.
  const bool over_row = added && ImGui::ItemHoverable(bb, id);
  ImGui::SetItemAllowOverlap();
  const bool hovered = over_row && !over_action;
  bool tap = false;
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    ImGui::SetActiveID(id, window);
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(id, window);
    pressed_ = true;
  }
  // A rebuilt row of the same face has the same id, so a press handed over with KeepPress passes
  // this check and goes on.
  if (pressed_ && g.ActiveId != id) pressed_ = false;  // someone took the pointer
  if (pressed_) ImGui::KeepAliveID(id);
  if (pressed_ && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    pressed_ = false;
    ImGui::ClearActiveID();
    // Releasing outside the row, or on one of its own buttons, ends the press without a tap.
    tap = hovered;
  }

  if (hovered != hovered_) {
    hovered_ = hovered;
    if (hovered) {
      Hint.Enter(rect_);
    } else {
      Hint.Leave();
    }
    if (on_hover_) on_hover_(hovered);
  } else if (hovered) {
    Hint.Track(rect_);
  }

  const bool focused = g.NavId == id && g.NavWindow == window;
  if (focused != focused_) {
    focused_ = focused;
    if (on_focus_) on_focus_(focused);
  }
  FocusMove move = FocusMove::kNone;
  // Keys are left alone while any item is active or a text field wants them.
  if (focused_ && g.ActiveId == 0 && !ImGui::GetIO().WantTextInput) {
    if (RowKeyPressed(ImGuiKey_Enter, false) || RowKeyPressed(ImGuiKey_KeyPadEnter, false) ||
        RowKeyPressed(ImGuiKey_Space, false)) {
      tap = true;
    } else if (RowKeyPressed(ImGuiKey_Tab, true)) {
      move = ImGui::GetIO().KeyShift ? FocusMove::kPrevious : FocusMove::kNext;
    } else if (RowKeyPressed(ImGuiKey_DownArrow, true)) {
      move = FocusMove::kNext;
    } else if (RowKeyPressed(ImGuiKey_UpArrow, true)) {
      move = FocusMove::kPrevious;
    }
  }
  // This comes last because the action may destroy the row; after it only the local move is read.
  if (tap) Tap();
  return move;
}

}  // namespace hollvane::widgets::photo_panel
