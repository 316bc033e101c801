/*
 * Draws a person's photos as a grid and loads what the drawn rows need through one scheduler,
 * Kick. Draw records where the grid stands in the scrolling window, paints the rows that Visible
 * derives from it and then calls Kick, which starts at most one background read. The result
 * returns on the UI thread through IDsArrived or PageArrived, which store it if the epoch still
 * matches and call Kick again. Textures are raw handles inside page entries, so code that drops an
 * entry has to release its texture first.
 */
#include "services/desktop/widgets/person_photos/gallery.h"

#include <algorithm>

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::widgets::person_photos {
namespace {

constexpr float kGalleryRadius = 12;
constexpr float kGalleryIcon = 40;
constexpr float kGalleryInset = 4;
constexpr int kGalleryMissingAlpha = 153;  // 0.6 of opaque

}  // namespace

Gallery::Gallery(std::shared_ptr<GalleryPresenter> presenter, std::shared_ptr<photo_grid::ITextureUploader> uploader)
    : presenter_(std::move(presenter)), uploader_(std::move(uploader)) {}

Gallery::~Gallery() {
  Stop();
  *alive_ = false;
  // Entries do not release textures themselves, so this runs while uploader_ is still alive.
  // Destroying alive_ afterwards makes the weak pointers held by pending results expire, and they
  // then skip the call into this object.
  for (auto& [number, page] : pages_) ReleasePage(page);
}

// ---- Activation ---------------------------------------------------------------

void Gallery::ShowPerson(int64_t person_id) {
  if (person_id == person_id_ && active_) return;
  Stop();
  person_id_ = person_id;
  ids_.clear();
  loaded_ = failed_ = refreshing_ = false;
  for (auto& [number, page] : pages_) ReleasePage(page);
  pages_.clear();
  tiles_.clear();
  Activate();
}

void Gallery::Reload() {
  Stop();
  // ids_, pages_ and loaded_ are left alone, so the old grid stays on screen until Reconcile swaps
  // in the new list; if the read fails, it simply remains.
  refreshing_ = true;
  failed_ = false;
  Activate();
}

void Gallery::Activate() {
  active_ = person_id_ != 0;
  std::tie(ctx_, cancel_) = Context().WithCancel();
  if (active_ && !loaded_) progress_.Start();
  Changed();
  Kick();
}

// running_ stays true while a cancelled read is outstanding, so a new activation waits for that
// read to come back. Its arrival clears running_ and calls Kick, which then starts the new work.
void Gallery::Stop() {
  ++epoch_;
  active_ = false;
  if (cancel_) cancel_();
  cancel_ = nullptr;
  progress_.Stop();
}

// ---- Scheduling ---------------------------------------------------------------

void Gallery::Kick() {
  // A failure holds here until Reload or ShowPerson clears failed_; without that test each drawn
  // frame would start the failing read again.
  if (!active_ || running_ || failed_) return;
  std::weak_ptr<bool> alive = alive_;
  const uint64_t epoch = epoch_;
  if (!loaded_ || refreshing_) {
    running_ = true;
    // The task works on copies of the presenter, context and person and does not touch the
    // gallery's members; they are used only back on the UI thread, after the alive check.
    lib::StartInBackground([this, alive, epoch, presenter = presenter_, ctx = ctx_, person = person_id_] {
      Result<std::vector<int64_t>> ids = presenter->IDs(ctx, person);
      ui::RunOnUiThread([this, alive, epoch, ids = std::move(ids)]() mutable {
        if (!alive.expired()) IDsArrived(epoch, std::move(ids));
      });
    });
    return;
  }
  const auto [first, last] = Visible();
  if (first >= last) return;
  // Rows become page numbers, with last exclusive. Rows 3 to 8 in 4 columns give first 3 and last
  // 9, so photos 12 to 35 and pages 12 / 32 = 0 to 35 / 32 = 1.
  const int from = first * cols_ / kPageSize;
  const int to = (last * cols_ - 1) / kPageSize;
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (it->first >= from && it->first <= to) {
      ++it;
      continue;
    }
    ReleasePage(it->second);
    it = pages_.erase(it);
  }
  int chosen = -1;
  for (int p = from; p <= to; ++p) {
    auto it = pages_.find(p);
    if (it == pages_.end() || !it->second.current) {
      chosen = p;
      break;
    }
  }
  const std::size_t begin = static_cast<std::size_t>(chosen) * kPageSize;
  // With chosen at -1, begin has wrapped to a huge value and is not used. The range can also run
  // past the list: 32 photos in 3 columns fill 11 rows, so the last page is (33 - 1) / 32 = 1, yet
  // page 1 would begin at 32, after the last index 31.
  if (chosen < 0 || begin >= ids_.size()) return;
  const std::size_t end = std::min(ids_.size(), begin + kPageSize);
  std::vector<int64_t> slice(ids_.begin() + static_cast<std::ptrdiff_t>(begin),
                             ids_.begin() + static_cast<std::ptrdiff_t>(end));
  running_ = true;
  lib::StartInBackground(
      [this, alive, epoch, chosen, presenter = presenter_, ctx = ctx_, slice = std::move(slice)] {
        Result<std::vector<Tile>> tiles = presenter->Tiles(ctx, slice);
        ui::RunOnUiThread([this, alive, epoch, chosen, tiles = std::move(tiles)]() mutable {
          if (!alive.expired()) PageArrived(epoch, chosen, std::move(tiles));
        });
      });
}

