/*
 * Keeps at most one menu overlay on the window's stack and draws it from cached copies of the
 * profile text and the entries. Show adds the overlay when it is absent and then calls Refresh,
 * which fills the cache from the two callbacks. Draw reads only that cache, so a change of the
 * account appears after the next Refresh. Visible asks the stack itself, so an overlay removed
 * from outside counts as hidden.
 */
#include "services/desktop/app/shell_account_popup.h"

#include <cfloat>
#include <string>
#include <utility>

#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"

namespace hollvane::app {

namespace {
constexpr float kAccountPopupTitleSize = 15;
constexpr float kAccountPopupGap = 4;
}  // namespace

AccountPopup::AccountPopup(ui::OverlayStack* window, ProfileFunc profile, ItemsFunc items)
    : window_(window), profile_func_(std::move(profile)), items_func_(std::move(items)) {}

// The overlay's callbacks capture this, so it must leave the stack before the object is gone.
AccountPopup::~AccountPopup() { Hide(); }

bool AccountPopup::Visible() const { return overlay_ && window_ != nullptr && window_->Contains(*overlay_); }

void AccountPopup::Show(ImVec2 anchor_min, ImVec2 anchor_max) {
  (void)anchor_min;
  anchor_ = ImVec2(anchor_max.x, anchor_max.y + kAccountPopupGap);
  if (window_ == nullptr) return;
  if (!Visible()) {
    ui::Overlay overlay;
    overlay.kind = ui::OverlayKind::Menu;
    overlay.place = [this] {
      // The pivot (1, 0) pins the top right corner: with the anchor at x = 900, the 300 wide
      // pop-up spans 600 to 900.
      ImGui::SetNextWindowPos(anchor_, ImGuiCond_Always, ImVec2(1, 0));
      ImGui::SetNextWindowSizeConstraints(ImVec2(kWidth, 0), ImVec2(kWidth, FLT_MAX));
    };
    overlay.draw = [this] { Draw(); };
    overlay_ = window_->Add(std::move(overlay));
  }
  Refresh();
}

void AccountPopup::Refresh() {
  if (!Visible()) return;
  profile_ = profile_func_ ? profile_func_() : entities::account::ProfileText{};
  items_ = items_func_ ? items_func_() : std::vector<ui::MenuItem>{};
  rects_.assign(items_.size(), ui::TargetRect{});
}

void AccountPopup::Hide() {
  if (Visible()) window_->Remove(*overlay_);
  overlay_.reset();
}

void AccountPopup::Draw() {
  (void)ui::Text(profile_.Title, ui::ColorText, true, kAccountPopupTitleSize);
  if (!profile_.Status.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, ui::ColorTextMuted.Vec4());
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(profile_.Status.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  if (items_.empty()) return;
  ImGui::Separator();
  // The entries are copied: choosing one may refresh or close the pop-up.
  const std::vector<ui::MenuItem> items = items_;
  for (size_t i = 0; i < items.size(); ++i) {
    const ui::MenuItem& item = items[i];
    if (item.separator) {
      ImGui::Separator();
      continue;
    }
    ImGui::PushID(static_cast<int>(i));
    const bool chosen = ImGui::Selectable((item.label + "##entry").c_str(), false,
                                          item.disabled ? ImGuiSelectableFlags_Disabled : 0);
    if (i < rects_.size()) rects_[i] = ui::TargetRect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    ImGui::PopID();
    if (chosen && !item.disabled) {
      // Closed before the action runs, so an action that shows the pop-up again is not undone.
      Hide();
      if (item.action) item.action();
      return;
    }
  }
}

}  // namespace hollvane::app
