/*
 * Lays out and draws an immediate-mode strip, redone from scratch on each Draw call, and routes
 * status text into notifications. Toolbar::Draw places the leading items first, then works out
 * from their measured width where the status pill and account button go. The button knows nothing
 * of the bell: it calls back into the toolbar through its Notifications hook. Between frames only
 * small state survives, such as the busy flag, the cached unread flag, a press in progress and the
 * leading items' size.
 */
#include "services/desktop/widgets/toolbar/toolbar.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/progress_ring.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::widgets {
namespace {

using ui::ColorAccent;
using ui::ColorBorder;
using ui::ColorRaised;
using ui::ColorSurface;
using ui::ColorText;
using ui::ColorTextFaint;
using ui::ColorTextMuted;

constexpr float kStatusSize = 13;
constexpr float kSpinner = 14;
constexpr float kBell = 18;
constexpr float kDot = 12;
constexpr float kPillPadY = 4, kPillPadX = 12, kPillGap = 8;
constexpr float kButtonPadY = 4, kButtonPadX = 14, kButtonGap = 9;
constexpr float kRightGap = 12;

// The index check skips keys the backend has not mapped, and repeat=false makes a held key count
// once.
bool KeyPressed(ImGuiKey key) {
  const int index = ImGui::GetKeyIndex(key);
  return index >= 0 && ImGui::IsKeyPressed(index, /*repeat=*/false);
}

}  // namespace

// ---- AccountButton ---------------------------------------------------------------

AccountButton::AccountButton(std::function<void()> on_tapped) : OnTapped(std::move(on_tapped)) { SetAccount(""); }

// The fitted text is what gets stored, so Caption() measures the same as what is drawn. The
// translation is looked up here, not on each frame.
void AccountButton::SetAccount(std::string_view caption) {
  const std::string text = caption.empty() ? ui::Tr("account_button") : std::string(caption);
  caption_ = ui::Fit(text, kCaptionSize, false, kMaxCaptionWidth);
}

void AccountButton::Tap() {
  if (Disabled) return;
  // Running a local copy keeps the callable alive even if it replaces OnTapped or destroys its
  // owner.
  std::function<void()> tap = OnTapped;  // may destroy the button
  if (tap) tap();
}

void AccountButton::Draw() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImGui::PushID(this);
  const ImGuiID id = ImGui::GetID("##account");
  ImGui::PopID();
  const ImVec2 cs = ui::MeasureText(caption_, kCaptionSize, false);
  const float inner_h = std::max(cs.y, kBell);
  // Toolbar::Draw repeats this sum to place the button, so change both together. A 100 px caption
  // gives 14 + 100 + 9 + 18 + 14 = 155.
  const float w = kButtonPadX + cs.x + kButtonGap + kBell + kButtonPadX;
  const float h = std::max(kMinHeight, inner_h + 2 * kButtonPadY);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImRect bb(pos, ImVec2(pos.x + w, pos.y + h));
  drawn_min_ = bb.Min;
  drawn_max_ = bb.Max;
  ImGui::ItemSize(bb.GetSize());
  // ItemAdd is false when the button is clipped. That rules out hover and so a new press, but the
  // code below still runs to finish a press already begun.
  const bool added = ImGui::ItemAdd(bb, id);
  ImGuiContext& g = *GImGui;
  bool tap = false;
  hovered_ = added && !Disabled && ImGui::ItemHoverable(bb, id);
  if (!Disabled) {
    if (hovered_) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (hovered_ && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      ImGui::SetActiveID(id, window);
      ImGui::SetFocusID(id, window);
      ImGui::FocusWindow(window);
      pressed_ = true;
    }
    // Another widget has taken the active id, so the press is abandoned and its release will not
    // tap.
    if (pressed_ && g.ActiveId != id) pressed_ = false;
    // ImGui drops an active id that is not kept alive during a frame.
    if (pressed_) ImGui::KeepAliveID(id);
    if (pressed_ && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
      pressed_ = false;
      ImGui::ClearActiveID();
      // Letting go outside the button cancels the tap.
      tap = hovered_;
    }
    focused_ = g.NavId == id && g.NavWindow == window;
    // Requiring no active item keeps keys meant for an active text field, or struck during a mouse
    // press, from tapping.
    if (focused_ && g.ActiveId == 0 &&
        (KeyPressed(ImGuiKey_Enter) || KeyPressed(ImGuiKey_KeyPadEnter) || KeyPressed(ImGuiKey_Space))) {
      tap = true;
    }
  } else {
    // Forgetting the press means that re-enabling the button with the mouse still down cannot lead
    // to a tap.
    pressed_ = false;
    focused_ = false;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const bool hover_look = !Disabled && hovered_;
  const bool focus_look = !Disabled && focused_;
  dl->AddRectFilled(bb.Min, bb.Max, (hover_look ? ColorRaised : ColorSurface).U32(), 999);
  dl->AddRect(bb.Min, bb.Max, (focus_look ? ColorAccent : ColorBorder).U32(), 999, 0, focus_look ? 2.0f : 1.0f);
  const float cy = pos.y + h / 2;
  ui::DrawText(dl, ImVec2(pos.x + kButtonPadX, cy - cs.y / 2), caption_, Disabled ? ColorTextFaint : ColorText, false,
               kCaptionSize);
  if (Notifications) {
    // The hook moves the layout cursor, so it is put back to where ItemSize left it.
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(pos.x + kButtonPadX + cs.x + kButtonGap, cy - kBell / 2));
    Notifications();
    ImGui::SetCursorScreenPos(saved);
  }
  if (tap) Tap();
}

