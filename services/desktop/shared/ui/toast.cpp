#include "services/desktop/shared/ui/toast.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/text.h"

namespace hollvane::ui {
namespace {

using std::chrono::milliseconds;

constexpr float kMaxWidth = 460;
constexpr float kMinWidth = 300;
constexpr float kSideRoom = 32;    // kept free around the card in the host
constexpr float kChrome = 86;      // card width not available to the text
constexpr float kMinTextWidth = 40;
constexpr float kLineGap = 2;
constexpr float kIconSize = 18;
constexpr float kCloseSize = 14;
constexpr float kRadius = 12;
constexpr float kShadowSide = 2, kShadowDrop = 4;

float Width(std::string_view s, float size) { return MeasureText(s, size, false).x; }

const ToastStyle kStyles[] = {
    {ColorInfo, ColorInfoFill, ColorInfoEdge, "info", milliseconds(4000)},
    {ColorSuccess, ColorSuccessFill, ColorSuccessEdge, "check", milliseconds(4000)},
    {ColorWarning, ColorWarningFill, ColorWarningEdge, "warning", milliseconds(7000)},
    {ColorError, ColorErrorFill, ColorErrorEdge, "error", milliseconds(7000)},
};

}  // namespace

const ToastStyle& ToastStyleOf(int level) {
  if (level < 0 || level > 3) level = 0;
  return kStyles[level];
}

std::string NormalizeSpace(std::string_view text) {
  std::string out;
  for (std::string_view w : SplitWords(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::vector<std::string> WrapToastLines(std::string_view text, float size, float width) {
  const std::string normal = NormalizeSpace(text);
  if (normal.empty()) return {""};
  if (!(width > 0) || Width(normal, size) <= width) return {normal};
  const std::vector<std::string_view> views = SplitWords(normal);
  const std::vector<std::string> words(views.begin(), views.end());
  if (words.size() == 1) return {Fit(words[0], size, false, width)};
  std::string first;
  size_t next = 0;
  while (next < words.size()) {
    std::string candidate = first.empty() ? words[next] : first + " " + words[next];
    if (Width(candidate, size) <= width) {
      first = std::move(candidate);
      ++next;
      continue;
    }
    if (first.empty()) {
      // The first word alone is too wide: it is cut, and the rest goes on.
      first = Fit(words[0], size, false, width);
      next = 1;
    }
    break;
  }
  if (next >= words.size()) return {first};
  std::string rest;
  for (size_t i = next; i < words.size(); ++i) {
    if (!rest.empty()) rest += ' ';
    rest += words[i];
  }
  return {first, Fit(rest, size, false, width)};
}

Toast::Toast() {
  tap_ = std::make_unique<Clickable>(nullptr, [this] { Hide(); });
  tap_->Normal = ColorTransparent;
  tap_->Hover = ColorHover;
  tap_->Radius = kRadius;
}

float Toast::AvailableWidth() const {
  if (host_w_ <= 0) return 0;
  if (PanelVisible && PanelVisible()) return std::max(host_w_ - kPanelWidth, 0.0f);
  return host_w_;
}

void Toast::ShowLevel(int level, std::string_view text) {
  const ToastStyle& style = ToastStyleOf(level);
  level_ = (level < 0 || level > 3) ? 0 : level;
  const std::uint64_t token = ++shown_;
  const std::string normal = NormalizeSpace(text);

  const float avail = AvailableWidth();
  const float limit = avail > 0 ? std::min(kMaxWidth, std::max(avail - kSideRoom, kMinWidth)) : kMaxWidth;
  card_w_ = std::min(std::max(Width(normal, kTextSize) + kChrome, kMinWidth), limit);
  const float text_w = std::max(card_w_ - kChrome, kMinTextWidth);
  lines_ = WrapToastLines(normal, kTextSize, text_w);
  const float n = static_cast<float>(lines_.size());
  text_h_ = n * kTextSize + (n - 1) * kLineGap;
  card_h_ = std::max(text_h_, kIconSize) + 20;
  visible_ = true;

  // Replacing the handle cancels the older card's timer; the token keeps a
  // step that was already on its way from hiding this card.
  timer_ = AfterDelay(style.duration, [this, token] { Expire(token); });
}

void Toast::Expire(std::uint64_t token) {
  if (shown_ != token) return;
  if (!pointer_on_) {
    Hide();
    return;
  }
  // The pointer is on the card, maybe on its way to the close mark: hiding
  // now would hand the coming tap to what lies behind the card.
  timer_ = AfterDelay(kLinger, [this, token] { Expire(token); });
}

void Toast::Hide() {
  visible_ = false;
  pointer_on_ = false;
  timer_.Cancel();
}

ImVec2 Toast::Place(float host_width) const {
  const float w = std::max(host_width, 0.0f);
  const float w2 = (PanelVisible && PanelVisible()) ? std::max(w - kPanelWidth, 0.0f) : w;
  float width = std::min(card_w_, std::max(w2 - kSideRoom, 0.0f));
  if (width <= 0) width = std::min(card_w_, w);
  return ImVec2(std::max((w2 - width) / 2, 0.0f), width);
}

void Toast::Draw(ImVec2 min, ImVec2 max) {
  host_w_ = std::max(max.x - min.x, 0.0f);
  if (!std::isfinite(host_w_)) host_w_ = 0;
  pointer_on_ = false;
  if (!visible_) return;
  const ImVec2 place = Place(host_w_);
  if (place.y <= 0) return;
  DrawCard(ImVec2(min.x + place.x, min.y + kTop), place.y);
}

void Toast::DrawCard(ImVec2 at, float width) {
  const ToastStyle& style = ToastStyleOf(level_);
  card_rect_ = TargetRect{at, ImVec2(at.x + width, at.y + card_h_)};
  // A tap on the card is the card's, never a click outside an open menu.
  if (OverlayStack* canvas = CurrentCanvas()) canvas->NoteFloating(card_rect_.min, card_rect_.max);
  // A window of its own, so the card lies above the page's windows; the
  // shadow shows 2 px at each side and 4 px below.
  ImGui::SetNextWindowPos(ImVec2(at.x - kShadowSide, at.y));
  ImGui::SetNextWindowSize(ImVec2(width + 2 * kShadowSide, card_h_ + kShadowDrop));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  char name[48];
  std::snprintf(name, sizeof name, "##toast-%p", static_cast<void*>(this));
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // The card is drawn with the page, which an open pop-up menu holds
  // disabled; the card itself stays tappable. Under a modal its backdrop
  // takes the pointer, so nothing reaches the card there.
  ImGui::PushItemFlag(ImGuiItemFlags_Disabled, false);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + width, at.y + card_h_);
  DrawRect(dl, ImVec2(at.x - kShadowSide, at.y + kShadowDrop), ImVec2(end.x + kShadowSide, end.y + kShadowDrop),
           ColorShadow, kRadius);
  DrawRect(dl, at, end, style.fill, kRadius, style.border, 1.5f);

  const float text_h = text_h_;
  const float inner_h = std::max(text_h, kIconSize);
  tap_->Content = [this, &style, width, text_h, inner_h] {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, card_h_));
    ImDrawList* d = ImGui::GetWindowDrawList();
    const float top = p.y + 10;
    // Accent bar and level icon at the left, centred on the text.
    DrawRect(d, ImVec2(p.x + 8, top), ImVec2(p.x + 12, top + inner_h), style.accent, 2);
    const float icon_y = top + (inner_h - kIconSize) / 2;
    DrawIcon(d, MaterialIcon(style.icon), style.accent, ImVec2(p.x + 22, icon_y),
             ImVec2(p.x + 22 + kIconSize, icon_y + kIconSize));
    // The close mark at the right; part of the card's tap target.
    const float close_x = p.x + width - 12 - kCloseSize;
    const float close_y = top + (inner_h - kCloseSize) / 2;
    DrawIcon(d, MaterialIcon("close"), ColorTextMuted, ImVec2(close_x, close_y),
             ImVec2(close_x + kCloseSize, close_y + kCloseSize));
    // The lines, centred vertically, clipped to the text column.
    const float text_x = p.x + 50;
    const float text_right = std::max(text_x, close_x - 10);
    float y = top + (inner_h - text_h) / 2;
    d->PushClipRect(ImVec2(text_x, p.y), ImVec2(text_right, p.y + card_h_), true);
    for (const std::string& line : lines_) {
      DrawText(d, ImVec2(text_x, y), line, ColorText, false, kTextSize);
      y += kTextSize + kLineGap;
    }
    d->PopClipRect();
  };
  ImGui::SetCursorScreenPos(at);
  tap_->Draw(ImVec2(width, card_h_));
  pointer_on_ = visible_ && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                ImGui::IsMouseHoveringRect(card_rect_.min, card_rect_.max, false);
  ImGui::PopItemFlag();
  ImGui::End();
  ImGui::PopStyleVar(4);
}

}  // namespace hollvane::ui
