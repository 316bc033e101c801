/*
 * Draws the people column with ImGui from a copy of the presenter's view. A query, filter or
 * selection change is passed to the presenter, then Refresh copies the new view, drops the row
 * widgets pointing into the old one and reports a changed selection. A frame runs from Draw
 * through the header to the body: a spinner, a message or the rows in view. Button and row clicks
 * wait in deferred_ until the child window is closed, so they cannot replace the view under a row
 * being drawn. Avatar textures not used by a frame are released at its end.
 */
#include "services/desktop/widgets/people_list/people_list.h"

#include <algorithm>
#include <cmath>

#include "services/desktop/entities/person/model/person_captions.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::widgets::people_list {
namespace {

constexpr float kPeopleSpinner = 24;
constexpr float kPeopleBar = 3;
constexpr float kPeoplePi = 3.14159265358979f;

// An arc of three quarters turning once a second, in a square of `size`.
void DrawPeopleSpinner(float size) {
  // The position is read before Dummy, which reserves the square for layout and moves the cursor
  // on.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c(at.x + size / 2, at.y + size / 2);
  // The fraction of the current second sets the start angle: at 2.25 s it is 0.25, a quarter turn.
  // The remainder is taken in double, before the cast to float, so the motion stays smooth however
  // long the program has run.
  const float a0 = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0) * 2 * kPeoplePi);
  // Radius 10 for a size of 24: the 2 taken off keep the 2-wide stroke inside the square.
  dl->PathArcTo(c, size / 2 - 2, a0, a0 + 1.5f * kPeoplePi, 24);
  dl->PathStroke(ui::ColorAccent.U32(), 0, 2);
  // Asks for the next frame from within this one, so the animation keeps going exactly as long as
  // the spinner is drawn.
  ui::RequestAnimationFrame();
}

// The item at the cursor centred in a band of `width`.
void CentredIn(float width, float item_width, const ui::Body& body) {
  const ImVec2 at = ImGui::GetCursorPos();
  // An item of 24 in a band of 284 moves right by 130. One wider than the band is not moved, where
  // a plain half difference would push it out to the left.
  ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (width - item_width) / 2), at.y));
  ImGui::BeginGroup();
  body();
  ImGui::EndGroup();
}

}  // namespace

std::string PersonRowDetails(const PersonRow& row) {
  const std::string years = entities::person::LifeYears(row.Person);
  // This text is for a person with neither years nor photos. With years known and no photos, the
  // photo part is still added after them, as in "1900–1980 · no photos".
  if (row.Photos == 0 && years.empty()) return ui::Tr("people_row_no_photos");
  const std::string where = entities::person::PersonPhotos(row.Photos);
  if (years.empty()) return where;
  return ui::Tr("person_details", {{"Years", years}, {"Where", where}});
}

PeopleList::PeopleList(std::shared_ptr<PeopleListPresenter> presenter,
                       std::shared_ptr<entities::person::AvatarLoader> avatars,
                       std::shared_ptr<adapters::ILoggerAdapter> log,
                       std::shared_ptr<photo_grid::ITextureUploader> uploader)
    : presenter_(std::move(presenter)),
      avatars_(std::move(avatars)),
      log_(std::move(log)),
      uploader_(std::move(uploader)) {
  entry_ = ui::Entry::New(ui::Tr("people_search"));
  // Typing and ClearQuery both end here, which keeps clear_shown_, the presenter's query and the
  // view in step. The presenter has to get the query before Refresh copies its view.
  entry_->OnChanged = [this](std::string_view text) {
    clear_shown_ = !text.empty();
    presenter_->SetQuery(std::string(text));
    Refresh();
  };
  // The click is queued rather than run, since emptying the field rebuilds the view and hides this
  // very button while the header is being drawn.
  clear_ = ui::IconButton(ui::CurrentTheme().Icon("cancel").source, "placeholder", ui::Tr("people_search_clear"),
                          [this] { deferred_.push_back([this] { ClearQuery(); }); }, 14);
  filter_ = ui::NewPillSwitch({ui::Tr("filter_all"), ui::Tr("people_filter_no_photos")}, 0,
                             [this](int index) {
                               // Index 1 is the second label above, so the order of the labels
                               // decides what the filter does.
                               presenter_->SetWithoutPhotos(index == 1);
                               Refresh();
                             });
  if (avatars_) {
    std::weak_ptr<bool> alive = alive_;
    // A batch only needs the window drawn again: rows read the loader's
    // cache every frame.
    avatars_->Listen([alive](const std::vector<int64_t>&) {
      ui::RunOnUiThread([alive] {
        if (alive.expired()) return;
      });
    });
  }
  // OnSelect cannot be set yet, so this first refresh reports nothing to the page.
  Refresh();
}

