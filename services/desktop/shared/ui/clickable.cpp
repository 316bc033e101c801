/*
 * Implements the tappable area in two stages: DrawFrame lays out the content, updates hover and
 * presses and paints the background, then hands back any tap as a function; Draw runs that
 * function once the frame's drawing is complete. IconButton and MenuButton only configure a
 * Clickable with suitable content and actions.
 */
#include "services/desktop/shared/ui/clickable.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

namespace hollvane::ui {
namespace {

// NaN, infinite and negative lengths become 0, which DrawFrame reads as "use the content's size".
float Positive(float v) { return std::isfinite(v) && v > 0 ? v : 0; }

}  // namespace

Clickable::Clickable(Body content, std::function<void()> on_tap)
    : Content(std::move(content)), OnTap(std::move(on_tap)) {}

void Clickable::PointerEntered(TargetRect rect) {
  hovered_ = true;
  Hint.Enter(rect);
}

void Clickable::PointerExited() {
  hovered_ = false;
  Hint.Leave();
}

void Clickable::Tap() {
  // The hint is hidden first, because after the action the widget may no longer exist.
  Hint.Leave();
  // A copy: the action may destroy this widget.
  std::function<void()> tap = OnTap;
  if (tap) tap();
}

void Clickable::SecondaryTap(ImVec2 absolute) {
  Hint.Leave();
  std::function<void(ImVec2)> tap = OnSecondaryTap;
  if (tap) tap(absolute);
}

Clickable::DrawResult Clickable::DrawFrame(ImVec2 size, bool primary) {
  DrawResult result;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The id derives from the widget's address, so it stays the same from frame to frame without a
  // label.
  ImGui::PushID(this);
  result.id = ImGui::GetID("##clickable");
  ImGui::PopID();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  // The background needs the size and hover state, known only after the content is drawn. Content
  // goes to channel 1 and the background later to channel 0, which Merge places underneath.
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  // The inner group measures the content; the outer one keeps the cursor and extent changes below
  // from disturbing the surrounding layout.
  ImGui::BeginGroup();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  if (Content) Content();
  ImGui::EndGroup();
  const ImVec2 got = ImGui::GetItemRectSize();
  const ImVec2 sz(Positive(size.x) > 0 ? size.x : got.x, Positive(size.y) > 0 ? size.y : got.y);
  // Whatever the content drew, the item takes exactly its size.
  window->DC.CursorMaxPos = pos;
  ImGui::SetCursorScreenPos(pos);
  const ImRect bb(pos, ImVec2(pos.x + sz.x, pos.y + sz.y));
  ImGui::ItemSize(sz);
  const bool added = ImGui::ItemAdd(bb, result.id);
  ImGui::EndGroup();
  rect_ = TargetRect{bb.Min, bb.Max};

  const bool hovered = added && ImGui::ItemHoverable(bb, result.id);
  result.hovered = hovered;
  // Entry and exit are reported only on a change; while the pointer stays, the hint just follows
  // the current rectangle.
  if (hovered != hovered_) {
    if (hovered) {
      PointerEntered(rect_);
    } else {
      PointerExited();
    }
  } else if (hovered) {
    Hint.Track(rect_);
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  ImGuiContext& g = *GImGui;
  if (primary) {
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      ImGui::SetActiveID(result.id, window);
      ImGui::FocusWindow(window);
      pressed_ = true;
    }
    if (pressed_ && g.ActiveId != result.id) pressed_ = false;  // someone took the pointer
    if (pressed_) ImGui::KeepAliveID(result.id);
    if (pressed_ && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
      pressed_ = false;
      ImGui::ClearActiveID();
      // Only recorded here: running it now could destroy the widget before its background is
      // painted.
      if (hovered) result.action = [this] { Tap(); };
    }
  }
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) secondary_pressed_ = true;
  // The release clears the press wherever it happens, but gives a tap only over the widget, and a
  // primary tap in the same frame wins.
  if (secondary_pressed_ && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
    secondary_pressed_ = false;
    const ImVec2 at = ImGui::GetIO().MousePos;
    if (hovered && !result.action) result.action = [this, at] { SecondaryTap(at); };
  }

  splitter.SetCurrentChannel(dl, 0);
  DrawRect(dl, bb.Min, bb.Max, hovered_ ? Hover : Normal, Radius);
  splitter.Merge(dl);
  return result;
}

void Clickable::Draw(ImVec2 size) {
  DrawResult r = DrawFrame(size, /*primary=*/true);
  // The function lives in the local result, so it survives even if the action destroys the widget.
  if (r.action) r.action();
}

// ---- Icon buttons ---------------------------------------------------------------

std::unique_ptr<Clickable> IconButton(const Resource* icon, std::string color_name, std::string hint,
                                      std::function<void()> on_tap, float size, float box) {
  size = Positive(size);
  // The box is never smaller than the icon. With size 16 and box 24, the icon is inset by 4 on
  // each side.
  box = std::max(Positive(box), size);
  auto content = [icon, color_name = std::move(color_name), size, box] {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Reserves the box even without an icon, so the measured content size is right when Draw gets
    // no size.
    ImGui::Dummy(ImVec2(box, box));
    if (icon != nullptr) {
      const ImVec2 at(pos.x + (box - size) / 2, pos.y + (box - size) / 2);
      DrawIcon(ImGui::GetWindowDrawList(), *icon, ThemeColor(color_name), at, ImVec2(at.x + size, at.y + size));
    }
  };
  auto button = std::make_unique<Clickable>(std::move(content), std::move(on_tap));
  button->Radius = 999;
  button->Hint.Text = std::move(hint);
  return button;
}

std::unique_ptr<Clickable> MenuButton(const Resource* icon, std::string hint,
                                      std::function<std::vector<MenuItem>()> items, float size) {
  auto button = IconButton(icon, "placeholder", std::move(hint), nullptr, size);
  Clickable* raw = button.get();
  // Set after construction because the action needs the button's own address. The button owns this
  // closure, so a plain pointer is enough and avoids an ownership cycle.
  raw->OnTap = [raw, items = std::move(items)] {
    Menu menu;
    if (items) menu.items = items();
    // Draw updates the rectangle before it runs a tap, so the menu is placed by the button's
    // position in this frame.
    const TargetRect r = raw->Rect();
    (void)ShowMenu(CurrentCanvas(), std::move(menu), r.min, r.max);
  };
  return button;
}

}  // namespace hollvane::ui
