// Clickable: the kit's basic tappable area, a rounded background that
// lights up under the pointer with content drawn over it and an optional
// tooltip; IconButton and MenuButton are circular icon buttons built on it.
//
// A clickable is a retained object drawn every frame with Draw, which also
// turns this frame's pointer input into its events: pointer entry and exit,
// a primary tap (press and release over it) and a secondary tap. Actions run
// last in Draw, after which Draw touches nothing of the widget, so an
// action may destroy the widget that ran it.
//
// UI thread only. Not copyable or movable (its hint is referred to by
// address); keep clickables in unique_ptrs where they need to move.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/resources.h"
#include "services/desktop/shared/ui/tooltip.h"

namespace hollvane::ui {

class Clickable {
 public:
  // A transparent area that hovers in ColorRaised with corner radius 4 and
  // no tooltip; callers change colours, radius and hint afterwards.
  Clickable(Body content, std::function<void()> on_tap);
  Clickable(const Clickable&) = delete;
  Clickable& operator=(const Clickable&) = delete;
  virtual ~Clickable() = default;

  Body Content;
  std::function<void()> OnTap;
  // Gets the tap's absolute position.
  std::function<void(ImVec2)> OnSecondaryTap;
  Rgba Normal = ColorTransparent;
  Rgba Hover = ColorRaised;
  float Radius = 4;
  ui::Hint Hint;

  // Draws at the cursor as one layout item: `size` on each axis where it is
  // positive, else the content's own size; the content starts at the top
  // left corner.
  void Draw(ImVec2 size = ImVec2(0, 0));

  // The events Draw delivers; owners that route input themselves call them.
  void PointerEntered(TargetRect rect);
  void PointerExited();
  // Hides the tooltip, then runs OnTap.
  void Tap();
  // Hides the tooltip, then runs OnSecondaryTap with the position.
  void SecondaryTap(ImVec2 absolute);

  bool Hovered() const { return hovered_; }
  // Where the clickable was drawn last, in absolute canvas coordinates.
  TargetRect Rect() const { return rect_; }

 protected:
  // Draws the background and content and tracks hover and the secondary
  // button; the primary button too when `primary`. The returned action (a
  // tap) is for the caller to run once it is done with the widget.
  struct DrawResult {
    ImGuiID id = 0;
    bool hovered = false;
    std::function<void()> action;
  };
  DrawResult DrawFrame(ImVec2 size, bool primary);

 private:
  bool hovered_ = false;
  bool pressed_ = false;            // a primary press began over it
  bool secondary_pressed_ = false;  // a secondary press began over it
  TargetRect rect_;
};

// A circular icon button: the icon (null draws none) tinted with the theme
// colour of that name in a size x size box, radius 999, with the hint. With
// a larger `box` the button is that large with the icon centred in it.
std::unique_ptr<Clickable> IconButton(const Resource* icon, std::string color_name, std::string hint,
                                      std::function<void()> on_tap, float size, float box = 0);

// An icon button (tinted "placeholder") whose tap builds the menu items anew
// and opens them as a pop-up menu just below the button.
std::unique_ptr<Clickable> MenuButton(const Resource* icon, std::string hint,
                                      std::function<std::vector<MenuItem>()> items, float size);

}  // namespace hollvane::ui
