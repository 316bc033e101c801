// The panel's look: the header with the close button, the tabs, the page in
// its scroll area and the version line, inset 12 at the top and sides and 8
// at the bottom; and each kind of piece of a built page.
#include <algorithm>
#include <cmath>
#include <utility>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/progress_ring.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "services/desktop/widgets/account_panel/account_panel.h"

namespace hollvane::widgets::account_panel {

namespace {

constexpr float kPanelInsetTop = 12;
constexpr float kPanelInsetBottom = 8;
constexpr float kPanelInsetSide = 12;
constexpr float kPanelTextSize = 13;
constexpr float kPanelButtonHeight = 34;
// A framed card pads its pieces by this much on both sides. Its pieces are 352 wide, so the card
// comes to 352 + 2 * 8 = 368, the width of an unframed card, and both kinds line up.
constexpr float kPanelCardInset = 8;
constexpr float kPanelSpinner = 24;

// The width a button needs for its label: the text at size 13, 12 on either side, and for an icon
// its inline size plus a gap of 6. A label 60 wide without an icon gives 84. The header and the
// signature row reserve this width first and give the rest to their text.
float PanelButtonWidth(const Piece& button) {
  const float icon = button.Icon != nullptr ? ui::AppTheme().Size("iconInline") + 6 : 0;
  return ui::MeasureText(button.Text, kPanelTextSize, false).x + icon + 2 * 12;
}

// Draws the wrapped lines as one group, so that right after the call ImGui's last item is the
// whole paragraph; kBeside reads its bottom that way. When wrapping yields no line, a 1 high dummy
// still gives the group a size and the full width.
void PanelParagraph(const std::string& text, float size, ui::Rgba color, float width) {
  const std::vector<std::string> lines = ui::WrapLines(text, size, std::max(width, 1.0f));
  ImGui::BeginGroup();
  if (lines.empty()) ImGui::Dummy(ImVec2(width, 1));
  for (const std::string& line : lines) (void)ui::Text(line, color, false, size);
  ImGui::EndGroup();
}

}  // namespace

// Must run with the pop-up as the current ImGui window, since the layout is taken from its
// position and size. While drawing_ is set taps are queued in deferred_, because rebuilding page_
// during the walk would free the card and piece being drawn.
void Panel::Draw() {
  drawing_ = true;
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const float inner = size.x - 2 * kPanelInsetSide;
  ImGui::SetCursorScreenPos(ImVec2(origin.x + kPanelInsetSide, origin.y + kPanelInsetTop));
  // The header, the tabs and the line below them form one group, so its bottom edge, read after
  // EndGroup, tells where the page may begin.
  ImGui::BeginGroup();
  // Header: the title at the left, the close button at the right.
  const ImVec2 header = ImGui::GetCursorScreenPos();
  (void)ui::Text(ui::Tr("account_title"), ui::ColorText, true, 20);
  ImGui::SetCursorScreenPos(ImVec2(header.x + inner - 28, header.y));
  if (close_) close_->Draw();
  ImGui::SetCursorScreenPos(ImVec2(header.x, std::max(ImGui::GetItemRectMax().y, header.y + 28) + 12));
  if (tabs_) tabs_->Draw();
  ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
  ui::Rect(ImVec2(inner, 1), ui::ColorSeparator, 0);
  ImGui::EndGroup();

  // The version line at the bottom; the page fills what is left.
  const float version_h = ui::MeasureText(Version, 11, false).y;
  const float footer_h = 1 + 4 + version_h + kPanelInsetBottom;
  const float top = ImGui::GetItemRectMax().y + 4;
  // PopupPlace can return a pop-up with little or no height. The floor of 100 also keeps the value
  // positive, as BeginChild reads a height of 0 or less as a share of the remaining room.
  const float scroll_h = std::max(origin.y + size.y - footer_h - top - 4, 100.0f);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + kPanelInsetSide, top));
  // At the panel's width of 400 the inner width is 400 - 2 * 12 = 376, the same as the minimum
  // here, which leaves 8 beside a 368 wide card.
  ImGui::BeginChild("##account-panel-scroll", ImVec2(std::max(inner, 376.0f), scroll_h), false,
                    0);
  // A one-time request: it is cleared once served, so that the user can scroll afterwards. It has
  // to be served inside the child, because SetScrollY acts on the current window.
  if (scroll_top_) {
    ImGui::SetScrollY(0);
    scroll_top_ = false;
  }
  DrawPage();
  // Belongs between the page and EndChild: it reads how far the page's content reached in the
  // window that is current.
  AskFrameWhileTheScrollRangeChanges();
  ImGui::EndChild();

  ImGui::SetCursorScreenPos(ImVec2(origin.x + kPanelInsetSide, origin.y + size.y - footer_h));
  ui::Rect(ImVec2(inner, 1), ui::ColorSeparator, 0);
  const float version_w = ui::MeasureText(Version, 11, false).x;
  ImGui::SetCursorScreenPos(
      ImVec2(origin.x + kPanelInsetSide + std::max((inner - version_w) / 2, 0.0f), origin.y + size.y - footer_h + 5));
  (void)ui::Text(Version, ui::ColorTextMuted, false, 11);
  drawing_ = false;

  // Taps run once the page is no longer being walked: most rebuild or
  // close the panel.
  std::vector<std::function<void()>> deferred = std::move(deferred_);
  // A moved-from vector has no promised content, so it is emptied explicitly. The loop below then
  // uses only the local list and no member of the panel, and drawing_ is already false, so an
  // action may replace the page or close the pop-up.
  deferred_.clear();
  for (std::function<void()>& action : deferred) action();
}