// ---- Toolbar ----------------------------------------------------------------------

Toolbar::Toolbar(std::vector<ui::Body> leading, std::vector<ui::Body> status_extras, std::function<void()> on_account)
    : Account(std::move(on_account)),
      Now([] { return std::chrono::system_clock::now(); }),
      leading_(std::move(leading)),
      extras_(std::move(status_extras)) {
  // The hook holds this, so the toolbar must stay at one address. Its deleted copy operations also
  // rule out moving.
  Account.Notifications = [this] { DrawBell(); };
}

void Toolbar::SetStatus(std::string_view text, bool busy) {
  if (!text.empty() && busy) {
    status_.assign(text);
    busy_ = true;
    return;
  }
  // A busy call with an empty text ends up here too and just hides the pill. status_ keeps its old
  // text, so busy_ alone tells whether a status is showing.
  busy_ = false;
  // A finished operation's message becomes an info notification.
  if (!text.empty()) NotifyLevel(ui::ToastLevel::Info, text);
}

void Toolbar::NotifyLevel(int level, std::string_view text) {
  if (text.empty()) return;
  // The entry is added before OnNotify runs, so the hook already finds it in the history. The
  // unread count is read after the hook, which may have changed it. Members are used after that
  // call, so the hook must not destroy the toolbar.
  Notifications.Add(std::string(text), Now ? Now() : std::chrono::system_clock::now());
  std::function<bool()> on_notify = OnNotify;
  if (on_notify && on_notify()) {
    SyncUnread();
    return;
  }
  SyncUnread();
  Toast.ShowLevel(level, text);
}

// Drawing reads only this cached flag, so code that changes Notifications directly must call this
// afterwards.
void Toolbar::SyncUnread() { unread_visible_ = Notifications.Unread() > 0; }

void Toolbar::DrawBell() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(kBell, kBell));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ui::DrawIcon(dl, ui::IconNotifications(), ui::ThemeColor("placeholder"), at, ImVec2(at.x + kBell, at.y + kBell));
  // The dot spans 8 to 20 px across and -2 to 10 px down, so it sticks out 2 px past the 18 px
  // bell at the top and right.
  if (unread_visible_) {
    // Overlapping the bell's top right corner.
    const ImVec2 c(at.x + 8 + kDot / 2, at.y - 2 + kDot / 2);
    dl->AddCircleFilled(c, kDot / 2, ColorAccent.U32(), 16);
    // A 1.5 px ring centred on radius 5.25 covers 4.5 to 6, ending flush with the dot's edge.
    dl->AddCircle(c, kDot / 2 - 0.75f, ColorSurface.U32(), 16, 1.5f);
  }
}

