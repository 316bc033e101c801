// The page's own drawings: the welcome screen, the banner of an interrupted
// move and the drag feedback layer.
#include <algorithm>
#include <string>
#include <vector>

#include "services/desktop/pages/album_browser/album_browser.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::pages::album_browser {
namespace {

constexpr float kWelcomeBodyWidth = 420;
const ImVec2 kStepSize{160, 110};
const ImVec2 kPictureSize{160, 140};

// Lines centred one under the other in `width`, starting at `top`; returns
// the height used.
float CentredLines(ImDrawList* dl, float left, float top, float width, const std::vector<std::string>& lines,
                   ui::Rgba color, bool bold, float size) {
  float y = top;
  for (const std::string& line : lines) {
    // A line wider than `width` keeps its start at `left` and runs over on the right: 100 px of
    // text in 60 gives (60 - 100) / 2 = -20, which is raised to 0.
    const ImVec2 m = ui::MeasureText(line, size, bold);
    ui::DrawText(dl, ImVec2(left + std::max((width - m.x) / 2, 0.0f), y), line, color, bold, size);
    // The step down is at least the font size, so the empty string that parts two paragraphs still
    // takes up a line, whatever height it measures.
    y += std::max(m.y, size);
  }
  return y - top;
}

void WelcomePicture(ImDrawList* dl, ImVec2 at) {
  struct Card {
    ImVec2 pos;
    ui::Rgba fill;
  };
  const Card cards[] = {{{40, 20}, ui::ColorHeader}, {{20, 10}, ui::ColorRaised}, {{0, 0}, ui::ColorSurface}};
  // Painted back to front, the later cards covering the earlier ones. The rear card starts at 40,
  // 20 and is 120 by 90, so it ends at 160, 110, inside kPictureSize; a larger offset or card must
  // grow that constant too, because DrawWelcome centres and stacks by it.
  for (const Card& c : cards) {
    const ImVec2 min(at.x + c.pos.x, at.y + c.pos.y);
    ui::DrawRect(dl, min, ImVec2(min.x + 120, min.y + 90), c.fill, 12, ui::ColorSeparator, 1);
  }
  const ImVec2 face(at.x + 20, at.y + 50);
  ui::DrawRect(dl, face, ImVec2(face.x + 36, face.y + 36), ui::ColorTransparent, 4, ui::ColorFaceConfirmed, 1.5f);
}

// A step that cannot happen yet has its icon dimmed.
void WelcomeStep(ImDrawList* dl, ImVec2 at, std::string_view icon, const std::string& text, bool off) {
  ui::DrawRect(dl, at, ImVec2(at.x + kStepSize.x, at.y + kStepSize.y), ui::ColorSurface, 12);
  const float inner_w = kStepSize.x - 16;
  const ImVec2 icon_at(at.x + (kStepSize.x - 28) / 2, at.y + 12);
  if (const ui::Resource* res = ui::CurrentTheme().Icon(icon).source) {
    ui::DrawIcon(dl, *res, ui::ThemeColor(off ? "placeholder" : "primary"), icon_at,
                 ImVec2(icon_at.x + 28, icon_at.y + 28));
  }
  CentredLines(dl, at.x + 8, icon_at.y + 28 + 8, inner_w, ui::WrapLines(text, 13, inner_w), ui::ColorText, false,
               13);
}

}  // namespace

std::vector<std::string> AlbumBrowser::WelcomeBody() const {
  if (!deps_.FaceSearch->Off()) return {ui::Tr("welcome_body")};
  return {ui::Tr("welcome_body_faces_off"), entities::face::FacesOffText(*deps_.FaceSearch)};
}

std::string AlbumBrowser::WelcomeFacesStep() const {
  return ui::Tr(deps_.FaceSearch->Off() ? "welcome_step_detect_off" : "welcome_step_detect");
}

