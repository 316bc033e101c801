/*
 * Draws face outlines and captions and turns the pointer's position into hover, hint and tap
 * callbacks. Each frame DrawBox handles the box and DrawCaption the label and buttons; they share
 * label_hovered_, which keeps the box from claiming a pointer that is on the label. CaptionHover
 * counts the hovered caption parts and delays hiding the buttons, so the pointer can cross from
 * one part to another. Taps run last in both draw methods.
 */
#include "services/desktop/entities/face/face_box.h"

#include <algorithm>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/text.h"

namespace hollvane::entities::face {
namespace {

// Half-open: the right and bottom edges are outside, so rectangles that touch never both claim the
// pointer.
bool Inside(ImVec2 p, ImVec2 min, ImVec2 max) { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }

}  // namespace

std::vector<Dash> DashSegments(float w, float h, ui::Rgba color) {
  std::vector<Dash> out;
  // The outline runs 1 unit inside the box, so each edge is 2 shorter than the side.
  const float iw = w - 2, ih = h - 2;
  struct Pass {
    ui::Rgba color;
    float width;
  };
  const Pass passes[] = {{ui::ColorFaceShade, 3}, {color, 2}};
  for (const Pass& pass : passes) {
    auto edge = [&](float length, auto point) {
      // For w = 30 the edge is 28 long: dashes start at 1, 10, 19 and 28, and the last is cut to
      // end at 29. A length of 0 or less gives no dash.
      for (float t = 0; t < length; t += 9) {
        out.push_back(Dash{point(1 + t), point(1 + std::min(t + 5, length)), pass.width, pass.color});
      }
    };
    edge(iw, [](float o) { return ImVec2(o, 1); });
    edge(iw, [ih](float o) { return ImVec2(o, ih + 1); });
    edge(ih, [](float o) { return ImVec2(1, o); });
    edge(ih, [iw](float o) { return ImVec2(iw + 1, o); });
  }
  return out;
}

// The 20 matches kCaptionHeight: a box at y = 35 has its caption at 15, while one at y = 12 and 50
// high has it below, at 62.
ImVec2 CaptionPosition(float x, float y, float height) { return ImVec2(x, y >= 20 ? y - 20 : y + height); }

void CaptionHover::Hover(bool in) {
  if (in) {
    ++hovered_;
    hide_.Cancel();
    Show(true);
    if (OnHover) OnHover(true);
    return;
  }
  // The floor at 0 keeps an unmatched leave from cancelling out the next enter.
  hovered_ = std::max(hovered_ - 1, 0);
  // The timer's callback holds a bare `this`; the weak pointer expires with the object and is
  // tested before any member is read.
  std::weak_ptr<bool> alive = alive_;
  hide_ = ui::AfterDelay(kCaptionHideDelay, [this, alive] {
    // The count can be above 0 here: moving from label to button, DrawCaption reports the button's
    // enter before the label's leave, so the count goes 1, 2, 1 and the timer started by that
    // leave must do nothing.
    if (alive.expired() || hovered_ != 0) return;
    Show(false);
    if (OnHover) OnHover(false);
  });
}

void CaptionHover::Show(bool show) { shown_ = show; }

FaceBox::FaceBox(const FaceViewData& face, std::function<void()> on_tap,
                 std::vector<std::unique_ptr<ui::Clickable>> actions)
    : look_(Decorate(face)), face_id_(face.Face.ID), on_tap_(std::move(on_tap)), actions_(std::move(actions)) {
  hint_.Text = look_.Hint;
  caption_hint_.Text = look_.Hint;
  // One remembered hover state per button, at the same index as in actions_.
  action_hovered_.assign(actions_.size(), false);
  // OnCaptionHover is looked up when the event comes, so the owner can set it after construction.
  // The captured `this` would go stale if the box were copied.
  caption_.OnHover = [this](bool in) {
    if (OnCaptionHover) OnCaptionHover(in);
  };
}

ImVec2 FaceBox::CaptionSize() const {
  float w = ui::MeasureText(look_.Label, 12, true).x + 16;
  if (caption_.Shown()) w += kCaptionHeight * static_cast<float>(actions_.size());
  return ImVec2(w, kCaptionHeight);
}

void FaceBox::DrawBox(ImDrawList* dl, ImVec2 min, ImVec2 max) {
  box_rect_ = {min, max};
  const float w = max.x - min.x, h = max.y - min.y;
  if (look_.Dashed) {
    for (const Dash& d : DashSegments(w, h, look_.Color)) {
      dl->AddLine(ImVec2(min.x + d.from.x, min.y + d.from.y), ImVec2(min.x + d.to.x, min.y + d.to.y), d.color.U32(),
                  d.width);
    }
  } else {
    ui::DrawRect(dl, min, max, ui::ColorTransparent, 4, ui::ColorFaceShade, 3);
    ui::DrawRect(dl, min, max, ui::ColorTransparent, 4, look_.Color, 2);
  }
  if (highlighted_) ui::DrawRect(dl, min, max, ui::ColorTransparent, 4, ui::ColorAccent, 3);

  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool over_window = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  // label_hovered_ was set by the last DrawCaption, which is the previous frame's when captions
  // are drawn after the boxes.
  const bool on_box = over_window && !label_hovered_ && Inside(mouse, min, max);
  // Hints and OnHover react to changes only, not to every frame the pointer stays.
  if (on_box != box_hovered_) {
    box_hovered_ = on_box;
    if (on_box) {
      hint_.Enter(box_rect_);
    } else {
      hint_.Leave();
    }
    if (OnHover) OnHover(on_box);
  }
  std::function<void()> tap;
  if (on_box) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (on_box && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) pressed_ = true;
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    const ImVec2 drag = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left, 0);
    // A tap needs the press and the release on the box with no net movement between them, so
    // dragging the photo from a face does not open it.
    if (pressed_ && on_box && drag.x == 0 && drag.y == 0) {
      hint_.Leave();
      tap = on_tap_;
    }
    // Any release ends the press, even outside the box, so a later release cannot tap by mistake.
    pressed_ = false;
  }
  // Runs last and from a local copy, so a callback that destroys this box neither frees the
  // function being run nor leaves member accesses behind it.
  if (tap) tap();
}