void Gallery::IDsArrived(uint64_t epoch, Result<std::vector<int64_t>> ids) {
  running_ = false;
  // A result from an earlier activation clears running_ but changes nothing else, so an error
  // caused by cancelling does not show as a failure.
  if (epoch == epoch_) {
    progress_.Stop();
    refreshing_ = false;
    if (!ids.ok()) {
      failed_ = true;
    } else {
      Reconcile(std::move(ids).value());
    }
    Changed();
  }
  Kick();
}

void Gallery::PageArrived(uint64_t epoch, int page, Result<std::vector<Tile>> tiles) {
  running_ = false;
  if (epoch == epoch_) {
    if (!tiles.ok()) {
      failed_ = true;
    } else {
      Page& p = pages_[page];
      ReleasePage(p);
      p.entries.clear();
      for (Tile& t : tiles.value()) p.entries.push_back(Entry{std::move(t)});
      p.current = true;
    }
    Changed();
  }
  Kick();
}

// Sorts the tiles already held into the order of the new id list without reading anything. They
// are collected by photo id, then dealt out to the page of their new index, so a photo moving from
// index 40 to 31 goes from page 1 to page 0. These pages may be partly filled and are not current,
// which makes Kick read them again.
void Gallery::Reconcile(std::vector<int64_t> ids) {
  std::map<int64_t, Entry> known;
  for (auto& [number, page] : pages_) {
    for (Entry& e : page.entries) {
      const int64_t id = e.tile.Photo.ID;
      // try_emplace leaves its argument unmoved when the key exists, so for a repeated id e still
      // holds its texture and it can be released here.
      if (!known.try_emplace(id, std::move(e)).second && e.texture != nullptr) uploader_->Release(e.texture);
    }
  }
  pages_.clear();
  ids_ = std::move(ids);
  loaded_ = true;
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    auto it = known.find(ids_[i]);
    if (it == known.end()) continue;
    pages_[static_cast<int>(i / kPageSize)].entries.push_back(std::move(it->second));
    known.erase(it);
  }
  for (auto& [id, e] : known) {
    if (e.texture != nullptr) uploader_->Release(e.texture);
  }
}

void Gallery::ReleasePage(Page& page) {
  for (Entry& e : page.entries) {
    if (e.texture != nullptr) uploader_->Release(e.texture);
    e.texture = nullptr;
  }
}

// ---- Geometry -----------------------------------------------------------------

int Gallery::Rows() const { return static_cast<int>((ids_.size() + cols_ - 1) / static_cast<std::size_t>(cols_)); }

float Gallery::StatusH() const { return ids_.empty() || failed_ || !loaded_ ? kStatusHeight : 0; }

float Gallery::MinHeight() const {
  const int rows = Rows();
  return StatusH() + (rows > 0 ? static_cast<float>(rows) * kRowStep - 4 : 0);
}

