/*
 * Shows a tabbed account popup as a menu overlay on a window's overlay stack. Open adds the
 * overlay and Refresh builds the page for the current tab and sub-page flags out of pieces, taking
 * menu items and embedded content from the slots. State changes set those flags first and then
 * call Refresh, which replaces the whole page. Taps on rows and tabs go through Act, which queues
 * them while the panel is drawing, so the page is not swapped in the middle of a draw.
 */
#include "services/desktop/widgets/account_panel/account_panel.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::widgets::account_panel {

namespace {

constexpr float kPanelGapBelowAnchor = 8;
constexpr float kPanelRoomBelow = 12;
constexpr float kPanelMaxShare = 0.7f;
constexpr const char* kPanelChevron = "\xE2\x80\xBA";   // ›
constexpr const char* kPanelBackArrow = "\xE2\x80\xB9  ";  // ‹ and two spaces

// Local wall-clock time as HH:MM, zero padded: five characters and the terminator fit the buffer.
std::string ClockOf(Time at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

}  // namespace

// Lines the panel's right edge up with the anchor's, but never starts left of the canvas. The
// height is the smaller of the share of the canvas and the room left below. With the anchor's
// bottom at 50, a canvas 800 high gives top 58, room 730 and height 560; a canvas 200 high gives
// room 130, which beats the share of 140. With no room the height is 0, not negative.
ui::TargetRect PopupPlace(ui::TargetRect anchor, ImVec2 canvas) {
  const float left = std::max(anchor.min.x + anchor.Width() - Panel::kWidth, 0.0f);
  const float top = anchor.max.y + kPanelGapBelowAnchor;
  const float room = std::max(canvas.y - top - kPanelRoomBelow, 0.0f);
  const float height = std::min(kPanelMaxShare * canvas.y, room);
  return ui::TargetRect{ImVec2(left, top), ImVec2(left + Panel::kWidth, top + height)};
}

Panel::Panel(ui::OverlayStack* window, std::shared_ptr<entities::account::AccountPresenter> presenter,
             notifications::Notifications* history, bool available, Slots slots)
    : window_(window),
      presenter_(std::move(presenter)),
      history_(history),
      available_(available),
      slots_(std::move(slots)) {}

// The overlay's callbacks capture this panel, so it has to leave the stack before the panel dies.
// The stack must therefore outlive an open panel.
Panel::~Panel() { Close(); }

// Holding an overlay handle is not enough: the stack is asked too, as it may no longer contain
// that overlay.
bool Panel::Visible() const { return overlay_ && window_ != nullptr && window_->Contains(*overlay_); }

// Reopening starts afresh on the profile tab, with any earlier overlay removed first. With no
// window the panel just stays closed.
void Panel::Open(std::function<ui::TargetRect()> anchor) {
  Close();
  if (window_ == nullptr) return;
  anchor_ = std::move(anchor);
  tab_ = Tab::kProfile;
  security_ = false;
  backup_ = false;
  scroll_top_ = true;
  tabs_ = ui::NewSegmented({ui::Tr("account_profile"), ui::Tr("notifications"), ui::Tr("settings")}, 0,
                           [this](int index) { Act([this, index] { Select(static_cast<Tab>(index)); }); });
  close_ = ui::IconButton(ui::AppTheme().Icon("cancel").source, "foreground", ui::Tr("close"),
                          Acting([this] { Close(); }), 18, 28);
  ui::Overlay overlay;
  overlay.kind = ui::OverlayKind::Menu;
  overlay.window_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
  overlay.place = [this] {
    Reposition();
    ImGui::SetNextWindowPos(place_.min, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(place_.Width(), place_.Height()), ImGuiCond_Always);
  };
  overlay.draw = [this] { Draw(); };
  // The stack calls this for Escape and for a click outside the panel: the
  // first may only step back from a sub-page, the second always closes.
  overlay.escape = [this] {
    if (ui::EscapePressedThisFrame()) {
      Escape();
    } else {
      Close();
    }
  };
  // The handle must be stored before Refresh, which builds nothing while overlay_ is empty.
  overlay_ = window_->Add(std::move(overlay));
  Refresh();
}

// Can be called repeatedly: the overlay is removed only if the stack still holds it, and the
// handle is dropped either way.
void Panel::Close() {
  progress_running_ = false;
  if (Visible()) window_->Remove(*overlay_);
  overlay_.reset();
}

void Panel::Escape() {
  // A press is ignored while another overlay lies above the panel.
  if (!Visible() || !window_->IsTop(*overlay_)) return;
  if (backup_) {
    ShowBackup(false);
    return;
  }
  Close();
}

void Panel::Select(Tab tab) {
  tab_ = tab;
  security_ = false;
  backup_ = false;
  if (tabs_) tabs_->Set(static_cast<int>(tab));
  scroll_top_ = true;
  Refresh();
}

// Rebuilds the page from tab_ and the sub-page flags; does nothing when the panel is not on the
// stack.
void Panel::Refresh() {
  if (!overlay_) return;
  progress_running_ = false;
  if (!Visible()) return;
  // Cleared before the builders run, so that progress_running_ comes back on below only if this
  // build set it.
  progress_built_ = false;
  switch (tab_) {
    case Tab::kNotifications:
      page_ = BuildNotifications();
      break;
    case Tab::kSettings:
      if (backup_ && slots_.Backup) {
        page_ = BuildBackup();
      } else {
        // Without a backup slot the page falls back to settings. The flag is cleared to match, or
        // Escape would try to step back from a page that is not shown.
        backup_ = false;
        page_ = BuildSettings();
      }
      break;
    default:
      // An empty security list counts as no security page, and the profile is built instead.
      if (security_ && slots_.Security && !slots_.Security().empty()) {
        page_ = BuildSecurity();
      } else {
        security_ = false;
        page_ = BuildProfile();
      }
      break;
  }
  Reposition();
  if (progress_built_) progress_running_ = true;
}

// Called from the overlay's place callback as well as from Refresh, so the panel follows a moving
// anchor or a resized canvas. Without an ImGui context there is no display size to read, and the
// canvas counts as empty.
void Panel::Reposition() {
  if (!Visible()) return;
  const ui::TargetRect anchor = anchor_ ? anchor_() : ui::TargetRect{};
  const ImVec2 canvas = ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().DisplaySize : ImVec2(0, 0);
  place_ = PopupPlace(anchor, canvas);
}

void Panel::ShowBackup(bool show) {
  EnterSubPage(&backup_, show, &Panel::BackupBack, &Panel::BackupEntry);
  if (show && slots_.BackupShown) slots_.BackupShown();
}

void Panel::ShowSecurity(bool show) {
  EnterSubPage(&security_, show, &Panel::SecurityBack, &Panel::SecurityEntry);
}

// Switches a sub-page on or off and moves keyboard focus to match: to the back row on entering, to
// the row that led there on leaving. The rows are passed as getters because Refresh may create new
// ones, so they are looked up only after it. If the sub-page could not be shown and has no back
// row, focus goes to the entry row.
void Panel::EnterSubPage(bool* flag, bool show, ui::ActionRow* (Panel::*back)() const,
                         ui::ActionRow* (Panel::*entry)() const) {
  *flag = show;
  scroll_top_ = true;
  Refresh();
  ui::ActionRow* back_row = (this->*back)();
  ui::ActionRow* entry_row = (this->*entry)();
  if (show && back_row != nullptr) {
    back_row->RequestFocus();
  } else if (entry_row != nullptr) {
    entry_row->RequestFocus();
  }
}

void Panel::Act(std::function<void()> action) {
  if (!action) return;
  if (drawing_) {
    // An action may call Refresh or Close, so it waits here instead of replacing the page being
    // drawn.
    deferred_.push_back(std::move(action));
    return;
  }
  action();
}

// The result captures this panel and must not outlive it. Act takes its argument by value, so the
// action runs from its own copy and survives even when it rebuilds the page that holds the
// callback.
std::function<void()> Panel::Acting(std::function<void()> action) {
  return [this, action = std::move(action)] { Act(action); };
}

// ---- Notifications ------------------------------------------------------------

Page Panel::BuildNotifications() {
  if (history_ != nullptr) history_->MarkRead();
  // Runs during Refresh, so a handler that calls Refresh directly while this tab is open would
  // recurse without end.
  if (OnRead) OnRead();
  Card card;
  if (history_ == nullptr || history_->Items().empty()) {
    card.Pieces.push_back(Piece{.Kind = PieceKind::kParagraph, .Text = ui::Tr("notifications_empty")});
    return Page{{std::move(card)}};
  }
  Piece clear{.Kind = PieceKind::kButton, .Text = ui::Tr("notifications_clear")};
  clear.OnTap = Acting([this] {
    history_->Clear();
    history_->MarkRead();
    Refresh();
  });
  card.Pieces.push_back(std::move(clear));
  for (const notifications::Notification& n : history_->Items()) {
    card.Pieces.push_back(Piece{.Kind = PieceKind::kSeparator});
    card.Pieces.push_back(
        Piece{.Kind = PieceKind::kCaption, .Text = ClockOf(n.At), .Size = 12, .Color = ui::ColorTextFaint});
    card.Pieces.push_back(Piece{.Kind = PieceKind::kParagraph, .Text = n.Text});
  }
  return Page{{std::move(card)}};
}

// ---- Settings and backup --------------------------------------------------------

Page Panel::BuildSettings() {
  // Dropped first, so that without a backup slot no row from an earlier page is left to receive
  // focus.
  backup_entry_.reset();
  Card card;
  card.Pieces = MenuRows(slots_.Settings, Style::kSettings);
  if (slots_.Backup) {
    card.Pieces.push_back(Piece{.Kind = PieceKind::kSeparator});
    backup_entry_ = std::make_shared<ui::ActionRow>(ui::Tr("backup_nav_title"), ui::Tr("backup_nav_title"),
                                                    ui::Tr("backup_nav_subtitle"), ui::ColorText,
                                                    Acting([this] { ShowBackup(true); }));
    backup_entry_->Chevron = kPanelChevron;
    card.Pieces.push_back(Piece{.Kind = PieceKind::kActionRow, .Row = backup_entry_});
  }
  return Page{{std::move(card)}};
}

// Makes the row that leads out of a sub-page. The caller's pointer shares the row with the page,
// which lets EnterSubPage focus it later.
Piece Panel::SubPageBack(std::shared_ptr<ui::ActionRow>& keep, const std::string& text,
                         std::function<void()> leave) {
  keep = std::make_shared<ui::ActionRow>(text, kPanelBackArrow + text, "", ui::ColorTextMuted, Acting(std::move(leave)));
  keep->Chevron.clear();
  return Piece{.Kind = PieceKind::kActionRow, .Row = keep};
}

Page Panel::BuildBackup() {
  Card card;
  card.Pieces.push_back(SubPageBack(backup_back_, ui::Tr("backup_back_to_settings"), [this] { ShowBackup(false); }));
  const std::string title = ui::Tr("backup_nav_title");
  const std::string subtitle = ui::Tr("backup_nav_subtitle");
  Piece heading{.Kind = PieceKind::kCaption, .Text = title, .Bold = true, .Size = 15};
  heading.Children.push_back(
      Piece{.Kind = PieceKind::kCaption, .Text = subtitle, .Size = 11, .Color = ui::ColorTextMuted});
  card.Pieces.push_back(std::move(heading));
  if (slots_.Backup) card.Pieces.push_back(Piece{.Kind = PieceKind::kContent, .Content = slots_.Backup(kRowWidth)});
  return Page{{std::move(card)}};
}

// ---- Rows -----------------------------------------------------------------------

std::vector<Piece> Panel::MenuRows(const ItemsFunc& slot, Style style) {
  std::vector<Piece> rows;
  if (!slot) return rows;
  // On the settings tab the extra content goes in once, before the first button, or at the end if
  // there is none: check box, button, button becomes check box, extra, button, button.
  bool extra_placed = false;
  for (const ui::MenuItem& item : slot()) {
    if (item.separator) continue;
    if (!item.action) {
      rows.push_back(Piece{.Kind = PieceKind::kParagraph, .Text = item.label});
      continue;
    }
    Piece row = ItemRow(item, style);
    if (style == Style::kSettings && row.Kind == PieceKind::kButton && !extra_placed && slots_.SettingsExtra) {
      rows.push_back(Piece{.Kind = PieceKind::kContent, .Content = slots_.SettingsExtra(kRowWidth)});
      extra_placed = true;
    }
    rows.push_back(std::move(row));
  }
  if (style == Style::kSettings && !extra_placed && slots_.SettingsExtra) {
    rows.push_back(Piece{.Kind = PieceKind::kContent, .Content = slots_.SettingsExtra(kRowWidth)});
  }
  return rows;
}

// Items are recognised by their translated label, so a slot must build its labels from the same
// translation keys; an item that matches none becomes an ordinary button.
Piece Panel::ItemRow(const ui::MenuItem& item, Style style) {
  if (style == Style::kSettings && item.label == ui::Tr("check_updates_setting")) {
    Piece check{.Kind = PieceKind::kCheckBox, .Text = item.label, .Disabled = item.disabled, .Checked = item.checked};
    check.OnTap = Acting([this, action = item.action] {
      action();
      // The tick was copied from the item when the page was built, so the slot is read again to
      // show the new state.
      Refresh();
    });
    return check;
  }
  Piece button{.Kind = PieceKind::kButton, .Text = item.label, .Disabled = item.disabled};
  if (item.label == ui::Tr("sign_in")) button.Importance = ui::Importance::High;
  if (style == Style::kProfile) {
    if (item.label == ui::Tr("sign_out")) button.Icon = ui::AppTheme().Icon("logout").source;
    if (item.label == ui::Tr("account_edit_signature")) button.Icon = ui::AppTheme().Icon("documentCreate").source;
    // Sign-in keeps its high importance on the profile tab; the other buttons there are toned
    // down.
    if (button.Importance != ui::Importance::High) button.Importance = ui::Importance::Low;
    button.Dressed = true;
    button.OnTap = Acting([this, action = item.action] {
      // The panel leaves the stack before the action runs, so an overlay the action opens does not
      // share the stack with it.
      Close();
      action();
    });
  } else {
    button.OnCard = true;
    button.OnTap = Acting(item.action);
  }
  if (item.disabled) button.OnTap = nullptr;
  return button;
}

}  // namespace hollvane::widgets::account_panel
