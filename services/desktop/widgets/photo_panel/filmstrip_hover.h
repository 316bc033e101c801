// FilmstripHover: the pointer catcher laid over the whole filmstrip band.
// The band's hover belongs to it rather than to the tiles and arrows under
// it: it tells the view when the pointer enters and leaves the band (which
// shows and hides the arrows) and hands pointer-in and pointer-out to the
// arrow under the pointer, so an arrow always gets its pointer-out before
// the arrows are hidden. Taps are not its business; they go to what lies
// under the pointer.
//
// Fed once a frame with where the pointer is. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <imgui.h>

#include "services/desktop/shared/ui/clickable.h"

namespace hollvane::widgets::photo_panel {

class FilmstripHover {
 public:
  // The shown arrow at a point and where it is drawn (absolute), if any.
  using ButtonAt = std::function<std::optional<std::pair<ui::Clickable*, ui::TargetRect>>(ImVec2)>;

  explicit FilmstripHover(std::function<void(bool)> set_strip_hovered)
      : set_strip_hovered_(std::move(set_strip_hovered)) {}

  // This frame's pointer: whether it is over the band, and where.
  void Frame(bool inside, ImVec2 pos, const ButtonAt& button_at);
  // Forgets the pointer without telling the view (it has stopped): the
  // arrow under it gets its pointer-out.
  void Reset();

  bool Inside() const { return inside_; }
  ui::Clickable* Over() const { return over_; }

 private:
  void Moved(ImVec2 pos, const ButtonAt& button_at);

  std::function<void(bool)> set_strip_hovered_;
  bool inside_ = false;
  ui::Clickable* over_ = nullptr;
  ui::TargetRect over_rect_;
};

}  // namespace hollvane::widgets::photo_panel