// The scroll area takes its range (and whether it shows its bar) from the
// content of the frame before: a page that grew or shrank in this frame
// (an offer that came with a refresh, a running backup's card) gets the
// next frame at once, not at the next input. A range that never settles
// gets a few frames, not an endless animation.
void Panel::AskFrameWhileTheScrollRangeChanges() {
  const ImGuiWindow* page = ImGui::GetCurrentWindow();
  // Floored because ImGui cuts its own content size to whole pixels; a height of 100.5 would
  // otherwise differ from the stored 100 in each frame.
  const float height = std::floor(page->DC.CursorMaxPos.y - page->DC.CursorStartPos.y);
  constexpr int kMaxRelayouts = 4;
  // Growing from 100 to 900 counts 1 and asks for a frame; in that frame the stored size is 900
  // and the count returns to 0. A page that changes in each frame gets four requests, then none
  // until a frame with an unchanged height resets the count.
  relayouts_ = height != page->ContentSize.y ? relayouts_ + 1 : 0;
  if (relayouts_ > 0 && relayouts_ <= kMaxRelayouts) ui::RequestAnimationFrame();
}

void Panel::DrawPage() {
  int id = 0;
  for (size_t c = 0; c < page_.Cards.size(); ++c) {
    Card& card = page_.Cards[c];
    if (c > 0) ImGui::Dummy(ImVec2(0, page_.Gap - ImGui::GetStyle().ItemSpacing.y));
    const float width = card.Framed ? kProfileWidth : kRowWidth;
    auto pieces = [&] {
      ImGui::BeginGroup();
      for (size_t i = 0; i < card.Pieces.size(); ++i) {
        if (i > 0) ImGui::Dummy(ImVec2(0, std::max(card.Gap - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
        // The number runs on across the cards, so two pieces with the same label on one page still
        // have different ImGui ids.
        ImGui::PushID(++id);
        DrawPiece(card.Pieces[i], width);
        ImGui::PopID();
      }
      ImGui::EndGroup();
    };
    if (card.Framed) {
      ui::Surface([&] { ui::Pad(kPanelCardInset, kPanelCardInset, kPanelCardInset, kPanelCardInset, pieces); },
                  ui::ColorHeader, 12, ui::ColorSeparator);
    } else {
      pieces();
    }
  }
}

// Draws one piece as a single ImGui group and records its place. The header and the signature row
// call it again for their button, which thus gets a Drawn of its own; the lines under a caption
// are drawn directly and get none.
void Panel::DrawPiece(Piece& piece, float width) {
  ImGui::BeginGroup();
  switch (piece.Kind) {
    case PieceKind::kParagraph:
      // Size counts only for muted text and is taken as it stands, so whoever builds a muted
      // paragraph must set it.
      PanelParagraph(piece.Text, piece.Muted ? piece.Size : kPanelTextSize,
                     piece.Muted ? ui::ColorTextMuted : ui::ColorText, width);
      break;
    case PieceKind::kButton: {
      const bool high = piece.Importance == ui::Importance::High;
      const ImVec2 size(width, kPanelButtonHeight);
      auto button = [&] {
        const bool pressed =
            piece.Icon != nullptr
                ? ui::Button(piece.Text, *piece.Icon, piece.Importance, piece.Disabled, size)
                : ui::Button(piece.Text, piece.Importance, piece.Disabled, size);
        if (pressed && !piece.Disabled && piece.OnTap) piece.OnTap();
      };
      // Dressed wins over OnCard when both are set. A button of high importance gets an accent
      // border and no fill from the surface.
      if (piece.Dressed) {
        ui::Surface(button, high ? ui::ColorTransparent : ui::ColorRaised, 9,
                    high ? ui::ColorAccent : ui::ColorBorder);
      } else if (piece.OnCard) {
        ui::Surface(button, ui::ColorInput, 9, ui::ColorSeparator);
      } else {
        button();
      }
      break;
    }
    case PieceKind::kCheckBox: {
      // ImGui flips this copy, not the piece. The page shows the new state only after it has been
      // rebuilt from the item's current value.
      bool ticked = piece.Checked;
      if (piece.Disabled) ImGui::BeginDisabled();
      if (ImGui::Checkbox((piece.Text + "##check").c_str(), &ticked) && piece.OnTap) piece.OnTap();
      if (piece.Disabled) ImGui::EndDisabled();
      break;
    }
    case PieceKind::kActionRow:
      if (piece.Row) piece.Row->Draw(width);
      break;
    case PieceKind::kSeparator:
      ui::Rect(ImVec2(width, 1), ui::ColorSeparator, 0);
      break;
    case PieceKind::kCaption: {
      if (piece.Inset.y > 0) ImGui::Dummy(ImVec2(0, piece.Inset.y - ImGui::GetStyle().ItemSpacing.y));
      if (piece.Inset.x > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + piece.Inset.x);
      (void)ui::Text(piece.Text, piece.Color, piece.Bold, piece.Size > 0 ? piece.Size : kPanelTextSize);
      for (Piece& under : piece.Children) {
        (void)ui::Text(under.Text, under.Color, under.Bold, under.Size > 0 ? under.Size : kPanelTextSize);
      }
      break;
    }
    case PieceKind::kHeader: {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ui::Icon(*ui::AppTheme().Icon("account").source, "placeholder", ImVec2(32, 32));
      const float button_w = piece.Children.empty() ? 0 : PanelButtonWidth(piece.Children.front());
      // What remains after the icon (32), a gap (8) and, if there is a button, its width and
      // another 8. At width 352 with a button 100 wide the title gets 352 - 40 - 108 = 204; a long
      // title is fitted to that before it is measured and centred.
      const float title_w = std::max(width - 32 - 8 - (button_w > 0 ? button_w + 8 : 0), 1.0f);
      const std::string title = ui::Fit(piece.Text, piece.Size, true, title_w);
      const ImVec2 title_size = ui::MeasureText(title, piece.Size, true);
      ImGui::SetCursorScreenPos(ImVec2(at.x + 40, at.y + (32 - title_size.y) / 2));
      (void)ui::Text(title, ui::ColorText, true, piece.Size);
      if (!piece.Children.empty()) {
        Piece& button = piece.Children.front();
        ImGui::SetCursorScreenPos(ImVec2(at.x + width - button_w, at.y + (32 - kPanelButtonHeight) / 2));
        DrawPiece(button, button_w);
      }
      // The cursor was moved by hand, so it is set below the taller of the icon and the button,
      // here 34. The empty dummy then stretches the group to the full width.
      ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::max(32.0f, kPanelButtonHeight)));
      ImGui::Dummy(ImVec2(width, 0));
      break;
    }
    case PieceKind::kBeside: {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float button_w = piece.Children.empty() ? 0 : PanelButtonWidth(piece.Children.front());
      const float text_w = std::max(width - button_w - ui::AppTheme().Size("padding"), 1.0f);
      PanelParagraph(piece.Text, kPanelTextSize, ui::ColorText, text_w);
      // Has to be read before the button is drawn, since the button then becomes the last item.
      // The row ends at the lower of the two: text 60 high beside a button of 34 makes it 60.
      const float text_bottom = ImGui::GetItemRectMax().y;
      if (!piece.Children.empty()) {
        ImGui::SetCursorScreenPos(ImVec2(at.x + width - button_w, at.y));
        DrawPiece(piece.Children.front(), button_w);
      }
      const float bottom = std::max(text_bottom, ImGui::GetItemRectMax().y);
      ImGui::SetCursorScreenPos(ImVec2(at.x, bottom));
      ImGui::Dummy(ImVec2(width, 0));
      break;
    }
    case PieceKind::kContent:
      if (piece.Content) piece.Content();
      break;
    case PieceKind::kProgress: {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // The room is reserved even when the spinner is not running, so the pieces below do not move
      // when it stops.
      ImGui::Dummy(ImVec2(width, kPanelSpinner));
      if (progress_running_) {
        ui::DrawSpinner(ImGui::GetWindowDrawList(), ImVec2(at.x + (width - kPanelSpinner) / 2, at.y), kPanelSpinner,
                        ui::ColorAccent);
      }
      break;
    }
  }
  ImGui::EndGroup();
  // Valid only directly after EndGroup, while the group is still the last item. The place is in
  // screen coordinates and includes the scroll offset of this frame.
  piece.Drawn = ui::TargetRect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

}  // namespace hollvane::widgets::account_panel