// Returns a half-open range of rows. With the grid top at 100, a scroll of 1000 and a height of
// 600, the view spans 900 to 1500 in the grid: 900 / 208 is 4, less 1 is 3, and 1500 / 208 is 7,
// plus 2 is 9. Before the first frame the range is empty, so no page is read.
std::pair<int, int> Gallery::Visible() const {
  if (!placed_ || ids_.empty()) return {0, 0};
  const float top = placed_->offset - placed_->top;
  const float bottom = placed_->offset + placed_->height - placed_->top;
  if (bottom < 0) return {0, 0};
  const int first = std::max(0, static_cast<int>(top / kRowStep) - 1);
  const int last = std::clamp(static_cast<int>(bottom / kRowStep) + 2, 0, Rows());
  return {first, last};
}

std::map<int, bool> Gallery::Pages() const {
  std::map<int, bool> out;
  for (const auto& [number, page] : pages_) out[number] = page.current;
  return out;
}

ui::Clickable* Gallery::TileOf(int64_t photo_id) const {
  auto it = tiles_.find(photo_id);
  return it == tiles_.end() ? nullptr : it->second.get();
}

Gallery::Entry* Gallery::EntryOf(int64_t photo_id) {
  for (auto& [number, page] : pages_) {
    for (Entry& e : page.entries) {
      if (e.tile.Photo.ID == photo_id) return &e;
    }
  }
  return nullptr;
}

// ---- Drawing ------------------------------------------------------------------

void Gallery::Draw(float width) {
  if (!(width > 0)) width = ui::AvailableWidth();
  const int cols = std::max(1, static_cast<int>((width + 4) / kColumnStep));
  if (cols != cols_) {
    cols_ = cols;
    Changed();
  }
  const ImVec2 origin = ImGui::GetCursorPos();  // in the window's content
  const ImVec2 screen = ImGui::GetCursorScreenPos();
  const float status = StatusH();
  placed_ = Placement{origin.y + (failed_ || !loaded_ ? kStatusHeight : 0), ImGui::GetScrollY(),
                      ImGui::GetWindowHeight()};
  const auto [first, last] = Visible();
  const PaintKey key{first, last, cols_, version_};
  // A Changed call alters the version in the key, so the clickables are dropped and DrawTile
  // builds them again with current hints.
  if (!(key == painted_)) {
    painted_ = key;
    tiles_.clear();  // rebuilt below for the rows now in view
  }
  if (status > 0) {
    ImGui::SetCursorScreenPos(screen);
    ui::Fixed(ImVec2(width, kStatusHeight), [&] { DrawStatus(width); });
  }
  for (int r = first; r < last; ++r) {
    for (int c = 0; c < cols_; ++c) {
      const std::size_t index = static_cast<std::size_t>(r) * cols_ + c;
      if (index >= ids_.size()) break;
      DrawTile(ids_[index], ImVec2(screen.x + kColumnStep * static_cast<float>(c),
                                   screen.y + kRowStep * static_cast<float>(r) + status));
    }
  }
  // Claims the full height, including rows not drawn, so the window's scroll range covers the
  // whole grid.
  ImGui::SetCursorScreenPos(screen);
  ui::Gap(std::max(width, kTileWidth), MinHeight());
  // Tap handlers run after painting because OnOpen or Reload may change state that the loops above
  // are using. The list is moved out first, so an action that queues another does not disturb the
  // iteration.
  auto actions = std::move(deferred_);
  deferred_.clear();
  for (auto& action : actions) action();
  Kick();
}

void Gallery::DrawStatus(float width) {
  ui::Pad(16, 0, 0, 0, [&] {
    if (failed_) {
      ui::Col(12, {[] { ui::Text(ui::Tr("people_photos_failed"), ui::ColorWarning, false, 13); },
                   [&] {
                     if (ui::Button(ui::Tr("retry"))) deferred_.push_back([this] { Reload(); });
                   }});
    } else if (loaded_) {
      ui::Text(ui::Tr("people_no_photos"), ui::ColorTextMuted, false, 13);
    } else {
      ui::Col(12, {[] { ui::Text(ui::Tr("people_photos_loading"), ui::ColorTextMuted, false, 13); },
                   [&] {
                     if (progress_.Running()) {
                       progress_.Draw();
                     } else {
                       ui::Gap(std::min(width, 200.0f), ui::LoadingBar::kHeight);
                     }
                   }});
    }
  });
}