PeopleList::~PeopleList() {
  *alive_ = false;
  for (auto& [id, t] : textures_) {
    // Entries are made only when there is an uploader, so a texture that is not null implies one
    // to release it with.
    if (t.texture != nullptr) uploader_->Release(t.texture);
  }
}

void PeopleList::Reload() {
  std::weak_ptr<bool> alive = alive_;
  // Counted on the UI thread before the task starts. The number travels with the task and is
  // compared when its result is posted back.
  const uint64_t reload = ++reloads_;
  // The task holds its own references to the presenter and the log, so the load can finish after
  // the list is gone. `this` is carried along only for the UI thread post.
  lib::StartInBackground([this, alive, reload, presenter = presenter_, log = log_] {
    if (Error err = presenter->Reload(Context()); err) log->Error("load people", {{"err", err.Message()}});
    ui::RunOnUiThread([this, alive, reload] {
      // Only the newest reload refreshes and re-selects: an outdated one
      // would rebuild the person's gallery for nothing (the presenter kept
      // the newer list anyway).
      if (alive.expired() || reload != reloads_) return;
      // Runs after a failed load too, which is how the failure row gets to appear.
      Refresh();
      // Repeats the selection even if unchanged, since the person's data may have been reloaded. A
      // selection that the reload dropped has already been reported as 0 by Refresh.
      if (view_.Selected != 0 && OnSelect) OnSelect(view_.Selected);
    });
  });
}

void PeopleList::Tap(int64_t person_id) {
  presenter_->Select(person_id);
  Refresh();
}

void PeopleList::ClearQuery() { entry_->SetText(""); }

void PeopleList::Refresh() {
  const int64_t before = view_.Selected;
  // The old view's rows are destroyed here. Row widgets hold pointers to them, so nothing may use
  // rows_ between this line and the clear.
  view_ = presenter_->View();
  rows_.clear();  // they point into the old view's rows
  heading_ = ui::Tr("people_heading", {{"Count", view_.Total}});
  // A failed first load stops the spinner although nothing has been loaded.
  spinning_ = !view_.Loaded && !view_.Failed;
  // Comes last, so a handler that reads View or Heading finds the new state.
  if (view_.Selected != before && OnSelect) OnSelect(view_.Selected);
}

// The pointer belongs to rows_: a Refresh, or a frame in which the row scrolls out of view,
// destroys it.
ui::Clickable* PeopleList::RowOf(int64_t person_id) const {
  for (const auto& [index, w] : rows_) {
    if (w.row->Person.ID == person_id) return w.click.get();
  }
  return nullptr;
}

std::vector<int64_t> PeopleList::DrawnRows() const {
  std::vector<int64_t> out;
  for (const auto& [index, w] : rows_) out.push_back(w.row->Person.ID);
  return out;
}

