// WindowLayers: what one window's canvas is made of, and the order one frame
// draws it in. The window host and the kit's test harness both draw through
// it, so a widget test sees the layers the running program has:
//
//   1. Escape routing (the overlay stack takes it first);
//   2. the content, in a window-filling window, input blocked while an
//      overlay owns it;
//   3. the window's own tooltip layer, over the content;
//   4. the overlays (modals, menus, toasts), bottom to top.
//
// The window's tooltip layer is registered for its canvas from construction
// on, so tooltips show on a window without overlays; a dialog that wants
// tooltips registers one more layer of its own (see tooltip.h).
//
// UI thread only; DrawFrame runs between ImGui::NewFrame and ImGui::Render.
#pragma once

#include <functional>

#include <imgui.h>

#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/tooltip.h"

namespace hollvane::ui {

class WindowLayers {
 public:
  WindowLayers() = default;
  WindowLayers(const WindowLayers&) = delete;
  WindowLayers& operator=(const WindowLayers&) = delete;

  OverlayStack& Overlays() { return overlays_; }
  Tips& MainTips() { return tips_; }

  // One frame over the display area [origin, origin + size]. `on_escape`
  // runs, before the content is drawn, when this frame's Escape press was
  // left for the content. Returns what the press reached.
  EscapeTarget DrawFrame(ImVec2 origin, ImVec2 size, const std::function<void()>& content,
                         const std::function<void()>& on_escape = {});

 private:
  // Declared first: the layer refers to the stack and goes before it.
  OverlayStack overlays_;
  Tips tips_{&overlays_};
};

}  // namespace hollvane::ui
