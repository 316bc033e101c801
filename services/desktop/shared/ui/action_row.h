// ActionRow: a full-width row button of settings lists, with a title, an
// optional detail line under it and a chevron at the right end.
//
// Drawn every frame with Draw, which also handles its input: a primary
// click taps it and gives it keyboard focus; while focused, Return, keypad
// Enter and Space tap it. A disabled row ignores taps, hover and focus. The
// action runs last in Draw and may destroy the row. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <imgui.h>

#include "services/desktop/shared/ui/palette.h"

namespace hollvane::ui {

class ActionRow {
 public:
  // `label` is the row's button text (not drawn: it names the row); the
  // chevron starts as "›".
  ActionRow(std::string label, std::string title, std::string detail, std::optional<Rgba> tone,
            std::function<void()> on_tapped);

  std::string Label;
  std::string Title;
  std::string Detail;
  std::string Chevron = "\xE2\x80\xBA";  // U+203A
  std::optional<Rgba> Tone;             // title colour; ColorText when unset
  bool Disabled = false;
  std::function<void()> OnTapped;

  // The row across `width` (the available width when 0 or less, at least
  // 100) at the cursor.
  void Draw(float width = 0);
  // Runs the action unless the row is disabled (a toolkit button's tap).
  void Tap();
  // Takes the keyboard focus when it is next drawn enabled.
  void RequestFocus() { focus_requested_ = true; }

  ImVec2 MinSize() const;
  std::string AccessibilityLabel() const;
  bool Hovered() const { return hovered_; }
  bool Focused() const { return focused_; }

  // The texts as last drawn, fitted to the row.
  const std::string& ShownTitle() const { return shown_title_; }
  const std::string& ShownDetail() const { return shown_detail_; }
  // Where the title was placed, relative to the row.
  ImVec2 TitlePos() const { return title_pos_; }

  static constexpr float kTitleSize = 13;
  static constexpr float kDetailSize = 11;
  static constexpr float kChevronSize = 18;

 private:
  bool hovered_ = false;
  bool focused_ = false;
  bool pressed_ = false;
  bool focus_requested_ = false;
  std::string shown_title_, shown_detail_;
  ImVec2 title_pos_{0, 0};
};

}  // namespace hollvane::ui
