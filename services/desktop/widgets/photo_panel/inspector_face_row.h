// InspectorFaceRow: one face row of the photo inspector, a button that is
// tappable, hoverable and focusable, with a tooltip that is also its
// accessibility label. It does not decide its own highlight: the face's
// link does (pointer on the row, keyboard focus, the box on the photo), so
// the row only reports pointer and focus changes and shows what it is told.
//
// Drawn every frame with Draw. A primary click taps it and gives it the
// keyboard focus; while it has the focus, Return, keypad Enter and Space
// tap it, and Tab or Down, Shift+Tab or Up ask for the focus to move to
// the next or previous row (the owner, which knows the rows, moves it).
// Focus is Dear ImGui's navigation focus, so a dialog opening over the
// viewer takes it away. The row is keyed by its face, so a rebuilt row of
// the same face keeps the focus.
//
// UI thread only. Not copyable or movable (its hint is referred to by
// address).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/tooltip.h"

namespace hollvane::widgets::photo_panel {

// The inspector's texts fitted to `width`: the whole text when it fits,
// else its longest leading part with "…" (at least one character); empty
// when the width does not exceed that of "…" in this size and weight.
std::string FitInspectorText(const std::string& full, float size, bool bold, float width);

class InspectorFaceRow {
 public:
  InspectorFaceRow(int64_t face_id, std::string hint, std::function<void()> on_tap,
                   std::function<void(bool)> on_hover, std::function<void(bool)> on_focus);
  InspectorFaceRow(const InspectorFaceRow&) = delete;
  InspectorFaceRow& operator=(const InspectorFaceRow&) = delete;
  ~InspectorFaceRow() = default;

  // The tooltip; its text is also the accessibility label.
  ui::Hint Hint;
  std::string AccessibilityLabel() const { return Hint.Text; }
  static constexpr std::string_view AccessibilityRole() { return "button"; }

  enum class FocusMove { kNone, kPrevious, kNext };
  // Draws the row at the cursor, `size` large, with `content` over its
  // background. `over_action` tells that the pointer is on one of the
  // row's own buttons, which take the pointer and the tap from the row.
  // Returns where the keyboard asked the focus to go this frame.
  FocusMove Draw(ImVec2 size, bool over_action, const ui::Body& content);

  // Takes the keyboard focus in the window being drawn.
  void Focus();
  // Hides the tooltip, then runs the tap action.
  void Tap();

  void SetHighlighted(bool on) { highlighted_ = on; }
  bool Highlighted() const { return highlighted_; }
  bool Hovered() const { return hovered_; }
  bool Focused() const { return focused_; }
  int64_t FaceID() const { return face_id_; }
  ui::TargetRect Rect() const { return rect_; }
  // Whether the primary button went down on the row and is not up yet; a
  // row made anew for the same face takes the press over (KeepPress), so
  // that the release still taps it.
  bool Pressed() const { return pressed_; }
  void KeepPress() { pressed_ = true; }

 private:
  ImGuiID Id() const;

  int64_t face_id_;
  std::function<void()> on_tap_;
  std::function<void(bool)> on_hover_;
  std::function<void(bool)> on_focus_;
  bool highlighted_ = false;
  bool hovered_ = false;
  bool focused_ = false;
  bool pressed_ = false;
  ui::TargetRect rect_;
};

}  // namespace hollvane::widgets::photo_panel