void PeopleList::Draw(ImVec2 size) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Written as a negated comparison so that NaN counts as "not given" too.
  if (!(size.x > 0)) size.x = avail.x;
  if (!(size.y > 0)) size.y = avail.y;
  size.x = std::max(size.x, kMinWidth);
  // The outer window must not scroll; scrolling belongs to the inner window of the rows, which
  // keeps the header in place.
  ImGui::BeginChild("##people-list", size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y),
                                            ui::ColorHeader.U32());
  // Clears the marks before drawing. DrawAvatar sets them again for the rows it meets, and
  // ReleaseUnusedTextures frees what stays unmarked.
  for (auto& [id, t] : textures_) t.used = false;
  // Reset each frame, so a button that is no longer drawn leaves no clickable rectangle behind.
  empty_action_ = retry_ = ui::TargetRect{};
  ui::Pad(8, 8, 0, 0, [&] {
    DrawHeader();
    const ImVec2 left = ImGui::GetContentRegionAvail();
    DrawBody(ImVec2(size.x, std::max(0.0f, left.y - 8)));
  });
  ImGui::EndChild();
  ReleaseUnusedTextures();
  // The queue is moved out before it runs. An action that queues another one then cannot disturb
  // this loop, and the new one waits for the next frame.
  auto actions = std::move(deferred_);
  deferred_.clear();
  for (auto& action : actions) action();
}

void PeopleList::DrawHeader() {
  ui::Pad(4, 8, 16, 16, [&] {
    const float width = ui::AvailableWidth();
    ui::Col(8, {
                   [&] { ui::Text(heading_, ui::ColorTextFaint, true, 12); },
                   [&] {
                     if (!clear_shown_) {
                       entry_->Draw(width);
                       return;
                     }
                     // The 30 covers the gap of 4 and the button's 22, with 4 to spare: at a width
                     // of 260 the field gets 230. The lower bound of 1 keeps the width positive in
                     // a very narrow column.
                     ui::Row(4, {[&] { entry_->Draw(std::max(1.0f, width - 30)); },
                                 [&] { ui::Pad(6, 0, 0, 0, [&] { clear_->Draw(ImVec2(22, 22)); }); }});
                   },
                   [&] { filter_->Draw(); },
               });
    if (view_.Failed) {
      ui::Pad(8, 0, 0, 0, [&] {
        ui::Row(8, {[&] { ui::Pad(4, 0, 0, 0, [] { ui::Text(ui::Tr("people_load_failed"), ui::ColorWarning, false, 12); }); },
                    [&] {
                      if (ui::Button(ui::Tr("retry"))) deferred_.push_back([this] { Reload(); });
                      retry_ = ui::TargetRect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
                    }});
      });
    }
  });
}

void PeopleList::DrawBody(ImVec2 size) {
  // Tested before the empty state, because before the first load Empty is kNone and the list would
  // otherwise show as a blank area.
  if (spinning_) {
    ui::Pad(16, 0, 0, 0, [&] {
      CentredIn(size.x, kPeopleSpinner, [] { DrawPeopleSpinner(kPeopleSpinner); });
    });
    return;
  }
  if (view_.Empty != Empty::kNone) {
    ui::Pad(16, 0, 16, 16, [&] { DrawEmpty(); });
    return;
  }
  DrawRows(size);
}

std::vector<std::string> EmptyMessage(Empty kind, const entities::face::FaceSearchNotice& faces) {
  switch (kind) {
    case Empty::kNoPeople:
      // Nobody can be named while no face is found: say how faces come.
      if (faces.Off()) return {ui::Tr("people_none_faces_off"), entities::face::FacesOffText(faces)};
      return {ui::Tr("people_none")};
    case Empty::kNoMatch:
      return {ui::Tr("people_no_match")};
    case Empty::kAllHavePhotos:
      return {ui::Tr("people_all_have_photos")};
    case Empty::kNone:
      break;
  }
  return {};
}

