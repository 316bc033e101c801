// The page's drawing: the list and its divider on the left, and on the
// right the hint, the person's detail with the gallery in one scrolling
// child, or the viewer.
#include <algorithm>

#include "services/desktop/entities/person/model/person_captions.h"
#include "services/desktop/features/person_card/person_card_dialogs.h"
#include "services/desktop/pages/people_browser/people_browser.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::pages::people_browser {
namespace {

constexpr float kPeopleDetailGap = 12;

// A horizontal rule across `width`.
void PeopleDivider(float width) { ui::Rect(ImVec2(std::max(width, 1.0f), 1), ui::ColorSeparator, 0); }

}  // namespace

// After Stop this draws nothing at all. Everything is placed from the cursor position at entry:
// the list at its minimum width, the theme's padding, a rule one unit wide, and the rest for the
// right side.
void PeopleBrowser::Draw(ImVec2 size) {
  if (stopped_) return;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float list_w = widgets::people_list::PeopleList::kMinWidth;
  list_->Draw(ImVec2(list_w, size.y));
  const float gap = ui::ThemeSize("padding");
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float rule_x = origin.x + list_w + gap;
  ui::DrawRect(dl, ImVec2(rule_x, origin.y), ImVec2(rule_x + 1, origin.y + size.y), ui::ColorSeparator, 0);
  const ImVec2 right_min(rule_x + 1, origin.y);
  // When the page is narrower than the list and the gap together, the right side shrinks to width
  // 0 instead of going negative.
  const ImVec2 right_size(std::max(origin.x + size.x - right_min.x, 0.0f), size.y);
  // Passed in all three states, not only for kViewer, so the viewer already has a current size
  // when a photo is opened from the detail.
  photo_view_->SetPanelSize(right_size);
  ImGui::SetCursorScreenPos(right_min);
  switch (right_) {
    case Right::kHint:
      DrawHint(right_size);
      break;
    case Right::kDetail:
      DrawDetail(right_size);
      break;
    case Right::kViewer:
      photo_view_->Draw(right_size);
      break;
  }
  // Button handlers queue their work here so that it runs once the whole page is drawn and cannot
  // replace state that the drawing still reads. The queue is moved out first because an action may
  // queue another one; that one lands in the emptied member and runs on the next draw.
  auto actions = std::move(deferred_);
  deferred_.clear();
  for (auto& action : actions) action();
}

void PeopleBrowser::DrawHint(ImVec2 size) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // With nobody in the list (none yet, or none the search or filter
  // leaves) there is nobody to choose: the list itself says why.
  hint_text_.clear();
  if (list_->View().Rows.empty()) {
    // The area is reserved even with no text, so the right side takes the same space either way.
    ImGui::Dummy(size);
    return;
  }
  const std::string& text = hint_text_ = ui::Tr("people_choose");
  const ImVec2 measured = ui::MeasureText(text, 13, false);
  ImGui::Dummy(size);
  // Centred in the panel: a text 100 wide in a panel of 600 starts 250 in. A text wider than the
  // panel starts at its left edge.
  ui::DrawText(ImGui::GetWindowDrawList(),
               ImVec2(origin.x + std::max((size.x - measured.x) / 2, 0.0f),
                      origin.y + std::max((size.y - measured.y) / 2, 0.0f)),
               text, ui::ColorTextFaint, false, 13);
}

void PeopleBrowser::DrawDetail(ImVec2 size) {
  // The id is part of the child window's identity in ImGui, which keeps a scroll offset for each
  // window. The same id keeps the offset; a new one starts at the top.
  ImGui::PushID(scroll_id_);
  ImGui::BeginChild("##person-detail", size, false);
  if (restore_scroll_) {
    // The rebuilt content is as tall as before once drawn; the offset is
    // put back after this frame has laid it out again.
    if (ImGui::GetScrollMaxY() + 0.5f >= *restore_scroll_) {
      // The limit comes from the content ImGui has already laid out, so a restore waits until that
      // is tall enough: with 300 to restore and a limit of 120 it stays pending, and at 299.6 the
      // half unit of tolerance lets it through. Setting it too early would clamp it to the shorter
      // content.
      ImGui::SetScrollY(*restore_scroll_);
      restore_scroll_.reset();
    }
  }
  const float width = ImGui::GetContentRegionAvail().x;
  ui::Pad(kDetailInset, kDetailInset, kDetailInset, kDetailInset,
          [&] { DrawDetailContent(std::max(width - 2 * kDetailInset, 1.0f)); });
  // While a restore is pending the current offset is only temporary, so it must not overwrite the
  // recorded one.
  if (!restore_scroll_) detail_scroll_y_ = ImGui::GetScrollY();
  ImGui::EndChild();
  ImGui::PopID();
}

