/*
 * Compares the pointer's place with the last frame's and calls the band's callback and the arrows'
 * enter and exit only on a change.
 */
#include "services/desktop/widgets/photo_panel/filmstrip_hover.h"

namespace hollvane::widgets::photo_panel {

void FilmstripHover::Frame(bool inside, ImVec2 pos, const ButtonAt& button_at) {
  // The callback runs before the arrow lookup in Moved, so button_at already sees what the view
  // changed in it.
  if (inside && !inside_) {
    inside_ = true;
    if (set_strip_hovered_) set_strip_hovered_(true);
  }
  if (inside) return Moved(pos, button_at);
  if (!inside_) return;
  Reset();
  if (set_strip_hovered_) set_strip_hovered_(false);
}

void FilmstripHover::Moved(ImVec2 pos, const ButtonAt& button_at) {
  std::optional<std::pair<ui::Clickable*, ui::TargetRect>> under = button_at ? button_at(pos) : std::nullopt;
  ui::Clickable* b = under ? under->first : nullptr;
  if (b == over_) {
    if (over_ != nullptr) over_->Hint.Track(over_rect_);
    return;
  }
  if (over_ != nullptr) over_->PointerExited();
  over_ = b;
  if (b != nullptr) {
    over_rect_ = under->second;
    b->PointerEntered(over_rect_);
  }
}

void FilmstripHover::Reset() {
  if (over_ != nullptr) over_->PointerExited();
  over_ = nullptr;
  inside_ = false;
}

}  // namespace hollvane::widgets::photo_panel