void PeopleList::DrawEmpty() {
  const float width = ui::AvailableWidth();
  std::string action;
  std::function<void()> tap;
  switch (view_.Empty) {
    case Empty::kNoPeople:
      action = ui::Tr("people_go_albums");
      tap = [this] {
        if (OnAlbums) OnAlbums();
      };
      break;
    case Empty::kNoMatch:
      action = ui::Tr("people_search_clear");
      tap = [this] { ClearQuery(); };
      break;
    case Empty::kAllHavePhotos:
      break;
    case Empty::kNone:
      return;
  }
  // FaceSearch is dereferenced here, so whoever replaces it must supply a notice that is not null.
  const std::vector<std::string> message = EmptyMessage(view_.Empty, *FaceSearch);
  for (size_t i = 0; i < message.size(); ++i) {
    if (i > 0) ui::Gap(0, 8);
    for (const std::string& line : ui::WrapLines(message[i], 13, width)) {
      CentredIn(width, ui::MeasureText(line, 13, false).x, [&] { ui::Text(line, ui::ColorTextMuted, false, 13); });
    }
  }
  if (action.empty()) return;
  ui::Gap(0, 12);
  // Centring needs the width before the button is drawn, so it is worked out as the text plus the
  // frame padding on both sides: 80 of text with a padding of 4 gives 88.
  const float button = ui::MeasureText(action, 13, false).x + 2 * ImGui::GetStyle().FramePadding.x;
  CentredIn(width, button, [&] {
    if (ui::Button(action)) deferred_.push_back(tap);
    empty_action_ = ui::TargetRect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  });
}

// Returns the row's widget, building it on first use. Keeping it between frames preserves the
// clickable's own state; Refresh empties rows_, so a widget found here always belongs to the
// current view.
PeopleList::RowWidget& PeopleList::Bind(std::size_t index) {
  RowWidget& w = rows_[index];
  if (w.click) return w;
  w.row = &view_.Rows[index];
  const PersonRow* row = w.row;
  const int64_t id = row->Person.ID;
  // Drawing uses the row pointer, which lives as long as this widget. The tap keeps the id by
  // value instead, because it runs after the frame, when an earlier action may already have
  // replaced the rows.
  w.click = std::make_unique<ui::Clickable>([this, row] { DrawRowContent(*row, row->Person.ID == view_.Selected); },
                                            [this, id] { deferred_.push_back([this, id] { Tap(id); }); });
  w.click->Normal = ui::ColorTransparent;
  w.click->Hover = ui::ColorRaised;
  w.click->Radius = 0;
  w.click->Hint.Text = row->Person.FullName();
  return w;
}

void PeopleList::DrawRows(ImVec2 size) {
  ui::ScopedTheme quiet(ui::QuietTheme());
  ImGui::BeginChild("##people-rows", size, false);
  const float width = ImGui::GetWindowWidth();
  const float height = ImGui::GetWindowHeight();
  const float offset = ImGui::GetScrollY();
  const std::size_t count = view_.Rows.size();
  // Scrolled to 100 in a window 200 high, the first row is 100 / 48 = 2. The loop then draws rows
  // 2 to 6, since row 6 starts at 288 and row 7 at 336, beyond 300. The upper bound matters when
  // the list has just become shorter than the scroll position.
  const std::size_t first = std::min(count, static_cast<std::size_t>(std::max(0.0f, offset / kRowHeight)));
  std::size_t last = first;
  for (std::size_t i = first; i < count && static_cast<float>(i) * kRowHeight < offset + height; ++i) {
    ImGui::SetCursorPos(ImVec2(0, static_cast<float>(i) * kRowHeight));
    Bind(i).click->Draw(ImVec2(width, kRowHeight));
    last = i + 1;
  }
  for (auto it = rows_.begin(); it != rows_.end();) {
    // Widgets outside the range just drawn go, which keeps rows_ equal to what is on screen. If
    // nothing was drawn, `last` equals `first` and all of them go.
    it = it->first < first || it->first >= last ? rows_.erase(it) : std::next(it);
  }
  // An empty item at the end of the last row gives the window its full height, so the scrollbar
  // covers rows that were never drawn: 40 people make 1920.
  ImGui::SetCursorPos(ImVec2(0, static_cast<float>(count) * kRowHeight));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::EndChild();
}

