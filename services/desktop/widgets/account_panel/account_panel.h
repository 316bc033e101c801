// Panel: the account pop-up that hangs below the toolbar's account button.
// Three tabs: the profile (the account's state, its actions and a security
// sub-page), the notifications the toolbar collected, and the settings (the
// shell's settings entries, a block of its own and a cloud-backup
// sub-page). It owns no account logic: it shows the shared account view and
// what the shell hands it through Slots, and builds the shown page anew on
// every Refresh.
//
// A built page is a list of cards of pieces (paragraphs, buttons, check
// boxes, action rows, captions...), kept until the next Refresh and drawn
// each frame; tests read it through Shown(). Taps that come while the page
// is drawn run once the frame is done with it, since most of them close or
// rebuild the panel.
//
// UI thread only. The window's overlay stack, the presenter and the history
// must outlive the panel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "services/desktop/entities/account/model/account_presenter.h"
#include "services/desktop/shared/lib/notifications/notifications.h"
#include "services/desktop/shared/ui/action_row.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/segmented.h"
#include "services/desktop/shared/ui/tooltip.h"
#include "services/desktop/widgets/account_panel/security_action.h"

namespace hollvane::widgets::account_panel {

enum class Tab : int { kProfile = 0, kNotifications = 1, kSettings = 2 };

using ItemsFunc = std::function<std::vector<ui::MenuItem>()>;
// A block drawn `width` wide.
using ContentFunc = std::function<ui::Body(float width)>;

// What the shell hands the panel; each may be empty.
struct Slots {
  ItemsFunc Primary;    // the profile's sign-out button and action rows
  ItemsFunc Signature;  // the row beside the local signature
  ItemsFunc Settings;   // the settings rows
  std::function<std::vector<SecurityAction>()> Security;  // empty: no security sub-page
  std::function<void()> Unlock;  // what a security row runs while the keys are locked here
  std::function<void()> Retry;   // "Check again"
  ContentFunc SettingsExtra;     // a block among the settings rows
  ContentFunc Backup;            // the backup sub-page's body; empty: no such sub-page
  std::function<void()> BackupShown;  // the backup sub-page was opened
};

enum class PieceKind {
  kParagraph,  // Text wrapped; Muted: small and in the muted colour
  kButton,     // Text, Importance, Icon, Disabled, Dressed; OnTap
  kCheckBox,   // Text, Checked, Disabled; OnTap
  kActionRow,  // Row
  kSeparator,
  kCaption,    // Text at Size in Color, bold when Bold
  kHeader,     // the profile header: Text (the title), Children (the sign-out button)
  kBeside,     // Children[0] (a button) at the right, Text beside it
  kContent,    // Content
  kProgress,   // the activity indicator
};

struct Piece {
  PieceKind Kind = PieceKind::kParagraph;
  std::string Text;
  bool Muted = false;
  bool Bold = false;
  float Size = 0;  // 0: the theme's text size
  ui::Rgba Color = ui::ColorText;
  ui::Importance Importance = ui::Importance::Medium;
  const ui::Resource* Icon = nullptr;
  bool Disabled = false;
  bool Checked = false;
  bool Dressed = false;   // a profile button, on its rounded rectangle
  bool OnCard = false;    // a settings button, on its rounded rectangle
  ImVec2 Inset{0, 0};     // left and top inset of a caption
  std::function<void()> OnTap;
  std::shared_ptr<ui::ActionRow> Row;
  ui::Body Content;
  std::vector<Piece> Children;
  ui::TargetRect Drawn;  // where it was last drawn (absolute)
};

struct Card {
  std::vector<Piece> Pieces;
  float Gap = 8;
  bool Framed = false;  // on the card background
};

struct Page {
  std::vector<Card> Cards;
  float Gap = 12;
};

// Where the pop-up stands for an anchor and a canvas: its right edge at the
// anchor's, never left of 0, 8 below the anchor; as high as the smaller of
// 70 % of the canvas and the room below less 12.
ui::TargetRect PopupPlace(ui::TargetRect anchor, ImVec2 canvas);

class Panel {
 public:
  static constexpr float kWidth = 400;
  static constexpr float kRowWidth = 368;
  static constexpr float kProfileWidth = 352;

