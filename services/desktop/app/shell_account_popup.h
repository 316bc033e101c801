// AccountPopup: the pop-up under the toolbar's account button until the
// account panel exists: the account's title and status line and the
// entries the account wiring offers, each chosen like a menu item (the
// pop-up closes, then the entry runs). Escape or a click outside closes it.
//
// UI thread only. The window's overlay stack must outlive it.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <imgui.h>

#include "services/desktop/entities/account/profile.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/tooltip.h"

namespace hollvane::app {

class AccountPopup {
 public:
  static constexpr float kWidth = 300;

  using ProfileFunc = std::function<entities::account::ProfileText()>;
  using ItemsFunc = std::function<std::vector<ui::MenuItem>()>;

  AccountPopup(ui::OverlayStack* window, ProfileFunc profile, ItemsFunc items);
  ~AccountPopup();
  AccountPopup(const AccountPopup&) = delete;
  AccountPopup& operator=(const AccountPopup&) = delete;

  // Opens it with its right edge at the anchor's and its top just below,
  // or refreshes it in place when open.
  void Show(ImVec2 anchor_min, ImVec2 anchor_max);
  // Takes the texts and entries again, when open.
  void Refresh();
  void Hide();
  bool Visible() const;

  const entities::account::ProfileText& Profile() const { return profile_; }
  const std::vector<ui::MenuItem>& Items() const { return items_; }
  // Where each entry was last drawn (absolute), in the order of Items.
  const std::vector<ui::TargetRect>& ItemRects() const { return rects_; }

 private:
  void Draw();

  ui::OverlayStack* const window_;
  const ProfileFunc profile_func_;
  const ItemsFunc items_func_;
  std::optional<ui::OverlayId> overlay_;
  ImVec2 anchor_{0, 0};
  entities::account::ProfileText profile_;
  std::vector<ui::MenuItem> items_;
  std::vector<ui::TargetRect> rects_;
};

}  // namespace hollvane::app