// Collects the blocks as closures and lets the column at the end run them in order. They capture
// locals by reference, so they have to run before this function returns.
void PeopleBrowser::DrawDetailContent(float width) {
  if (!detail_row_) return;
  const widgets::people_list::PersonRow& row = *detail_row_;
  const models::PersonInfo person = row.Person;
  std::vector<ui::Body> parts;
  // Header: the avatar, the name and the photo count; delete at the right.
  parts.push_back([&] {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ui::Row(12, {[&] { DrawAvatar(person.ID); },
                 [&] {
                   // The name is shortened to what is left beside the avatar, the gap of 12 and 40
                   // kept for the delete button, which is 32 wide. With an avatar of 84 and a
                   // width of 500 that leaves 364.
                   const std::string name = ui::Fit(person.FullName(), 15, true,
                                                    std::max(width - kAvatarUnits - 12 - 40, 1.0f));
                   const std::string count = entities::person::PersonPhotos(row.Photos);
                   // The 4 is the gap of the column below; the two must agree for the texts to be
                   // centred against the avatar.
                   const float texts = ui::MeasureText(name, 15, true).y + 4 + ui::MeasureText(count, 13, false).y;
                   ui::Pad(std::max((kAvatarUnits - texts) / 2, 0.0f), 0, 0, 0, [&] {
                     ui::Col(4, {[&] { ui::Text(name, ui::ColorText, true, 15); },
                                 [&] { ui::Text(count, ui::ColorTextMuted, false, 13); }});
                   });
                 }});
    // The delete button sits outside the row's flow, so the cursor is saved, moved to the right
    // edge and put back. The empty item after that gives ImGui an item at the restored position,
    // which it expects after a cursor move.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - 32, at.y + (kAvatarUnits - 32) / 2));
    delete_button_->Draw(ImVec2(32, 32));
    delete_rect_ = ui::TargetRect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    ImGui::SetCursorScreenPos(after);
    ImGui::Dummy(ImVec2(0, 0));
  });
  if (facts_) {
    parts.push_back([&] { PeopleDivider(width); });
    parts.push_back(*facts_);
  }
  // The person is captured by value because the queued actions run after the drawing, when the row
  // may have been replaced. They hold the page weakly, so a waiting action or an open card does
  // not keep it alive.
  parts.push_back([&, person] {
    std::weak_ptr<PeopleBrowser> weak = weak_from_this();
    ui::Row(8, {[&] {
                  if (ui::Button(ui::Tr("rename"))) {
                    deferred_.push_back([weak, person] {
                      if (auto self = weak.lock()) self->RenamePerson(person);
                    });
                  }
                  rename_rect_ = ui::TargetRect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
                },
                [&] {
                  if (ui::Button(ui::Tr("person_edit_action"))) {
                    deferred_.push_back([weak, person] {
                      auto self = weak.lock();
                      if (!self) return;
                      auto saved = [weak] {
                        if (auto page = weak.lock()) page->Saved();
                      };
                      // Both callback arguments get the same function, so whichever of them the
                      // card calls, the page goes through Saved.
                      self->edit_card_ = features::person_card::EditPersonByID(self->window_, self->card_, saved,
                                                                               saved, self->log_, person);
                    });
                  }
                  edit_rect_ = ui::TargetRect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
                }});
  });
  parts.push_back([&] { PeopleDivider(width); });
  parts.push_back([&] {
    ui::Text(ui::Tr("people_photos_heading", {{"Count", row.Photos}}), ui::ColorText, true, 15);
  });
  parts.push_back([&] { gallery_->Draw(width); });
  ui::Col(kPeopleDetailGap, parts);
}

// An avatar not yet known is requested on each draw until it arrives; meanwhile, or when there is
// no image, the placeholder is drawn.
void PeopleBrowser::DrawAvatar(int64_t person_id) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + kAvatarUnits, min.y + kAvatarUnits);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  auto [image, known] = avatars_->Get(person_id);
  if (!known) avatars_->Request(person_id);
  // The texture is replaced only when the image pointer changes, not on each frame. The old one is
  // released before its handle is overwritten.
  if (image != detail_avatar_.image) {
    if (detail_avatar_.texture != nullptr && uploader_) uploader_->Release(detail_avatar_.texture);
    detail_avatar_.image = image;
    detail_avatar_.texture = image && uploader_ ? uploader_->Upload(*image) : nullptr;
  }
  if (detail_avatar_.texture != nullptr) {
    dl->AddImageRounded(detail_avatar_.texture, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                        kAvatarUnits / 2);
  } else {
    ui::DrawRect(dl, min, max, ui::ColorRaised, kAvatarUnits / 2);
    const ui::ThemedResource icon = ui::CurrentTheme().Icon("account");
    if (!icon.empty()) {
      // The icon fills the middle half of the circle: for an avatar of 84 the margin is 21 and the
      // icon 42.
      const float q = kAvatarUnits / 4;
      ui::DrawIcon(dl, *icon.source, ui::ThemeColor("placeholder"), ImVec2(min.x + q, min.y + q),
                   ImVec2(max.x - q, max.y - q));
    }
  }
  // Draw list calls do not move the cursor, so the space is reserved here.
  ui::Gap(kAvatarUnits, kAvatarUnits);
}

}  // namespace hollvane::pages::people_browser