void PeopleList::DrawRowContent(const PersonRow& row, bool selected) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (selected) {
    ui::DrawRect(dl, min, ImVec2(min.x + width, min.y + kRowHeight), ui::ColorRaised, 0);
    ui::DrawRect(dl, min, ImVec2(min.x + kPeopleBar, min.y + kRowHeight), ui::ColorAccent, 0);
  }
  ImGui::SetCursorScreenPos(ImVec2(min.x + 11, min.y + (kRowHeight - kAvatarSize) / 2));
  DrawAvatar(row.Person.ID, kAvatarSize);
  const std::string name = ui::Fit(row.Person.FullName(), 13, false, kTextWidth);
  const std::string details = ui::Fit(PersonRowDetails(row), 12, false, kTextWidth);
  const float texts = ui::MeasureText(name, 13, false).y + 2 + ui::MeasureText(details, 12, false).y;
  // The text starts at 11 + 32 + 8 = 51 from the left. Both lines are centred as one block:
  // heights of 13 and 12 with the gap of 2 make 27, leaving 10.5 above.
  ImGui::SetCursorScreenPos(ImVec2(min.x + 11 + kAvatarSize + 8, min.y + std::max(0.0f, (kRowHeight - texts) / 2)));
  ui::Col(2, {[&] { ui::Text(name, ui::ColorText, false, 13); },
              [&] { ui::Text(details, ui::ColorTextMuted, false, 12); }});
  // Goes back to the corner and takes up exactly one row, whatever the text measured. DrawRows
  // relies on this fixed height when it places rows by index.
  ImGui::SetCursorScreenPos(min);
  ui::Gap(width, kRowHeight);
}

void PeopleList::DrawAvatar(int64_t person_id, float size) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size, min.y + size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  auto [image, known] = avatars_ ? avatars_->Get(person_id) : std::pair<entities::person::Avatar, bool>{};
  // `known` with no image means the loader has already answered that there is none, so it is not
  // asked again. An unknown person is requested on each frame in which the row is drawn.
  if (!known && avatars_) avatars_->Request(person_id);
  ImTextureID texture = nullptr;
  if (image && uploader_) {
    AvatarTexture& t = textures_[person_id];
    // A different image for the same person replaces the texture; the same one is uploaded once
    // and reused. A failed upload is not retried for that image, and the placeholder below is
    // drawn instead.
    if (t.image != image) {
      if (t.texture != nullptr) uploader_->Release(t.texture);
      t.image = image;
      t.texture = uploader_->Upload(*image);
    }
    t.used = true;
    texture = t.texture;
  }
  if (texture != nullptr) {
    dl->AddImageRounded(texture, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, size / 2);
  } else {
    ui::DrawRect(dl, min, max, ui::ColorRaised, size / 2);
    const ui::ThemedResource icon = ui::CurrentTheme().Icon("account");
    if (!icon.empty()) {
      const float q = size / 4;
      ui::DrawIcon(dl, *icon.source, ui::ThemeColor("placeholder"), ImVec2(min.x + q, min.y + q),
                   ImVec2(max.x - q, max.y - q));
    }
  }
  ui::Gap(size, size);
}

void PeopleList::ReleaseUnusedTextures() {
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (it->second.used) {
      ++it;
      continue;
    }
    // A person whose image has vanished from the loader's cache was not marked either, so the old
    // texture goes in the same frame that draws the placeholder.
    if (it->second.texture != nullptr) uploader_->Release(it->second.texture);
    it = textures_.erase(it);
  }
}

std::unique_ptr<PeopleList> NewPeopleList(std::shared_ptr<PeopleListPresenter> presenter,
                                          std::shared_ptr<entities::person::AvatarLoader> avatars,
                                          std::shared_ptr<adapters::ILoggerAdapter> log,
                                          std::shared_ptr<photo_grid::ITextureUploader> uploader) {
  return std::make_unique<PeopleList>(std::move(presenter), std::move(avatars), std::move(log), std::move(uploader));
}

}  // namespace hollvane::widgets::people_list
