// Tooltips: a small dark label that shows 600 ms after the pointer came to
// rest on a widget carrying a hint text, drawn in a tooltip layer that the
// owner of a window or dialog registers for its canvas and lays over its
// content.
//
// A canvas (the window's overlay stack) keeps its layers in registration
// order. A tooltip shows only in the last one, and only while the number of
// layers is exactly the number of open overlays + 1: a window without
// overlays uses its first layer, a dialog that registered a layer of its own
// gets its tooltips there, and while any other overlay is open (a dialog
// without a layer, a pop-up menu) no tooltip shows on that canvas.
//
// UI thread only, except the delay timer, which only hands its step to the
// UI thread. Hints and layers are neither copied nor moved: layers refer to
// the hint they show by address.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <imgui.h>

#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::ui {

// Starts a one-shot timer whose step runs on the UI thread; the returned
// handle cancels it when dropped. Replaceable (tests drive a fake loop);
// the default arms a timer on the main window's loop.
using AfterDelayFunc = std::function<Timer(UiClock::duration delay, UiTask step)>;
extern AfterDelayFunc AfterDelay;

inline constexpr auto kTooltipDelay = std::chrono::milliseconds(600);

// A rectangle in absolute canvas coordinates (the window's, in canvas units).
struct TargetRect {
  ImVec2 min, max;
  float Width() const { return max.x - min.x; }
  float Height() const { return max.y - min.y; }
};

class Tips;

// The tooltip of one widget. Widgets that carry one call Enter on pointer
// entry and Leave on exit and before acting on a tap.
class Hint {
 public:
  Hint() = default;
  ~Hint();
  Hint(const Hint&) = delete;
  Hint& operator=(const Hint&) = delete;

  // The tooltip text; empty means no tooltip.
  std::string Text;

  // Arms the tooltip for a target on `canvas` (CurrentCanvas() when null):
  // after 600 ms of no further Enter or Leave it shows in the canvas's layer.
  void Enter(TargetRect target, OverlayStack* canvas = nullptr);
  // Drops a pending tooltip and removes this hint's tooltip if shown.
  void Leave();
  // Keeps a pending tooltip's target where the widget is now drawn. A widget
  // calls it every frame it is drawn under the pointer; once it has, its
  // tooltip goes in the first frame that does not draw it (a screen closed
  // under a resting pointer takes its tooltips with it).
  void Track(TargetRect target);

  bool Pending() const { return timer_.Pending(); }
  // Whether this hint's tooltip is on screen.
  bool Showing() const;

 private:
  friend class Tips;
  void Fire(std::uint64_t token);

  std::uint64_t shown_ = 0;  // raised by every Enter and Leave
  Tips* layer_ = nullptr;    // the layer showing (or last asked to show) it
  OverlayStack* canvas_ = nullptr;
  TargetRect target_;
  int tracked_frame_ = -1;  // the last frame that called Track; -1: never
  Timer timer_;
};

// One tooltip layer of a canvas. Registered on construction, unregistered
// by Close or the destructor (a dialog closes its layer when it closes).
class Tips {
 public:
  explicit Tips(OverlayStack* canvas);
  ~Tips();  // Close()
  Tips(const Tips&) = delete;
  Tips& operator=(const Tips&) = delete;

  void Close();

  // Lays the layer over the absolute area [min, max] and draws its tooltip
  // above everything drawn so far. The owner calls it after the content it
  // covers, every frame; the area placed tooltips are kept inside is the one
  // of the last call.
  void Draw(ImVec2 min, ImVec2 max);

  OverlayStack* Canvas() const { return canvas_; }
  const Hint* Owner() const { return owner_; }
  bool Showing() const { return owner_ != nullptr; }
  // The tooltip on screen: its (fitted) text, and its place and size
  // relative to the layer.
  const std::string& ShownText() const { return text_; }
  ImVec2 ShownPos() const { return pos_; }
  ImVec2 ShownSize() const { return size_; }

 private:
  friend class Hint;
  void Show(Hint* hint, TargetRect target);
  void Clear();

  OverlayStack* canvas_;
  bool registered_ = false;
  ImVec2 area_min_{0, 0}, area_size_{0, 0};
  Hint* owner_ = nullptr;
  std::string text_;
  ImVec2 pos_{0, 0}, size_{0, 0};
};

// The layer in which a tooltip on `canvas` may appear now, or null.
Tips* TipsFor(const OverlayStack* canvas);

// The size of a tooltip for that (already fitted) text: the text at size 12
// padded 4 above and below, 8 at the sides.
ImVec2 TooltipSize(const std::string& text);

}  // namespace hollvane::ui
