// Points on drawn kit items, where a test moves the pointer to.
#pragma once

#include <imgui.h>

#include "services/desktop/shared/ui/layout.h"

namespace hollvane::testing {

inline ImVec2 Centre(const ui::ButtonModel& b) {
  return ImVec2((b.drawn_min.x + b.drawn_max.x) / 2, (b.drawn_min.y + b.drawn_max.y) / 2);
}

}  // namespace hollvane::testing