void Gallery::DrawTile(int64_t photo_id, ImVec2 at) {
  std::unique_ptr<ui::Clickable>& click = tiles_[photo_id];
  Entry* entry = EntryOf(photo_id);
  if (!click) {
    click = std::make_unique<ui::Clickable>([this, photo_id] { DrawPicture(EntryOf(photo_id)); },
                                            [this, photo_id] {
                                              deferred_.push_back([this, photo_id] {
                                                if (OnOpen) OnOpen(photo_id);
                                              });
                                            });
    click->Normal = ui::ColorTransparent;
    click->Hover = ui::ColorTransparent;
    click->Radius = kGalleryRadius;
    // Without an entry the hint stays empty until the page arrives, when Changed forces the
    // clickable to be rebuilt.
    if (entry) click->Hint.Text = entry->tile.Path + " / " + entry->tile.Photo.Filename;
  }
  ImGui::SetCursorScreenPos(at);
  ImGui::PushID(static_cast<int>(photo_id));
  ImGui::BeginGroup();
  click->Draw(ImVec2(kTileWidth, kPictureHeight));
  if (entry) {
    ui::Gap(0, 4);
    ui::Text(ui::Fit(entry->tile.Photo.Filename, 12, false, kTileWidth), ui::ColorText, false, 12);
    ui::Gap(0, 4);
    ui::Text(ui::Fit(entry->tile.Path, 12, false, kTileWidth), ui::ColorTextFaint, false, 12);
  }
  ImGui::EndGroup();
  ImGui::PopID();
}

void Gallery::DrawPicture(Entry* entry) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + kTileWidth, min.y + kPictureHeight);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ui::DrawRect(dl, min, max, ui::ColorSurface, kGalleryRadius);
  if (entry && entry->texture == nullptr && entry->tile.Pixels && uploader_) {
    // Uploaded once; the pixels are not needed after that.
    entry->width = entry->tile.Pixels->Width;
    entry->height = entry->tile.Pixels->Height;
    entry->texture = uploader_->Upload(*entry->tile.Pixels);
    entry->tile.Pixels.reset();
  }
  const bool missing = entry && entry->tile.Missing;
  if (entry && entry->texture != nullptr) {
    const auto [uv0, uv1] = photo_grid::CoverUv(entry->width, entry->height, ImVec2(kTileWidth, kPictureHeight));
    dl->AddImageRounded(entry->texture, min, max, uv0, uv1, IM_COL32(255, 255, 255, missing ? kGalleryMissingAlpha : 255),
                        kGalleryRadius);
  } else {
    const ui::ThemedResource icon = ui::CurrentTheme().Icon("broken-image");
    if (!icon.empty()) {
      const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
      const float half = kGalleryIcon / 2;
      ui::DrawIcon(dl, *icon.source, ui::ThemeColor("placeholder"), ImVec2(c.x - half, c.y - half),
                   ImVec2(c.x + half, c.y + half));
    }
  }
  if (missing) {
    const std::string text = ui::Tr("no_file");
    const ImVec2 ps = ui::PillSize(text, false, 12);
    ImGui::SetCursorScreenPos(ImVec2(min.x + kGalleryInset, max.y - kGalleryInset - ps.y));
    ui::Pill(text, ui::ColorWarning, ui::ColorSurface, false, 12);
  }
  ImGui::SetCursorScreenPos(min);
  ui::Gap(kTileWidth, kPictureHeight);
}

std::unique_ptr<Gallery> NewGallery(std::shared_ptr<GalleryPresenter> presenter,
                                    std::shared_ptr<photo_grid::ITextureUploader> uploader) {
  return std::make_unique<Gallery>(std::move(presenter), std::move(uploader));
}

}  // namespace hollvane::widgets::person_photos