void Toolbar::DrawPill(float max_text_width) {
  const std::string shown = ui::Fit(status_, kStatusSize, false, std::max(max_text_width, 1.0f));
  ui::Surface(
      [&] {
        ui::Pad(kPillPadY, kPillPadY, kPillPadX, kPillPadX, [&] {
          std::vector<ui::Body> items;
          items.push_back([] {
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::Dummy(ImVec2(kSpinner, kSpinner));
            ui::DrawSpinner(ImGui::GetWindowDrawList(), at, kSpinner, ColorTextMuted);
          });
          items.push_back([&] { ui::Text(shown, ColorTextMuted, false, kStatusSize); });
          for (const ui::Body& extra : extras_) items.push_back(extra);
          ui::Row(kPillGap, items);
        });
      },
      ColorRaised, 999);
}

void Toolbar::Draw() {
  const float avail = ui::AvailableWidth();
  ui::Pad(8, 8, 12, 16, [&] {
    // 28 is the left and right padding above, 12 + 16.
    const float inner = std::max(avail - 28, 0.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The leading height is known only after drawing, so centring uses the previous frame's. The
    // first frame has 0 and starts 18 px down; 20 px items then settle at 8.
    const float row_h = AccountButton::kMinHeight;
    // Left: the leading items, centred on the row by their last height.
    ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + std::max((row_h - leading_height_) / 2, 0.0f)));
    ImGui::BeginGroup();
    ui::Row(8, leading_);
    ImGui::EndGroup();
    leading_width_ = ImGui::GetItemRectSize().x;
    leading_height_ = ImGui::GetItemRectSize().y;
    // A local copy, because a tap inside Account.Draw may destroy the button and with it this
    // toolbar; the lines after that call read only locals.
    const float left_h = leading_height_;
    // Right: the pill (while busy), then the account button.
    const float button_w = kButtonPadX + ui::MeasureText(Account.Caption(), AccountButton::kCaptionSize, false).x +
                           kButtonGap + kBell + kButtonPadX;
    float right_w = button_w;
    float text_room = 0;
    if (busy_) {
      const float chrome = 2 * kPillPadX + kSpinner + kPillGap + static_cast<float>(extras_.size()) * kPillGap + kRightGap;
      // With no extras, chrome is 24 + 14 + 8 + 12 = 58. An inner width of 600, leading items of
      // 200 and a button of 155 leave 600 - 200 - 12 - 155 - 58 = 175 for the text.
      text_room = std::max(inner - leading_width_ - kRightGap - button_w - chrome, 1.0f);
      const float text_w = std::min(ui::MeasureText(status_, kStatusSize, false).x, text_room);
      right_w += chrome + text_w;
    }
    // Right-aligned, but kept 12 px clear of the leading items; when space runs out the row
    // extends to the right instead of overlapping them.
    float x = p.x + std::max(inner - right_w, leading_width_ + kRightGap);
    if (busy_) {
      const float pill_h = std::max(kStatusSize, kSpinner) + 2 * kPillPadY;
      ImGui::SetCursorScreenPos(ImVec2(x, p.y + (row_h - pill_h) / 2));
      ImGui::BeginGroup();
      DrawPill(text_room);
      ImGui::EndGroup();
      // Advances by the pill's measured width, not the estimate used for right_w.
      x += ImGui::GetItemRectSize().x + kRightGap;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, p.y));
    Account.Draw();
    // The parts were placed at absolute positions, so one dummy from the row's origin claims the
    // whole strip for the layout that follows.
    ImGui::SetCursorScreenPos(p);
    ImGui::Dummy(ImVec2(inner, std::max(row_h, left_h)));
  });
}

}  // namespace hollvane::widgets
