// The profile tab: who is signed in and in what state, the actions that fit
// that state, the local signature, and the entry to the security sub-page.
#include <optional>
#include <utility>

#include "services/desktop/entities/account/profile.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/widgets/account_panel/account_panel.h"

namespace hollvane::widgets::account_panel {

namespace {

constexpr float kProfileMutedSize = 11;

Piece ProfileMuted(std::string text) {
  return Piece{.Kind = PieceKind::kParagraph, .Text = std::move(text), .Muted = true, .Size = kProfileMutedSize};
}

}  // namespace

// Builds up to three cards from one snapshot of the view: state and actions, the local signature,
// the security entry. The old entry row is dropped first, so a build that shows no entry leaves
// none behind in security_entry_.
Page Panel::BuildProfile() {
  security_entry_.reset();
  const entities::account::AccountView view = presenter_->View();
  const entities::account::ProfileText text = entities::account::Profile(available_, view);

  // The sign-out action moves into the header; the rest become rows.
  std::optional<Piece> sign_out;
  std::vector<ui::MenuItem> rest;
  // Primary is not asked while the account loads, so during that time the header has no sign-out
  // action and there are no rows below it.
  if (!view.Loading && slots_.Primary) {
    const std::string sign_out_label = ui::Tr("sign_out");
    for (ui::MenuItem& item : slots_.Primary()) {
      // The match is on the translated label, so the menu must take its text from the same
      // "sign_out" key. Only the first live match moves to the header; a separator, an item
      // without an action or a second match stays in the rows.
      if (!sign_out && !item.separator && item.action && item.label == sign_out_label) {
        sign_out = ItemRow(item, Style::kProfile);
        continue;
      }
      rest.push_back(std::move(item));
    }
  }

  Card first{.Framed = true};
  Piece header{.Kind = PieceKind::kHeader, .Text = text.Title, .Bold = true, .Size = 15};
  if (sign_out) header.Children.push_back(std::move(*sign_out));
  first.Pieces.push_back(std::move(header));
  if (!text.Status.empty()) first.Pieces.push_back(ProfileMuted(text.Status));
  if (view.Loading) {
    first.Pieces.push_back(Piece{.Kind = PieceKind::kProgress});
    progress_built_ = true;
  }
  // Stands outside the loading checks, so the note also shows next to the progress piece.
  if (view.Account.Status.SignedIn && !view.Account.Status.Kept) {
    first.Pieces.push_back(ProfileMuted(ui::Tr("account_not_kept")));
  }
  if (!view.Loading) {
    if ((view.Offline || view.Failed || view.LocalFailed) && slots_.Retry) {
      Piece retry{.Kind = PieceKind::kButton, .Text = ui::Tr("account_retry"), .Importance = ui::Importance::Low,
                  .Dressed = true};
      retry.OnTap = Acting(slots_.Retry);
      first.Pieces.push_back(std::move(retry));
    }
    std::vector<Piece> rows = MenuRows([&rest] { return rest; }, Style::kProfile);
    for (Piece& row : rows) first.Pieces.push_back(std::move(row));
  }

  Page page;
  page.Cards.push_back(std::move(first));

  // The card depends on the account id alone, so it appears while loading too, and with just its
  // caption when there are neither rows nor a signature.
  if (view.Account.ID >= 1) {
    Card signature{.Framed = true};
    signature.Pieces.push_back(Piece{.Kind = PieceKind::kCaption,
                                     .Text = ui::Tr("account_signature_local"),
                                     .Size = kProfileMutedSize,
                                     .Color = ui::ColorTextMuted});
    const std::string& text_of_signature = view.Account.Status.Signature;
    std::vector<Piece> rows = MenuRows(slots_.Signature, Style::kProfile);
    // Each row is paired with the signature text, so two rows would show it twice. Moving the
    // pieces out does not shrink the vector, which is why rows.empty() below still tells whether
    // there were rows at all.
    for (Piece& row : rows) {
      Piece beside{.Kind = PieceKind::kBeside, .Text = text_of_signature};
      beside.Children.push_back(std::move(row));
      signature.Pieces.push_back(std::move(beside));
    }
    if (rows.empty() && !text_of_signature.empty()) {
      signature.Pieces.push_back(Piece{.Kind = PieceKind::kParagraph, .Text = text_of_signature});
    }
    page.Cards.push_back(std::move(signature));
  }

  Card third{.Framed = true};
  // Security is called here just to learn whether it has anything to offer; BuildSecurity calls it
  // again for the rows themselves.
  if (!view.Loading && slots_.Security && !slots_.Security().empty()) {
    // The member and the page share this one row object.
    security_entry_ = std::make_shared<ui::ActionRow>(ui::Tr("account_security"), ui::Tr("account_security"),
                                                      ui::Tr("account_security_summary"), ui::ColorText,
                                                      Acting([this] { ShowSecurity(true); }));
    security_entry_->Chevron = "\xE2\x80\xBA";
    third.Pieces.push_back(Piece{.Kind = PieceKind::kActionRow, .Row = security_entry_});
  }
  if (!view.Loading && view.Account.ID > 0 && view.Account.Status.Unlocked) {
    third.Pieces.push_back(ProfileMuted(ui::Tr("account_protection_kept")));
  }
  // With neither the entry nor the note about protection, no empty framed card is added.
  if (!third.Pieces.empty()) page.Cards.push_back(std::move(third));
  return page;
}

}  // namespace hollvane::widgets::account_panel
