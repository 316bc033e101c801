// One row of the account panel's security page: the dialog's menu item (or
// none while that dialog offers nothing), its texts and its colour.
#pragma once

#include <optional>
#include <string>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"

namespace hollvane::widgets::account_panel {

struct SecurityAction {
  std::optional<ui::MenuItem> Item;
  std::string Label;
  std::string Title;   // the label without its trailing "…"
  std::string Detail;  // may be empty
  std::string Group;
  std::optional<ui::Rgba> Tone;
};

}  // namespace hollvane::widgets::account_panel
