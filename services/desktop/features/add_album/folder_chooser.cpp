#include "services/desktop/features/add_album/folder_chooser.h"

#include <imgui.h>

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::add_album {
namespace {

constexpr float kRowText = 13;

}  // namespace

FolderChooser::FolderChooser(std::shared_ptr<adapters::IFsAdapter> fs, ui::OverlayStack* window, std::string start)
    : fs_(std::move(fs)), window_(window), modal_("", window), start_(std::move(start)) {
  modal_.OnDismiss = [this] { Cancel(); };
}

std::shared_ptr<FolderChooser> NewFolderChooser(std::shared_ptr<adapters::IFsAdapter> fs, ui::OverlayStack* window,
                                                std::string start) {
  return std::make_shared<FolderChooser>(std::move(fs), window, std::move(start));
}

void FolderChooser::Open(std::string title, float width, float height, ChooserDone done) {
  if (done_) Finish(std::optional<std::string>());  // a second Open ends the first without a folder
  done_ = std::move(done);
  modal_.SetTitle(std::move(title));
  modal_.SetWidth(width);
  height_ = height;
  level_.reset();
  List(start_);
}

void FolderChooser::Enter(const std::string& name) {
  if (!level_ || listing_) return;
  // Only names the listing itself produced are entered, so a name cannot
  // climb out with ".." or restart from "/".
  for (const auto& folder : level_->Folders) {
    if (folder == name) return List(fs_->Child(level_->Path, {name}));
  }
}

void FolderChooser::Select(const std::string& name) {
  if (!level_ || listing_) return;
  for (const auto& folder : level_->Folders) {
    if (folder == name) selected_ = name;
  }
}

void FolderChooser::Up() {
  if (level_ && !listing_ && !level_->Parent.empty()) List(level_->Parent);
}

void FolderChooser::Choose() {
  if (!level_ || listing_) return;
  // The selected name is one the listing produced (Select checks), so the
  // child stays inside the folder shown.
  Finish(std::optional<std::string>(selected_.empty() ? level_->Path : fs_->Child(level_->Path, {selected_})));
}

void FolderChooser::Cancel() { Finish(std::optional<std::string>()); }

void FolderChooser::List(std::string path) {
  listing_ = true;
  const uint64_t serial = ++serial_;
  Render();
  std::weak_ptr<FolderChooser> weak = weak_from_this();
  auto fs = fs_;
  // The first listing of an Open starts at the nearest folder that exists:
  // a start that is not there yet (a destination to be made, an album that
  // moved away) is no dead end.
  const bool nearest = !level_.has_value();
  lib::StartInBackground([weak, fs, serial, nearest, path = std::move(path)] {
    auto level = nearest ? ListNearestFolder(*fs, path) : ListFolder(*fs, path);
    (void)ui::RunOnUiThread([weak, serial, level = std::move(level)]() mutable {
      if (auto self = weak.lock()) self->Listed(serial, std::move(level));
    });
  });
}

void FolderChooser::Listed(uint64_t serial, Result<FolderLevel> level) {
  if (serial != serial_ || !done_) return;
  listing_ = false;
  if (!level.ok()) {
    // Not even a folder above the start can be listed: nothing to browse.
    if (!level_) return Finish(level.error());
    Render();  // a vanished subfolder: stay where we were
    return;
  }
  level_ = std::move(level).value();
  // A new listing starts unselected, and presses on the old one are not
  // half of a double-click on it.
  selected_.clear();
  ++shown_;
  Render();
}

void FolderChooser::Finish(Result<std::optional<std::string>> outcome) {
  ++serial_;
  listing_ = false;
  auto done = std::move(done_);
  done_ = nullptr;
  modal_.Hide();
  if (done) done(std::move(outcome));
}

void FolderChooser::Render() {
  std::weak_ptr<FolderChooser> weak = weak_from_this();
  auto call = [weak](void (FolderChooser::*method)()) {
    return [weak, method] {
      if (auto self = weak.lock()) (self.get()->*method)();
    };
  };
  const bool ready = level_ && !listing_;
  (void)modal_.SetContent([weak] { if (auto self = weak.lock()) self->DrawBody(); },
                          {ui::ModalAction{ui::Tr("folder_up"), ui::Importance::Medium, 0,
                                           !ready || level_->Parent.empty(), call(&FolderChooser::Up)},
                           ui::ModalAction{ui::Tr("cancel"), ui::Importance::Medium, 0, false,
                                           call(&FolderChooser::Cancel)},
                           ui::ModalAction{ui::Tr("ok"), ui::Importance::High, 0, !ready,
                                           call(&FolderChooser::Choose)}});
  modal_.Show();
}

void FolderChooser::DrawBody() {
  ui::ModalParagraph(level_ ? level_->Path : "", ui::TextStyle{.bold = true});
  const float list_height = height_ > 160 ? height_ - 160 : 200;
  // A fixed width: a list that fills "what is left" would widen the card
  // every frame it is drawn.
  ImGui::BeginChild("##folders", ImVec2(ui::AvailableWidth(), list_height), true);
  row_centres_.clear();
  std::string opened;
  if (level_) {
    const float width = ui::AvailableWidth();
    const float height = ImGui::GetTextLineHeightWithSpacing();
    // Rows of different listings never share an id, so a press that began
    // on one listing is no click on the next.
    ImGui::PushID(static_cast<int>(shown_));
    for (size_t i = 0; i < level_->Folders.size(); ++i) {
      const std::string& name = level_->Folders[i];
      if (DrawRow(i, name, width, height) && !listing_) opened = name;
    }
    ImGui::PopID();
    const bool on_top = modal_.Overlay() && window_ != nullptr && window_->IsTop(*modal_.Overlay());
    if (on_top && !selected_.empty() && !listing_ && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false))
      opened = selected_;
  }
  ImGui::EndChild();
  // Entering replaces this very body, so it waits for the next loop turn.
  if (!opened.empty()) {
    std::weak_ptr<FolderChooser> weak = weak_from_this();
    (void)ui::RunOnUiThread([weak, opened] {
      if (auto self = weak.lock()) self->Enter(opened);
    });
  }
}

// Draws one row; a click selects it. Returns whether it was double-clicked,
// both clicks on this row of this listing.
bool FolderChooser::DrawRow(size_t index, const std::string& name, float width, float height) {
  ImGui::PushID(static_cast<int>(index));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::Selectable("##row", selected_ == name, 0, ImVec2(width, height));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  const float pad = ImGui::GetStyle().FramePadding.x;
  ui::DrawText(ImGui::GetWindowDrawList(), ImVec2(at.x + pad, at.y), ui::Fit(name, kRowText, false, width - 2 * pad),
               ui::ColorText, false, kRowText);
  row_centres_.emplace_back(name, ImVec2(at.x + width / 2, at.y + height / 2));
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    previous_press_ = last_press_;
    last_press_ = Press{shown_, name};
  }
  const Press here{shown_, name};
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
    return previous_press_ == here && last_press_ == here;
  if (clicked && last_press_ == here) Select(name);
  return false;
}

ImVec2 FolderChooser::RowCentre(const std::string& name) const {
  for (const auto& [row, centre] : row_centres_) {
    if (row == name) return centre;
  }
  return ImVec2(0, 0);
}

}  // namespace hollvane::features::add_album
