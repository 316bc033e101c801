/*
 * Keeps a draggable card inside an area its owner supplies. SetBounds is the hub: it stores the
 * area, takes a size from Measure, and sends the kept or first position through Clamp to MoveTo.
 * Changing the content or the collapsed state runs it again, while dragging needs only the last
 * two steps. Draw paints with the stored size and position, then feeds back the drawn content's
 * size and the mouse movement for the next frame.
 */
#include "services/desktop/shared/ui/float_panel.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::ui {
namespace {

// Across the card: 28 before the content, 4 of gap after it, the 24 wide toggle and 8 of margin
// make 64.
constexpr float kSide = 64;    // width around the content: grip, toggle, margins
constexpr float kVertical = 16;
constexpr float kMinInner = 24;
constexpr float kTitleSize = 12;
constexpr float kContentX = 28;
constexpr float kBottomGap = 16;
constexpr float kRadius = 9;

float Finite(float v) { return std::isfinite(v) ? v : 0; }

}  // namespace

FloatPanel::FloatPanel(Body content, FloatPanelOptions options)
    : content_(std::move(content)), options_(std::move(options)) {
  hint_.Text = Tr("float_panel_move");
  toggle_ = IconButton(AppTheme().Icon("contentRemove").source, "placeholder", Tr("float_panel_collapse"),
                       [this] { SetCollapsed(!Collapsed()); }, 14, 24);
}

void FloatPanel::SetContent(Body content) {
  content_ = std::move(content);
  // content_size_ still holds the old content's size, so without ContentSize an expanded, placed
  // panel keeps its shape until the next draw.
  content_measured_ = false;
  SetBounds(bounds_.x, bounds_.y);
}

// The position is only clamped again, so expanding near an edge pushes the card inwards.
// Collapsing a panel not yet placed places it at once in a non-empty area, because a title needs
// no drawn content.
void FloatPanel::SetCollapsed(bool collapsed) {
  if (collapsed == collapsed_) return;
  collapsed_ = collapsed;
  toggle_->Hint.Text = Tr(collapsed ? "float_panel_expand" : "float_panel_collapse");
  SetBounds(bounds_.x, bounds_.y);
}

ImVec2 FloatPanel::Wanted(float available) const {
  if (collapsed_) return MeasureText(options_.Title, kTitleSize, false);
  if (options_.ContentSize) return options_.ContentSize(content_, available);
  return content_size_;
}

// For a width of 800 and content wanting 900 x 10, 736 is available, so the result is 800 x 40:
// the width is cut to fit and the height raised to the minimum.
ImVec2 FloatPanel::Measure(float width) const {
  const float available = std::max(Finite(width) - kSide, 0.0f);
  const ImVec2 wanted = Wanted(available);
  return ImVec2(kSide + std::min(std::max(Finite(wanted.x), 0.0f), available),
                kVertical + std::max(Finite(wanted.y), kMinInner));
}

ImVec2 FloatPanel::Clamp(ImVec2 p) const {
  return ImVec2(std::max(0.0f, std::min(p.x, bounds_.x - size_.x)), std::max(0.0f, std::min(p.y, bounds_.y - size_.y)));
}

void FloatPanel::MoveTo(ImVec2 p) {
  if (p.x == pos_.x && p.y == pos_.y) return;
  pos_ = p;
  ++moves_;
}

void FloatPanel::SetBounds(float width, float height) {
  bounds_ = ImVec2(Finite(width), Finite(height));
  // An empty area leaves the size and position as they were, ready for the next call with a real
  // one.
  if (bounds_.x <= 0 || bounds_.y <= 0) return;
  const ImVec2 m = Measure(bounds_.x);
  size_ = ImVec2(std::min(m.x, bounds_.x), std::min(m.y, bounds_.y));
  // Until the content has been drawn once its size is unknown: the first
  // placement waits for it, so the panel opens centred at its real size.
  const bool known = collapsed_ || options_.ContentSize || content_measured_;
  ImVec2 p = pos_;
  if (!initialized_) {
    if (!known) return;
    p = ImVec2((bounds_.x - size_.x) / 2, bounds_.y - size_.y - kBottomGap);
    initialized_ = true;
  }
  MoveTo(Clamp(p));
}

void FloatPanel::Drag(ImVec2 delta) {
  hint_.Leave();
  toggle_->Hint.Leave();
  MoveTo(Clamp(ImVec2(pos_.x + Finite(delta.x), pos_.y + Finite(delta.y))));
}

