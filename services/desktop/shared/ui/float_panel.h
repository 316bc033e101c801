// FloatPanel: a small card floating over another area (the photo view),
// that can be dragged anywhere inside the area and collapsed to its title.
//
// The owner tells it the area's size with SetBounds whenever that changes
// and draws it with Draw at the area's origin. The first placement centres
// it 16 px above the area's bottom; afterwards its place survives resizes
// and collapsing, always clamped inside the area. Dragging the card (not its
// content's own controls) moves it; the tooltip "Drag to move the panel"
// shows over it, and dragging hides it.
//
// UI thread only. Not copyable or movable.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/tooltip.h"

namespace hollvane::ui {

struct FloatPanelOptions {
  // Shown when collapsed; it also sets the collapsed width.
  std::string Title;
  // The size the content wants for an available width; without it the
  // content's own size (as last drawn) is used.
  std::function<ImVec2(const Body& content, float available)> ContentSize;
};

class FloatPanel {
 public:
  FloatPanel(Body content, FloatPanelOptions options);
  FloatPanel(const FloatPanel&) = delete;
  FloatPanel& operator=(const FloatPanel&) = delete;

  const Body& Content() const { return content_; }
  bool Collapsed() const { return collapsed_; }
  void SetContent(Body content);
  void SetCollapsed(bool collapsed);
  // The size of the area the panel floats in.
  void SetBounds(float width, float height);

  // The panel's size for an area `width` wide (before the area clamps it).
  ImVec2 Measure(float width) const;
  // A drag by `delta`: moves the panel, clamped inside the area.
  void Drag(ImVec2 delta);

  // Draws it in the area whose top left corner is `origin` (absolute).
  void Draw(ImVec2 origin);

  ImVec2 Position() const { return pos_; }
  ImVec2 Size() const { return size_; }
  bool Placed() const { return initialized_; }
  // How often the panel moved (each move repaints it).
  int Moves() const { return moves_; }
  ui::Hint& Hint() { return hint_; }
  Clickable& Toggle() { return *toggle_; }
  // The title as last fitted for the collapsed panel.
  const std::string& ShownTitle() const { return shown_title_; }

 private:
  ImVec2 Wanted(float available) const;
  void MoveTo(ImVec2 pos);
  ImVec2 Clamp(ImVec2 pos) const;

  Body content_;
  FloatPanelOptions options_;
  ImVec2 bounds_{0, 0};
  bool initialized_ = false;
  bool collapsed_ = false;
  ImVec2 pos_{0, 0}, size_{0, 0};
  ImVec2 content_size_{0, 0};  // the content's size as last drawn
  bool content_measured_ = false;
  std::unique_ptr<Clickable> toggle_;
  ui::Hint hint_;
  std::string shown_title_;
  bool hovered_ = false;
  bool dragging_ = false;
  int moves_ = 0;
};

}  // namespace hollvane::ui
