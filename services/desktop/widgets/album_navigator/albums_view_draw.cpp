#include <algorithm>
#include <cmath>

#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "services/desktop/widgets/album_navigator/albums_view.h"

namespace hollvane::widgets::album_navigator {
namespace {

constexpr float kHeadingHeight = 36;  // the 28 button box and 4 above and below
constexpr float kBodyInset = 8;
// Less than this is no change of the add-album button's size (see Draw).
constexpr float kSizeSlack = 1;

void DrawCentredText(ImDrawList* dl, float x, float top, float height, const std::string& text, ui::Rgba color,
                     bool bold, float size) {
  const ImVec2 ts = ui::MeasureText(text, size, bold);
  ui::DrawText(dl, ImVec2(x, top + (height - ts.y) / 2), text, color, bold, size);
}

}  // namespace

void AlbumsView::Draw(ImVec2 size) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(size.x, kWidth);
  const float height = std::max(size.y, 0.0f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ui::DrawRect(dl, origin, ImVec2(origin.x + width, origin.y + height), ui::ColorHeader, 0);

  const float top = origin.y + kBodyInset;
  DrawCentredText(dl, origin.x + 16, top, kHeadingHeight, ui::Tr("albums_heading"), ui::ColorTextFaint, true, 12);
  if (add_album_) {
    // Right-aligned at the size it had last frame: the button's width
    // follows its caption and its busy state.
    const ui::TargetRect last = add_album_->Rect();
    const float w = last.max.x > last.min.x ? last.max.x - last.min.x : 28;
    const float h = last.max.y > last.min.y ? last.max.y - last.min.y : 28;
    // On whole pixels, so the button's measured size does not follow the
    // fraction of its place.
    ImGui::SetCursorScreenPos(ImVec2(std::floor(origin.x + width - 16 - w),
                                     std::floor(top + std::max((kHeadingHeight - h) / 2, 0.0f))));
    add_album_->Draw();
    // A new size puts the button in its place on the next frame, which an
    // idle window would otherwise draw only after the next input. The width
    // read back from a moved rectangle differs from the one it was placed
    // with in its last bits; that is no new size, and asking for a frame on
    // it would redraw the idle window without end.
    const ui::TargetRect now = add_album_->Rect();
    if (std::abs(now.Width() - w) > kSizeSlack || std::abs(now.Height() - h) > kSizeSlack) ui::RequestAnimationFrame();
  }

  const ImVec2 scroll_min(origin.x, top + kHeadingHeight);
  const float scroll_h = std::max(origin.y + height - kBodyInset - scroll_min.y, 0.0f);
  ImGui::SetCursorScreenPos(scroll_min);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginChild("##album-navigator", ImVec2(width, scroll_h), false);
  if (pending_scroll_) {
    ImGui::SetScrollX(0);
    ImGui::SetScrollY(*pending_scroll_);
    pending_scroll_.reset();
  }
  scroll_rect_ = ui::TargetRect{scroll_min, ImVec2(scroll_min.x + width, scroll_min.y + scroll_h)};
  scroll_visible_ = true;
  if (const std::string hint = Hint(); !hint.empty()) {
    ui::Pad(16, 0, 16, 16, [&hint] { ui::Paragraph(hint); });
  }
  const int generation = generation_;
  for (size_t i = 0; i < rows_.size() && generation == generation_; ++i) DrawRow(rows_[i], width);
  if (generation == generation_) scroll_y_ = ImGui::GetScrollY();
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
  ImGui::Dummy(ImVec2(width, 0));
}

void AlbumsView::DrawRow(NavRow& row, float width) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Each level sits 18 in from its parent's guide and 12 beside its own.
  const float indent = 30.0f * static_cast<float>(row.Depth);
  const float row_w = std::max(width - indent, 40.0f);
  const ImVec2 min(p.x + indent, p.y);
  const ImVec2 max(min.x + row_w, p.y + kRowHeight);
  row.Rect = ui::TargetRect{min, max};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int d = 1; d <= row.Depth; ++d) {
    const float x = p.x + 18 + 30.0f * static_cast<float>(d - 1);
    ui::DrawRect(dl, ImVec2(x, p.y), ImVec2(x + 1, p.y + kRowHeight), ui::ColorBorder, 0);
  }

  // The buttons go first so that they, not the row under them, take the
  // pointer; channel 1 keeps them drawn above the row's background.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const int generation = generation_;
  if (row.Chevron) {
    ImGui::SetCursorScreenPos(ImVec2(min.x + 7 + 5, min.y + 7));
    row.Chevron->Draw(ImVec2(18, 18));
  }
  if (generation == generation_ && row.Menu) {
    ImGui::SetCursorScreenPos(ImVec2(max.x - 4 - 28 + 5, min.y + 7));
    row.Menu->Draw(ImVec2(18, 18));
  }
  if (generation != generation_) {
    dl->ChannelsMerge();
    return;
  }
  dl->ChannelsSetCurrent(0);
  const NavRow* drawn = &row;
  auto content = [drawn, min, max] {
    ImDrawList* cdl = ImGui::GetWindowDrawList();
    float x = min.x + 7 + 28;
    if (drawn->IsAlbum && drawn->Missing) {
      if (const ui::Resource* warn = ui::CurrentTheme().Icon("warning").source) {
        ui::DrawIcon(cdl, *warn, ui::ColorWarning, ImVec2(x, min.y + 7), ImVec2(x + 18, min.y + 25));
      }
      x += 26;
    }
    if (!drawn->IsAlbum) {
      if (const ui::Resource* folder = ui::CurrentTheme().Icon("folder").source) {
        ui::DrawIcon(cdl, *folder, drawn->Faint ? ui::ColorTextFaint : ui::ColorAccent, ImVec2(x, min.y + 7),
                     ImVec2(x + 18, min.y + 25));
      }
      x += 26;
    }
    const ui::Rgba text_color = drawn->Faint ? ui::ColorTextFaint : ui::ColorText;
    DrawCentredText(cdl, x, min.y, kRowHeight, drawn->Text, text_color, false, 13);
    const float count_w = ui::MeasureText(drawn->Count, 12, false).x;
    const float count_right = drawn->IsAlbum ? max.x - 4 - 28 - 8 : max.x - 4 - 8;
    DrawCentredText(cdl, count_right - count_w, min.y, kRowHeight, drawn->Count, ui::ColorTextMuted, false, 12);
  };
  ImGui::SetCursorScreenPos(min);
  if (row.Drag) {
    row.Drag->Look().Content = content;
    row.Drag->Draw(ImVec2(row_w, kRowHeight));
  } else {
    row.Click->Content = content;
    row.Click->Draw(ImVec2(row_w, kRowHeight));
  }
  dl->ChannelsMerge();
  if (generation != generation_) return;
  if (row.Highlighted) ui::DrawRect(dl, min, ImVec2(min.x + 3, max.y), ui::ColorAccent, 0);
  if (row.Scanning) {
    const float y = std::max(min.y, max.y - 2);
    const double ratio = std::clamp(scan_ratio_, 0.0, 1.0);
    ui::DrawRect(dl, ImVec2(min.x, y), ImVec2(max.x, max.y), ui::ColorSeparator, 0);
    ui::DrawRect(dl, ImVec2(min.x, y), ImVec2(min.x + row_w * static_cast<float>(ratio), max.y), ui::ColorAccent, 0);
  }
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + kRowHeight));
  ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace hollvane::widgets::album_navigator