  // `available`: whether this build offers sign-in at all.
  Panel(ui::OverlayStack* window, std::shared_ptr<entities::account::AccountPresenter> presenter,
        notifications::Notifications* history, bool available, Slots slots);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Run each time the notifications page is built.
  std::function<void()> OnRead;
  // The application's version line in the footer.
  std::string Version;

  // Shows the panel below the anchor, on the profile tab, built from
  // scratch. The anchor is asked again whenever the pop-up is placed.
  void Open(std::function<ui::TargetRect()> anchor);
  void Close();
  // Only while the panel is the top overlay: leaves the backup sub-page, or
  // closes the panel.
  void Escape();
  void Select(Tab tab);
  void Refresh();
  // Places the shown pop-up for the anchor and the canvas as they are now.
  void Reposition();
  void ShowBackup(bool show);
  void ShowSecurity(bool show);

  bool Visible() const;
  Tab Selected() const { return tab_; }
  entities::account::AccountPresenter& Presenter() { return *presenter_; }

  // For the shell's layout and tests.
  const Page& Shown() const { return page_; }
  bool SecurityShown() const { return security_; }
  bool BackupShown() const { return backup_; }
  bool ProgressRunning() const { return progress_running_; }
  // The pop-up's place as last computed (absolute).
  ui::TargetRect Place() const { return place_; }
  ui::Segmented& Tabs() { return *tabs_; }
  ui::ActionRow* SecurityEntry() const { return security_entry_.get(); }
  ui::ActionRow* SecurityBack() const { return security_back_.get(); }
  ui::ActionRow* BackupEntry() const { return backup_entry_.get(); }
  ui::ActionRow* BackupBack() const { return backup_back_.get(); }

 private:
  enum class Style { kSettings, kProfile };

  Page BuildNotifications();
  Page BuildSettings();
  Page BuildBackup();
  Page BuildProfile();   // profile.cpp
  Page BuildSecurity();  // security.cpp
  std::vector<Piece> MenuRows(const ItemsFunc& slot, Style style);
  Piece ItemRow(const ui::MenuItem& item, Style style);
  Piece SubPageBack(std::shared_ptr<ui::ActionRow>& keep, const std::string& text, std::function<void()> leave);
  void EnterSubPage(bool* flag, bool show, ui::ActionRow* (Panel::*back)() const,
                    ui::ActionRow* (Panel::*entry)() const);
  // Runs the tap now, or once the frame is done with the page.
  void Act(std::function<void()> action);
  std::function<void()> Acting(std::function<void()> action);

  void Draw();  // account_panel_draw.cpp
  void DrawPage();
  void AskFrameWhileTheScrollRangeChanges();
  void DrawPiece(Piece& piece, float width);

  ui::OverlayStack* const window_;
  const std::shared_ptr<entities::account::AccountPresenter> presenter_;
  notifications::Notifications* const history_;
  const bool available_;
  const Slots slots_;
  std::function<ui::TargetRect()> anchor_;
  std::optional<ui::OverlayId> overlay_;
  std::unique_ptr<ui::Segmented> tabs_;
  std::unique_ptr<ui::Clickable> close_;
  Tab tab_ = Tab::kProfile;
  bool security_ = false;
  bool backup_ = false;
  std::shared_ptr<ui::ActionRow> security_entry_, security_back_, backup_entry_, backup_back_;
  bool progress_built_ = false;
  bool progress_running_ = false;
  Page page_;
  ui::TargetRect place_;
  bool scroll_top_ = false;
  bool drawing_ = false;
  int relayouts_ = 0;  // frames in a row whose page changed its height
  std::vector<std::function<void()>> deferred_;
};

}  // namespace hollvane::widgets::account_panel
