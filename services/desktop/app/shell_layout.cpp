// The shell's layout: the header (the toolbar row and a 1-pixel rule) across
// the top, the network notice under it while it has something to say, the
// pages below, and the toast host floating over the pages.
#include <imgui.h>

#include <algorithm>

#include "services/desktop/app/shell.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"

namespace hollvane::app {

void Shell::Draw(ImVec2 origin, ImVec2 size) {
  if (stopped_) return;
  NoteFocus();
  const ImVec2 max(origin.x + size.x, origin.y + size.y);
  // No fill: the frame is cleared to the background already, and a software
  // renderer pays for every pixel of a window-sized rectangle.
  ImDrawList* dl = ImGui::GetWindowDrawList();

  ImGui::SetCursorScreenPos(origin);
  ImGui::BeginGroup();
  toolbar_->Draw();
  ImGui::EndGroup();
  toolbar_drawn_height_ = ImGui::GetItemRectSize().y;
  // The pages start at a fixed height, so their places do not move with
  // what the toolbar shows.
  const float rule_y = origin.y + kToolbarHeight;
  ui::DrawRect(dl, ImVec2(origin.x, rule_y), ImVec2(max.x, rule_y + 1), ui::ColorSeparator, 0);

  float pages_top = rule_y + 1;
  if (notice_ && notice_->Visible()) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x, pages_top));
    notice_->Draw(size.x);
    pages_top = std::max(pages_top, ImGui::GetItemRectMax().y);
  }
  DrawPages(ImVec2(origin.x, pages_top), max);
  PollArrows();
}

void Shell::DrawPages(ImVec2 min, ImVec2 max) {
  pages_min_ = min;
  pages_max_ = max;
  const ImVec2 size(max.x - min.x, std::max(max.y - min.y, 0.0f));
  ImGui::SetCursorScreenPos(min);
  if (section_ == Section::kAlbums) {
    albums_->Draw(size);
  } else if (people_) {
    people_->Draw(size);
  }
  toolbar_->Toast.Draw(min, max);
}

// A window that leaves the foreground never sees the button released, so a
// drag under way ends there. Losing the focus wakes the loop, so the frame
// that notices it is drawn.
void Shell::NoteFocus() {
  if (!window_focused_) return;
  const bool focused = window_focused_();
  if (had_focus_ && !focused) albums_->CancelDrag();
  had_focus_ = focused;
}

// Left and Right are read once a frame; TypedKey decides who gets them.
void Shell::PollArrows() {
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow))) TypedKey(kLeft);
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow))) TypedKey(kRight);
}

}  // namespace hollvane::app
