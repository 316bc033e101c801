// Split: a horizontal split of two panes whose trailing pane opens at a
// chosen width, with minimum widths for both panes and a grip plate on the
// divider, which the user drags to share the width out anew.
//
// The offset is the leading pane's share of the width less the divider (0
// to 1). Until the split is first laid out with room for it, or SetOffset
// is called, it is 0.5; at that first layout a positive TrailingWidth sets
// the offset so that the trailing pane gets that width. The divider is the
// theme's "split" size wide (5 when that is 0 or less).
//
// UI thread only.
#pragma once

#include <imgui.h>

#include "services/desktop/shared/ui/layout.h"

namespace hollvane::ui {

struct SplitOptions {
  float LeadingMinWidth = 0;
  float TrailingMinWidth = 0;
  // The trailing pane's width at the first layout; 0 or less keeps the even split.
  float TrailingWidth = 0;
};

class Split {
 public:
  Split(Body leading, Body trailing, SplitOptions options);  // offset 0.5

  void SetContent(Body leading, Body trailing);
  double Offset() const { return offset_; }
  // Stops the opening width from ever applying.
  void SetOffset(double offset);

  // The geometry for a split of that size, relative to it. The first call
  // with room applies the opening width.
  struct Layout {
    float divider = 0;  // divider width
    float leading_width = 0;
    float trailing_x = 0, trailing_width = 0;
    ImVec2 grip_pos{0, 0}, grip_size{0, 0};
    ImVec2 icon_pos{0, 0};  // the grip's icon (18 x 18), relative to the grip
  };
  Layout LayoutFor(ImVec2 size);

  // Draws the panes at the cursor, `size` large (the available region where
  // a size is 0 or less).
  void Draw(ImVec2 size = ImVec2(0, 0));

  static float DividerWidth();

 private:
  Body leading_, trailing_;
  SplitOptions options_;
  double offset_ = 0.5;
  bool initialized_ = false;
  bool dragging_ = false;
};

}  // namespace hollvane::ui
