// DragSource: a clickable that can be dragged with the primary button
// without losing its tap. A press arms the gesture; once the pointer is 6 px
// or more from the press the owner is asked whether to start a drag (it may
// refuse), then follows the pointer and gets a drop at the end; a press and
// release that never moved 6 px is a tap. The drag source only reports
// positions: what is dragged, the drag image and the drop targets are the
// owner's.
//
// Every gesture gives at most one tap, whichever of the end of a drag and
// the toolkit's tap arrives first: a toolkit may report both for a gesture
// that moved a little, and each would otherwise tap once.
//
// Positions are absolute canvas coordinates unless said otherwise. UI thread
// only; callbacks run synchronously inside the event (or Draw) that causes
// them, last, so they may destroy the drag source.
#pragma once

#include <functional>
#include <memory>

#include <imgui.h>

#include "services/desktop/shared/ui/clickable.h"

namespace hollvane::ui {

inline constexpr float kDragThreshold = 6;

class DragSource : private Clickable {
 public:
  // A fresh clickable carrying `look`'s content, tap and secondary tap,
  // colours, radius and tooltip text, driven by this drag source.
  explicit DragSource(const Clickable& look);
  ~DragSource() override { *alive_ = false; }

  // Asked on press with the press position relative to the widget; false
  // keeps the gesture disarmed.
  std::function<bool(ImVec2 relative)> CanStart;
  // Run when an armed press begins.
  std::function<void()> OnPress;
  // Asked once, when the pointer first moves 6 px or more from the press;
  // true starts the drag, false (or no test) refuses it.
  std::function<bool(ImVec2)> OnStart;
  // Every movement of a started drag, the one that started it included.
  std::function<void(ImVec2)> OnDrag;
  // A started drag ended.
  std::function<void()> OnDrop;

  // The look and the tap: hover, tooltip, secondary tap and drawing.
  Clickable& Look() { return *this; }

  // Draws like the clickable and turns this frame's primary button into the
  // events below.
  void Draw(ImVec2 size = ImVec2(0, 0));

  // The toolkit's events.
  void MouseDown(ImGuiMouseButton button, ImVec2 absolute, ImVec2 relative);
  void MouseUp() {}  // releases are handled through Tapped and DragEnd
  void Dragged(ImVec2 absolute);
  void DragEnd();
  void Tapped();

  // Abandons the current gesture: no further drag, drop or tap from it.
  void CancelGesture();

  bool Armed() const { return armed_; }
  bool Started() const { return started_; }

 private:
  // Runs the clickable's tap once per gesture.
  void TapOnce();

  ImVec2 origin_{0, 0};
  bool armed_ = false;
  bool moved_ = false;
  bool started_ = false;
  bool tapped_ = false;  // this gesture's tap has run

  // Toolkit side, for Draw.
  bool pressing_ = false;
  bool drag_reported_ = false;
  ImVec2 last_pos_{0, 0};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once destroyed
};

// Whether the absolute point lies in the visible rectangle: left and top
// edges in, right and bottom edges out.
bool ContainsPoint(bool visible, TargetRect rect, float x, float y);

}  // namespace hollvane::ui