void FaceBox::DrawCaption(ImDrawList* dl, ImVec2 at) {
  if (!HasCaption()) return;
  // Measured before the hover updates below, so background and buttons agree; buttons revealed by
  // this call are first drawn in the next one.
  const ImVec2 size = CaptionSize();
  const ImVec2 cmax(at.x + size.x, at.y + size.y);
  ui::DrawRect(dl, at, cmax, ui::ColorSurface, 10);
  const ImVec2 m = ui::MeasureText(look_.Label, 12, true);
  ui::DrawText(dl, ImVec2(at.x + 8, at.y + (kCaptionHeight - m.y) / 2), look_.Label, look_.LabelColor, true, 12);
  const float label_w = m.x + 16;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool over_window = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const bool on_label = over_window && Inside(mouse, at, ImVec2(at.x + label_w, cmax.y));
  std::function<void()> tap;
  if (caption_.Shown()) {
    for (std::size_t i = 0; i < actions_.size(); ++i) {
      ImGui::SetCursorScreenPos(ImVec2(at.x + label_w + kCaptionHeight * static_cast<float>(i), at.y));
      actions_[i]->Draw(ImVec2(kCaptionHeight, kCaptionHeight));
      const bool now = actions_[i]->Hovered();
      // Only changes are passed on, since CaptionHover counts enters and leaves and a repeated
      // enter would keep the buttons up.
      if (now != action_hovered_[i]) {
        action_hovered_[i] = now;
        caption_.Hover(now);
      }
    }
  }
  if (on_label != label_hovered_) {
    label_hovered_ = on_label;
    if (on_label) {
      caption_hint_.Enter({at, ImVec2(at.x + label_w, cmax.y)});
    } else {
      caption_hint_.Leave();
    }
    caption_.Hover(on_label);
  }
  if (on_label) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (on_label && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    caption_hint_.Leave();
    tap = on_tap_;
  }
  if (tap) tap();
}

}  // namespace hollvane::entities::face