void AlbumBrowser::DrawWelcome(ImVec2 size) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Claims the whole area in the layout first. Everything after it is painted at absolute screen
  // positions, apart from the button, which needs the cursor set by hand.
  ImGui::Dummy(size);
  const std::string title = ui::Tr("welcome_title");
  // The paragraphs' lines, an empty line between two paragraphs.
  std::vector<std::string> body;
  for (const std::string& paragraph : WelcomeBody()) {
    // Pushes the blank line before a paragraph, and not ahead of the first one, so a single
    // paragraph gets no stray gap.
    if (!body.empty()) body.emplace_back();
    for (std::string& line : ui::WrapLines(paragraph, 13, kWelcomeBodyWidth)) body.push_back(std::move(line));
  }
  const std::string caption = ui::Tr("choose_folder");
  const float title_h = ui::MeasureText(title, 36, true).y;
  const float body_h = static_cast<float>(body.size()) * ui::MeasureText("Ag", 13, false).y;
  const ImVec2 caption_size = ui::MeasureText(caption, 14, true);
  const ImVec2 button_size(caption_size.x + 18 + 8 + 32, 40);
  const float gap = 16;
  // The full height has to be known before anything is painted, as the column is centred from its
  // top. The fixed parts add up to 140 + 40 + 110 and four gaps of 16, so 354; with a 40 px title
  // and 32 px of body the total is 426. A 626 px area then starts the column at 100, while a 440
  // px one would give 7 and falls back to the 16 px margin. A new element in the column must be
  // added here as well.
  const float total = kPictureSize.y + gap + title_h + gap + body_h + gap + button_size.y + gap + kStepSize.y;
  float y = origin.y + std::max((size.y - total) / 2, 16.0f);
  const float mid = origin.x + size.x / 2;

  WelcomePicture(dl, ImVec2(mid - kPictureSize.x / 2, y));
  y += kPictureSize.y + gap;
  y += CentredLines(dl, origin.x, y, size.x, {title}, ui::ColorText, true, 36) + gap;
  y += CentredLines(dl, origin.x, y, size.x, body, ui::ColorText, false, 13) + gap;

  const ImVec2 button_at(mid - button_size.x / 2, y);
  ImGui::SetCursorScreenPos(button_at);
  // The label is a bare ImGui id that shows no text. Icon and caption are painted after the
  // button, so that they lie on top of its fill; their offsets of 16, 18 and 8 match the sum in
  // button_size.
  if (ui::Button("##choose-folder", ui::Importance::High, add_album_->Busy(), button_size)) add_album_->Ask();
  if (const ui::Resource* icon = ui::CurrentTheme().Icon("folderNew").source) {
    const ImVec2 at(button_at.x + 16, button_at.y + (button_size.y - 18) / 2);
    ui::DrawIcon(dl, *icon, ui::ColorOnAccent, at, ImVec2(at.x + 18, at.y + 18));
  }
  ui::DrawText(dl, ImVec2(button_at.x + 16 + 18 + 8, button_at.y + (button_size.y - caption_size.y) / 2), caption,
               ui::ColorOnAccent, true, 14);
  y += button_size.y + gap;

  struct Step {
    const char* icon;
    std::string text;
    bool off;
  };
  const bool faces_off = deps_.FaceSearch->Off();
  const Step steps[] = {{"folder", ui::Tr("welcome_step_add"), false},
                        {"account", WelcomeFacesStep(), faces_off},
                        {"documentCreate", ui::Tr("welcome_step_name"), faces_off}};
  // Three steps of 160 and two gaps of 12 make 504 px; the count here must follow the entries in
  // `steps`, or the row stands off centre.
  const float row_w = 3 * kStepSize.x + 2 * 12;
  float x = mid - row_w / 2;
  for (const Step& s : steps) {
    WelcomeStep(dl, ImVec2(x, y), s.icon, s.text, s.off);
    x += kStepSize.x + 12;
  }
}

void AlbumBrowser::DrawBanner(float width) {
  if (!banner_) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const std::string review = ui::Tr("move_item_review");
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float button_w = ui::MeasureText(review, 14, true).x + 32;
  const float text_w = std::max(width - 32 - button_w - 16, 0.0f);
  const std::vector<std::string> lines = ui::WrapLines(ui::Tr("move_item_recovery_banner"), 14, text_w);
  const float line_h = ui::MeasureText("Ag", 14, false).y;
  // Text and button share the strip, so the taller one rules, with 16 px to spare and 60 as the
  // least. Two lines of 17 px make 34, the button's 36 wins and 52 is raised to 60; three lines
  // make 51 + 16 = 67.
  const float height = std::max(60.0f, 16 + std::max(static_cast<float>(lines.size()) * line_h, 36.0f));
  ui::DrawRect(dl, origin, ImVec2(origin.x + width, origin.y + height), ui::ColorWarningFill, 0);
  float y = origin.y + (height - static_cast<float>(lines.size()) * line_h) / 2;
  for (const std::string& line : lines) {
    ui::DrawText(dl, ImVec2(origin.x + 16, y), line, ui::ColorText, false, 14);
    y += line_h;
  }
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - 16 - button_w, origin.y + (height - 36) / 2));
  const bool tapped = ui::Button(review, ui::Importance::Medium, false, ImVec2(button_w, 36));
  ImGui::SetCursorScreenPos(origin);
  // The button left the cursor inside the strip. Going back to the origin and claiming the full
  // size puts whatever is drawn next below the banner, however many lines it has.
  ImGui::Dummy(ImVec2(width, height));
  if (tapped && mover_) mover_->Review(*banner_);
}

void AlbumBrowser::DrawDragLayer() {
  if (!drag_.active) return;
  // ImGui's foreground list is painted over its windows, so the feedback covers navigator and grid
  // alike. The highlight comes first, which keeps the card readable where the two overlap.
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  if (drag_view_.Accepted) {
    ui::DrawRect(dl, drag_view_.Highlight.min, drag_view_.Highlight.max, ui::ColorWarningSoft, 4, ui::ColorAccent, 2);
  }
  const ImVec2 at = drag_view_.Card;
  const ImVec2 end(at.x + drag_view_.CardSize.x, at.y + drag_view_.CardSize.y);
  ui::DrawRect(dl, at, end, ui::ColorSurface, 12, ui::ColorBorder, 1);
  const float title_h = ui::MeasureText(drag_view_.Title, 13, true).y;
  ui::DrawText(dl, ImVec2(at.x + 12, at.y + 12), drag_view_.Title, ui::ColorText, true, 13);
  const float row_y = at.y + 12 + title_h + 4;
  if (const ui::Resource* icon = ui::CurrentTheme().Icon(drag_view_.Accepted ? "confirm" : "cancel").source) {
    ui::DrawIcon(dl, *icon, ui::ThemeColor("primary"), ImVec2(at.x + 12, row_y), ImVec2(at.x + 30, row_y + 18));
  }
  const float status_h = ui::MeasureText(drag_view_.Status, 12, false).y;
  // The status is centred on the 18 px icon beside it: text 14 px high starts 2 px below row_y.
  ui::DrawText(dl, ImVec2(at.x + 12 + 18 + 8, row_y + (18 - status_h) / 2), drag_view_.Status, ui::ColorTextMuted,
               false, 12);
}

}  // namespace hollvane::pages::album_browser
