// The security sub-page of the profile tab: the password, key, session and
// deletion actions in their groups. While the account's keys are locked on
// this computer every row becomes a way to unlock them.
#include <utility>

#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/widgets/account_panel/account_panel.h"

namespace hollvane::widgets::account_panel {

// Puts the back row, the title and the state notices first, then the actions under their group
// captions. The notices do not end the build: the actions are listed below them in each state.
Page Panel::BuildSecurity() {
  Card card{.Gap = 4};
  card.Pieces.push_back(
      SubPageBack(security_back_, ui::Tr("account_security_back"), [this] { ShowSecurity(false); }));
  card.Pieces.push_back(Piece{.Kind = PieceKind::kCaption, .Text = ui::Tr("account_security"), .Bold = true, .Size = 15});

  // Rows act on the view of the moment the page was built; a change of the
  // account rebuilds the page.
  const entities::account::AccountView view = presenter_->View();
  // Offline wins when both flags are set, so one of these two lines shows at most. The pending
  // banner is independent and can follow either.
  if (view.Offline) {
    card.Pieces.push_back(Piece{.Kind = PieceKind::kParagraph, .Text = ui::Tr("account_security_offline")});
  } else if (view.LocalFailed) {
    card.Pieces.push_back(Piece{.Kind = PieceKind::kParagraph, .Text = ui::Tr("sign_in_local_failed")});
  }
  if (view.Account.Status.Pending) {
    card.Pieces.push_back(Piece{.Kind = PieceKind::kParagraph, .Text = ui::Tr("pending_banner")});
  }

  const bool locked_here = view.Account.Status.SignedIn && !view.Account.Status.Unlocked;
  // Decides what a tap does, while unlock_reachable decides whether a row with no usable item of
  // its own stays live.
  const bool unlock_instead = locked_here && static_cast<bool>(slots_.Unlock);
  const bool unlock_reachable = unlock_instead && !view.Offline;
  std::string group;
  bool group_open = false;
  // An unset slot counts as an empty list, which leaves a page with the back row, the title and
  // the notices.
  for (SecurityAction& action : slots_.Security ? slots_.Security() : std::vector<SecurityAction>{}) {
    // Compares with the previous action only, so the actions of one group must be adjacent: groups
    // A, B, A would give three captions. group_open keeps a separator from standing above the
    // first caption.
    if (action.Group != group) {
      if (group_open) card.Pieces.push_back(Piece{.Kind = PieceKind::kSeparator});
      card.Pieces.push_back(Piece{.Kind = PieceKind::kCaption,
                                  .Text = action.Group,
                                  .Size = 11,
                                  .Color = ui::ColorTextMuted,
                                  .Inset = ImVec2(8, 8)});
      group = action.Group;
      group_open = true;
    }
    const bool usable = action.Item && !action.Item->disabled && action.Item->action;
    // Copied out, because the tap callback outlives the loop's list of actions.
    std::function<void()> run = usable ? action.Item->action : std::function<void()>();
    auto row = std::make_shared<ui::ActionRow>(action.Label, action.Title, action.Detail, action.Tone,
                                               Acting([this, unlock_instead, run] {
                                                 // Unlocking takes precedence over the row's own
                                                 // action, even when that action is usable. In both
                                                 // cases the panel is closed before the work starts.
                                                 if (unlock_instead) {
                                                   Close();
                                                   slots_.Unlock();
                                                 } else if (run) {
                                                   Close();
                                                   run();
                                                 }
                                               }));
    row->Chevron = "\xE2\x80\xBA";
    // For an action with no item: locked and online, the row is live and leads to the unlock;
    // locked and offline, or already unlocked, it is disabled.
    row->Disabled = !usable && !unlock_reachable;
    card.Pieces.push_back(Piece{.Kind = PieceKind::kActionRow, .Row = std::move(row)});
  }
  return Page{{std::move(card)}};
}

}  // namespace hollvane::widgets::account_panel
