// Face boxes and captions over a shown photo: the box outline (solid for a
// named face, dashed otherwise, with a highlight ring), the caption above
// or below it with its action buttons that appear while the pointer is on
// the caption, and the geometry of both.
//
// The view owns one FaceBox per face for one render; each frame it lays the
// box out at the photo's scale, draws it, and feeds it the pointer. UI
// thread only; the caption's hide delay is a UI-loop timer.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <imgui.h>

#include "services/desktop/entities/face/model/face_view_data.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/tooltip.h"

namespace hollvane::entities::face {

inline constexpr float kCaptionHeight = 20;
inline constexpr auto kCaptionHideDelay = std::chrono::milliseconds(150);

// One dash of a dashed outline, relative to the box's corner.
struct Dash {
  ImVec2 from, to;
  float width = 2;
  ui::Rgba color;
};
// The dashes of a w x h box: a shadow pass (3 wide), then the colour pass
// (2 wide); along each edge (top, bottom, left, right) 5-long dashes every
// 9 units, the last one cut at the edge's end.
std::vector<Dash> DashSegments(float w, float h, ui::Rgba color);

// Where a box and its caption go for a box at (x, y), w x h: the caption's
// top left corner (its left edge is the box's).
ImVec2 CaptionPosition(float x, float y, float height);

// A caption's buttons show while the pointer is on the caption's label or
// on any of its buttons, and hide 150 ms after it left the last of them.
class CaptionHover {
 public:
  // Called with true on every entry and with false once the buttons hide.
  std::function<void(bool)> OnHover;

  void Hover(bool in);
  bool Shown() const { return shown_; }
  int Hovered() const { return hovered_; }

 private:
  void Show(bool show);

  int hovered_ = 0;
  bool shown_ = false;
  ui::Timer hide_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FaceBox {
 public:
  // `actions` are the caption's buttons (drawn 20 x 20); an empty label
  // gives no caption.
  FaceBox(const FaceViewData& face, std::function<void()> on_tap,
          std::vector<std::unique_ptr<ui::Clickable>> actions);
  FaceBox(const FaceBox&) = delete;
  FaceBox& operator=(const FaceBox&) = delete;

  std::function<void(bool)> OnHover;         // the box
  std::function<void(bool)> OnCaptionHover;  // the caption

  const FaceLook& Look() const { return look_; }
  bool Dashed() const { return look_.Dashed; }
  bool HasCaption() const { return !look_.Label.empty(); }
  void SetHighlighted(bool on) { highlighted_ = on; }
  bool Highlighted() const { return highlighted_; }
  bool CaptionShown() const { return caption_.Shown(); }
  CaptionHover& Caption() { return caption_; }
  // The caption's size: its label (bold 12, 8 at the sides) and, while
  // shown, its buttons; 20 high.
  ImVec2 CaptionSize() const;

  // Draws the box over [min, max] (absolute); tracks the pointer (not
  // while it is on the caption) and runs a tap once drawn.
  void DrawBox(ImDrawList* dl, ImVec2 min, ImVec2 max);
  // Draws the caption (if any) with its top left corner at `at`; callers
  // draw every caption after every box.
  void DrawCaption(ImDrawList* dl, ImVec2 at);

  const ui::TargetRect& BoxRect() const { return box_rect_; }
  int64_t FaceID() const { return face_id_; }
  // Whether the primary button went down on the box and is not up yet; a
  // box made anew for the same face takes the press over (KeepPress), so
  // that the release still taps it.
  bool Pressed() const { return pressed_; }
  void KeepPress() { pressed_ = true; }

 private:
  FaceLook look_;
  int64_t face_id_;
  std::function<void()> on_tap_;
  std::vector<std::unique_ptr<ui::Clickable>> actions_;
  ui::Hint hint_, caption_hint_;
  CaptionHover caption_;
  bool highlighted_ = false;
  bool box_hovered_ = false, label_hovered_ = false;
  bool pressed_ = false;
  std::vector<bool> action_hovered_;
  ui::TargetRect box_rect_;
};

}  // namespace hollvane::entities::face
