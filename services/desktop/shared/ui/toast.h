// Toasts: a short message card floating at the top centre of the page
// area for a few seconds. One host shows at most one card; a new message
// replaces the card on screen and gets its own full time. The level gives
// the card its colours, icon and time on screen. A tap anywhere on the card
// (its close mark included) hides it. While the pointer rests on the card
// its time does not run out, so a tap aimed at the card never falls on what
// lies behind it.
//
// The owner draws the host over the page area every frame with Draw; the
// card lies above the page's own windows and takes no space. Each card has
// a token: its hide timer hides it only while no newer card was shown, so a
// late timer never hides a newer message.
//
// UI thread only. The hide timer only hands its step to the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::ui {

// Also the level of a notification.
enum class ToastLevel : int { Info = 0, Success = 1, Warning = 2, Error = 3 };

struct ToastStyle {
  Rgba accent, fill, border;
  std::string_view icon;  // embedded icon name
  std::chrono::milliseconds duration;
};

// The style of a level; a level outside 0 to 3 gets the info style.
const ToastStyle& ToastStyleOf(int level);

// The text's words joined with single spaces, no space at either end.
std::string NormalizeSpace(std::string_view text);

// The text as one or two lines no wider than `width` at `size`: a text
// that fits (or a width of 0 or less) is one line; otherwise as many words
// as fit on the first line and the rest, fitted with "…", on the second;
// a first word that does not fit alone is fitted on the first line.
std::vector<std::string> WrapToastLines(std::string_view text, float size, float width);

class Toast {
 public:
  Toast();
  Toast(const Toast&) = delete;
  Toast& operator=(const Toast&) = delete;

  // True while the side panel at the window's right edge is open: the card
  // then keeps out of the rightmost 400 px. Optional.
  std::function<bool()> PanelVisible;

  void ShowLevel(int level, std::string_view text);
  void ShowLevel(ToastLevel level, std::string_view text) { ShowLevel(static_cast<int>(level), text); }
  void Show(std::string_view text) { ShowLevel(ToastLevel::Info, text); }
  void ShowInfo(std::string_view text) { ShowLevel(ToastLevel::Info, text); }
  void ShowSuccess(std::string_view text) { ShowLevel(ToastLevel::Success, text); }
  void ShowWarning(std::string_view text) { ShowLevel(ToastLevel::Warning, text); }
  void ShowError(std::string_view text) { ShowLevel(ToastLevel::Error, text); }
  // Removes the card.
  void Hide();

  // Lays the host over the absolute area [min, max] and draws the card.
  void Draw(ImVec2 min, ImVec2 max);

  bool Visible() const { return visible_; }
  // The card on screen (or last shown).
  int Level() const { return level_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  float CardWidth() const { return card_w_; }
  float CardHeight() const { return card_h_; }
  // The width a new card may use: the host's, less 400 px while the side
  // panel is visible; 0 before the host was laid out.
  float AvailableWidth() const;
  // Where the card goes in a host `host_width` wide: its x and width
  // (relative to the host; y is always 12).
  ImVec2 Place(float host_width) const;
  // Where the card was drawn last, absolute.
  TargetRect CardRect() const { return card_rect_; }
  // True while the pointer was on the card in the last frame drawn.
  bool PointerOnCard() const { return pointer_on_; }

  static constexpr float kTextSize = 13;
  static constexpr float kPanelWidth = 400;
  static constexpr float kTop = 12;
  // How long a card stays after the pointer left it, once its time is over.
  static constexpr std::chrono::milliseconds kLinger{1000};

 private:
  void DrawCard(ImVec2 at, float width);
  // The hide timer's step for the card `token`: hides it, or waits on while
  // the pointer is on it.
  void Expire(std::uint64_t token);

  std::uint64_t shown_ = 0;  // counts the cards shown
  bool visible_ = false;
  bool pointer_on_ = false;
  int level_ = 0;
  std::vector<std::string> lines_;
  float card_w_ = 0, card_h_ = 0, text_h_ = 0;
  float host_w_ = 0;
  TargetRect card_rect_;
  Timer timer_;
  std::unique_ptr<Clickable> tap_;  // the whole card is its tap target
};

}  // namespace hollvane::ui
