/*
 * Draws a settings row and turns the frame's mouse and keyboard input into at most one tap. Draw
 * first claims its layout space and an ImGui id, then works out hover, press and focus, then
 * paints from that state, and only at the very end runs the action. The press is tied to ImGui's
 * active id, so it spans frames and ends if another widget takes over.
 */
#include "services/desktop/shared/ui/action_row.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/text.h"

namespace hollvane::ui {
namespace {

constexpr float kMinWidth = 100;
constexpr float kMinHeight = 40;
constexpr float kInset = 8;
constexpr float kTextSlack = 42;  // room the title and detail leave for the chevron
constexpr float kDetailGap = 4;

// A key the backend has not mapped has a negative index and counts as not pressed. With repeat
// off, holding the key down taps once.
bool KeyPressed(ImGuiKey key) {
  const int index = ImGui::GetKeyIndex(key);
  return index >= 0 && ImGui::IsKeyPressed(index, /*repeat=*/false);
}

}  // namespace

ActionRow::ActionRow(std::string label, std::string title, std::string detail, std::optional<Rgba> tone,
                     std::function<void()> on_tapped)
    : Label(std::move(label)),
      Title(std::move(title)),
      Detail(std::move(detail)),
      Tone(tone),
      OnTapped(std::move(on_tapped)) {}

ImVec2 ActionRow::MinSize() const {
  // Measures the full texts, not the fitted ones, so the height does not depend on the row's
  // width.
  float block = MeasureText(Title, kTitleSize, false).y;
  if (!Detail.empty()) block += kDetailGap + MeasureText(Detail, kDetailSize, false).y;
  return ImVec2(kMinWidth, std::max(kMinHeight, 16 + block));
}

std::string ActionRow::AccessibilityLabel() const {
  return Detail.empty() ? Title : Title + ". " + Detail;
}

void ActionRow::Tap() {
  if (Disabled) return;
  // The local copy keeps the callable alive while it runs, even if the row that owned it is gone.
  std::function<void()> tap = OnTapped;  // may destroy the row
  if (tap) tap();
}

void ActionRow::Draw(float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The id comes from the row's address, so rows with equal labels stay apart, but a row must keep
  // its address between frames to hold its press and focus.
  ImGui::PushID(this);
  const ImGuiID id = ImGui::GetID("##action-row");
  ImGui::PopID();
  const ImVec2 min = MinSize();
  const float avail = ImGui::GetContentRegionAvail().x;
  // A zero, negative or non-finite width means the available width; either way the row is at least
  // 100 wide.
  const float w = std::max(kMinWidth, std::isfinite(width) && width > 0 ? width : avail);
  const float h = min.y;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImRect bb(pos, ImVec2(pos.x + w, pos.y + h));
  ImGui::ItemSize(bb.GetSize());
  // False when the row is clipped out of view, which rules out hover and leaves a focus request
  // waiting.
  const bool added = ImGui::ItemAdd(bb, id);

  ImGuiContext& g = *GImGui;
  const bool hovered = added && !Disabled && ImGui::ItemHoverable(bb, id);
  hovered_ = hovered;
  bool tap = false;
  if (!Disabled) {
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      ImGui::SetActiveID(id, window);
      ImGui::SetFocusID(id, window);
      ImGui::FocusWindow(window);
      pressed_ = true;
    }
    // Another widget became active during the press, so the later release must not count as a tap.
    if (pressed_ && g.ActiveId != id) pressed_ = false;
    // ImGui drops an active id that is not renewed each frame, which would lose the press while
    // the button is held.
    if (pressed_) ImGui::KeepAliveID(id);
    if (pressed_ && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
      pressed_ = false;
      ImGui::ClearActiveID();
      // Letting go away from the row cancels the tap.
      tap = hovered;
    }
    if (focus_requested_ && added) {
      focus_requested_ = false;
      ImGui::SetFocusID(id, window);
      ImGui::FocusWindow(window);
      g.NavDisableHighlight = false;
    }
  } else {
    pressed_ = false;
  }
  focused_ = !Disabled && g.NavId == id && g.NavWindow == window;
  // Keys count only while no widget is active, so typing in an active text field or holding a
  // press does not also tap the row.
  if (focused_ && g.ActiveId == 0 &&
      (KeyPressed(ImGuiKey_Enter) || KeyPressed(ImGuiKey_KeyPadEnter) || KeyPressed(ImGuiKey_Space))) {
    tap = true;
  }

  // Look.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Rgba faint = ColorTextFaint;
  const Rgba title_color = Disabled ? faint : Tone.value_or(ColorText);
  const Rgba muted = Disabled ? faint : ColorTextMuted;
  DrawRect(dl, bb.Min, bb.Max, hovered_ ? ColorRaised : ColorTransparent, 4,
           focused_ ? std::optional<Rgba>(ColorFocus) : std::nullopt);
  // At the smallest width, 100, this leaves 58 for the text.
  const float text_w = std::max(0.0f, w - kTextSlack);
  shown_title_ = Fit(Title, kTitleSize, false, text_w > 0 ? text_w : 0.001f);
  shown_detail_ = Detail.empty() ? std::string() : Fit(Detail, kDetailSize, false, text_w > 0 ? text_w : 0.001f);
  const ImVec2 ts = MeasureText(shown_title_, kTitleSize, false);
  const ImVec2 ds = MeasureText(shown_detail_, kDetailSize, false);
  const float block = ts.y + (shown_detail_.empty() ? 0 : kDetailGap + ds.y);
  // Centres the title and detail as one block: in a row 40 high, a block of 14 starts at 13.
  title_pos_ = ImVec2(kInset, (h - block) / 2);
  DrawText(dl, ImVec2(pos.x + title_pos_.x, pos.y + title_pos_.y), shown_title_, title_color, false, kTitleSize);
  if (!shown_detail_.empty()) {
    DrawText(dl, ImVec2(pos.x + kInset, pos.y + title_pos_.y + ts.y + kDetailGap), shown_detail_, muted, false,
             kDetailSize);
  }
  if (!Chevron.empty()) {
    const ImVec2 cs = MeasureText(Chevron, kChevronSize, false);
    DrawText(dl, ImVec2(pos.x + w - kInset - cs.x, pos.y + (h - cs.y) / 2), Chevron, muted, false, kChevronSize);
  }
  if (tap) Tap();
}

}  // namespace hollvane::ui
