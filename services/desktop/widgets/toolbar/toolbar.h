// The main toolbar: the strip across the top of the main window. At its
// left end the items the shell hands it (the section switcher); at its
// right end a status pill with a spinner for long work, and the account
// button, which also carries the notifications bell with its unread dot.
//
// It owns the window's notification history (the 50 newest, newest first)
// and the toast host; screens reach the user through NotifyLevel, Notify and
// SetStatus. Every notification enters the history and shows as a toast
// unless OnNotify says the history is on screen. The shell draws the toast
// host over the page area (Toast.Draw).
//
// UI thread only; background work posts to the UI thread before it calls in.
// The spinner asks for animation frames only while a status is busy.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/time.h"
#include "services/desktop/shared/lib/notifications/notifications.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/toast.h"

namespace hollvane::widgets {

class AccountButton {
 public:
  static constexpr float kCaptionSize = 13;
  static constexpr float kMaxCaptionWidth = 152;
  static constexpr float kMinHeight = 36;

  // The caption starts as the translation of "account_button".
  explicit AccountButton(std::function<void()> on_tapped);

  bool Disabled = false;
  std::function<void()> OnTapped;
  // Drawn at the button's right end (the toolbar's bell).
  ui::Body Notifications;

  // An empty caption shows "account_button"; a long one is fitted to 152 px.
  void SetAccount(std::string_view caption);
  // The caption as shown.
  const std::string& Caption() const { return caption_; }

  // Draws it at the cursor. A click taps it and focuses it; while focused,
  // Return, keypad Enter and Space tap it. The tap runs last.
  void Draw();
  void Tap();

  bool Hovered() const { return hovered_; }
  bool Focused() const { return focused_; }
  // Where it was last drawn (absolute), for the pop-up under it.
  ImVec2 DrawnMin() const { return drawn_min_; }
  ImVec2 DrawnMax() const { return drawn_max_; }

 private:
  std::string caption_;
  ImVec2 drawn_min_{0, 0}, drawn_max_{0, 0};
  bool hovered_ = false;
  bool focused_ = false;
  bool pressed_ = false;
};

class Toolbar {
 public:
  // `leading` for the left end, `status_extras` inside the status pill after
  // the spinner and the text, `on_account` the account button's tap.
  Toolbar(std::vector<ui::Body> leading, std::vector<ui::Body> status_extras, std::function<void()> on_account);
  Toolbar(const Toolbar&) = delete;
  Toolbar& operator=(const Toolbar&) = delete;

  AccountButton Account;
  notifications::Notifications Notifications;
  // Stamps notifications; the system clock unless replaced.
  std::function<Time()> Now;
  ui::Toast Toast;
  // Asked on every new notification: true means the history is on screen
  // (then no toast is shown). Optional.
  std::function<bool()> OnNotify;

  // A busy status with a text shows the pill with the spinner; anything
  // else hides it, and a non-empty text then becomes an info notification.
  void SetStatus(std::string_view text, bool busy);
  // Records a notification and shows it as a toast unless the history is on
  // screen. An empty text does nothing.
  void NotifyLevel(int level, std::string_view text);
  void NotifyLevel(ui::ToastLevel level, std::string_view text) { NotifyLevel(static_cast<int>(level), text); }
  void Notify(std::string_view text) { NotifyLevel(ui::ToastLevel::Info, text); }
  void NotifySuccess(std::string_view text) { NotifyLevel(ui::ToastLevel::Success, text); }
  void NotifyWarning(std::string_view text) { NotifyLevel(ui::ToastLevel::Warning, text); }
  void NotifyError(std::string_view text) { NotifyLevel(ui::ToastLevel::Error, text); }
  // The unread dot follows the history's unread count.
  void SyncUnread();

  bool PillVisible() const { return busy_; }
  bool SpinnerRunning() const { return busy_; }
  bool UnreadVisible() const { return unread_visible_; }
  const std::string& StatusText() const { return status_; }

  // Draws the toolbar row across the available width at the cursor.
  void Draw();

 private:
  void DrawBell();
  void DrawPill(float max_text_width);

  std::vector<ui::Body> leading_;
  std::vector<ui::Body> extras_;
  std::string status_;
  bool busy_ = false;
  bool unread_visible_ = false;
  float leading_width_ = 0;  // as last drawn
  float leading_height_ = 0;
};

}  // namespace hollvane::widgets