void FloatPanel::Draw(ImVec2 origin) {
  if (!initialized_ && !collapsed_ && !options_.ContentSize && content_measured_) SetBounds(bounds_.x, bounds_.y);
  const ImVec2 at(origin.x + pos_.x, origin.y + pos_.y);
  const float W = size_.x, H = size_.y;
  const ImVec2 end(at.x + W, at.y + H);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 saved = ImGui::GetCursorScreenPos();
  ImGui::PushID(this);
  ImGui::PushClipRect(at, end, true);
  DrawRect(dl, at, end, ColorSurface, kRadius, ColorBorder);
  // Grip: the drag handle, 16 x 20, icon 14 x 14 in the middle.
  const ImVec2 grip(at.x + 8, at.y + (H - 20) / 2);
  DrawIcon(dl, IconDragHandle(), ThemeColor("placeholder"), ImVec2(grip.x + 1, grip.y + 3),
           ImVec2(grip.x + 15, grip.y + 17));
  const float available = std::max(W - kSide, 0.0f);
  if (collapsed_) {
    // A hair of slack: (64 + w) - 64 may come back a rounding below w.
    const std::string fitted = Fit(options_.Title, kTitleSize, false, std::max(available, 1.0f) + 1e-3f);
    if (fitted != shown_title_) shown_title_ = fitted;
    const float th = MeasureText(shown_title_, kTitleSize, false).y;
    DrawText(dl, ImVec2(at.x + kContentX, at.y + (H - th) / 2), shown_title_, ColorTextMuted, false, kTitleSize);
  } else if (content_) {
    const ImVec2 c0(at.x + kContentX, at.y + 8);
    // The clip hides overflow, but the group still reports the content's full size. Before the
    // first measurement the card is at most 64 wide, so the content has no visible width and is
    // measured all the same.
    ImGui::PushClipRect(c0, ImVec2(c0.x + available, c0.y + std::max(H - 16, 0.0f)), true);
    ImGui::SetCursorScreenPos(c0);
    ImGui::BeginGroup();
    content_();
    ImGui::EndGroup();
    const ImVec2 got = ImGui::GetItemRectSize();
    ImGui::PopClipRect();
    const bool changed = !content_measured_ || got.x != content_size_.x || got.y != content_size_.y;
    content_size_ = got;
    content_measured_ = true;
    // The content grew or shrank: the panel follows it next frame.
    if (changed && !options_.ContentSize) SetBounds(bounds_.x, bounds_.y);
  }
  ImGui::SetCursorScreenPos(ImVec2(at.x + W - 32, at.y + 8));
  toggle_->Draw(ImVec2(24, 24));

  // The card itself, last, so the content's and the toggle's controls keep
  // their own clicks: pressing elsewhere on it drags it.
  const ImGuiID id = ImGui::GetID("##float-panel");
  const ImRect bb(at, end);
  ImGui::SetCursorScreenPos(at);
  ImGui::ItemSize(ImVec2(0, 0));
  const bool added = ImGui::ItemAdd(bb, id);
  const bool hovered = added && ImGui::ItemHoverable(bb, id);
  // Drag hides the hint but leaves hovered_ set, so Enter is not called again until the pointer
  // has left the card and come back.
  if (hovered != hovered_) {
    hovered_ = hovered;
    if (hovered) {
      hint_.Enter(TargetRect{at, end});
    } else {
      hint_.Leave();
    }
  } else if (hovered) {
    hint_.Track(TargetRect{at, end});
  }
  if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && ImGui::IsMouseHoveringRect(at, end)) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  ImGuiContext& g = *GImGui;
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    ImGui::SetActiveID(id, ImGui::GetCurrentWindow());
    ImGui::FocusWindow(ImGui::GetCurrentWindow());
    dragging_ = true;
  }
  if (dragging_ && g.ActiveId != id) dragging_ = false;
  ImVec2 delta(0, 0);
  if (dragging_) {
    // ImGui drops an active id that is not kept alive each frame. The movement is read before the
    // button is checked, so motion in the release frame still counts.
    ImGui::KeepAliveID(id);
    delta = g.IO.MouseDelta;
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      dragging_ = false;
      ImGui::ClearActiveID();
    }
  }
  ImGui::PopClipRect();
  ImGui::PopID();
  ImGui::SetCursorScreenPos(saved);
  // Done last, so that painting and hit testing in this frame share one position.
  if (delta.x != 0 || delta.y != 0) Drag(delta);
}

}  // namespace hollvane::ui
