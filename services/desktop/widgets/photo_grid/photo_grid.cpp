#include "services/desktop/widgets/photo_grid/photo_grid.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/lib/i18n/translations.h"
#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::widgets::photo_grid {
namespace {

constexpr std::array<consts::FacesFilter, 3> kFilters = {consts::kFacesFilterAll, consts::kFacesFilterUnnamed,
                                                         consts::kFacesFilterFaceless};
constexpr float kRadius = 12;
constexpr float kCorner = 8;
constexpr float kPlaceholder = 36;
// A missing photo's thumbnail is drawn 60 % transparent.
constexpr int kMissingAlpha = 102;
constexpr float kSliderWidth = 140;
constexpr float kSliderHeight = 34;

int FilterIndex(std::string_view faces) {
  for (std::size_t i = 0; i < kFilters.size(); ++i) {
    if (kFilters[i] == faces) return static_cast<int>(i);
  }
  return -1;
}

int SizePosition(int size) {
  for (std::size_t i = 0; i < kTileSizes.size(); ++i) {
    if (kTileSizes[i] == size) return static_cast<int>(i);
  }
  return 0;
}

// The texture's UVs that make it cover a box of that aspect, centred, with
// the overflow cropped.
// A section's caption row text; any thread.
std::string CaptionOf(const GridSection& s) {
  return ui::Tr("folder_section", {{"Path", s.Title}, {"Count", s.Count}});
}

// Freeing the previews of a large album takes longer than a frame, so the
// UI thread hands such a list to a background task; a small one is freed
// here.
constexpr std::size_t kFreeInBackground = 5000;

// A node with more photos than this shows the sections of its first
// folders as soon as they are read, and all of them once they are: more
// than the rows in view of a large screen at the smallest tile size, so
// that opening a node costs the same whatever its size.
constexpr int kFirstScreen = 500;
// How often a running warm-up shows what it has made so far.
constexpr auto kWarmShowEvery = std::chrono::milliseconds(300);

void DiscardSections(std::vector<GridSection>&& sections) {
  std::size_t previews = 0;
  for (const GridSection& s : sections) previews += s.Previews.size();
  if (previews < kFreeInBackground) {
    sections.clear();
    return;
  }
  auto old = std::make_shared<std::vector<GridSection>>(std::move(sections));
  sections.clear();
  lib::StartInBackground([old] { old->clear(); });
}

}  // namespace

PhotoGrid::PhotoGrid(std::shared_ptr<GridPresenter> presenter, std::shared_ptr<adapters::ILoggerAdapter> log,
                     std::unique_ptr<ThumbCache> thumbs)
    : presenter_(std::move(presenter)),
      log_(std::move(log)),
      thumbs_(std::move(thumbs)),
      faces_(consts::kFacesFilterAll) {
  size_ = presenter_->TileSize(Context());
  BuildControls();
}

// What one background load read; built off the UI thread.
struct PhotoGrid::Loaded {
  // The first screen of a large node, shown while the rest is read.
  bool First = false;
  Error HeaderErr;
  GridHeader Header;
  Error SectionsErr;
  std::vector<GridSection> Sections;
  bool AllCached = true;
  // Laid out for the list width and tile size of the Reload, when the list
  // had a width; its rows point into Sections.
  GridLayout Layout;
  float LayoutWidth = 0;
  int LayoutSize = 0;
};

PhotoGrid::~PhotoGrid() {
  Stop();
  if (load_stop_) load_stop_();
  alive_.reset();
}

void PhotoGrid::ShowNode(int64_t album_id, const models::RelPath& folder) {
  Stop();
  album_id_ = album_id;
  folder_ = folder;
  reveal_.reset();
  if (album_id_ != 0) ClearContent();
  Reload();
  scroll_to_ = 0;
}

std::optional<Thumb> PhotoGrid::ThumbOf(int64_t photo_id) {
  if (!thumbs_) return std::nullopt;
  for (const GridSection& s : sections_) {
    for (const PhotoPreview& p : s.Previews) {
      if (p.PhotoID == photo_id) return p.Src.empty() ? std::nullopt : thumbs_->Get(p.Src);
    }
  }
  return std::nullopt;
}

void PhotoGrid::FollowFolder(const models::RelPath& folder) {
  Stop();
  folder_ = folder;
  Reload();
}

void PhotoGrid::SetScanning(bool scanning) {
  if (scanning == scanning_) return;
  scanning_ = scanning;
  Reload();
}

void PhotoGrid::Reload() {
  // Whatever load is still running reads what is no longer asked for.
  ++load_generation_;
  if (load_stop_) load_stop_();
  load_stop_ = nullptr;
  loading_ = false;
  if (album_id_ == 0) return;
  loading_ = true;
  auto [ctx, cancel] = Context().WithCancel();
  load_stop_ = cancel;
  std::weak_ptr<bool> alive = alive_;
  // Laying out a large album costs a frame or more, so the load does it too
  // for the width the list has now; a width changed meanwhile lays out again.
  const float width = list_width_;
  const float padding = ui::QuietTheme().Size("padding");
  lib::StartInBackground([this, alive, ctx = ctx, presenter = presenter_, generation = load_generation_,
                          album = album_id_, folder = folder_, faces = faces_, width, size = size_, padding]() {
    // Laid out off the UI thread and handed to it; dropped there when stale.
    auto deliver = [&](std::shared_ptr<Loaded> loaded) {
      if (ctx.Err()) return;
      for (const GridSection& s : loaded->Sections) {
        for (const PhotoPreview& p : s.Previews) loaded->AllCached = loaded->AllCached && p.Cached;
      }
      if (width > 0 && !loaded->Sections.empty()) {
        loaded->Layout = BuildLayout(loaded->Sections, width, size, padding, CaptionOf);
        loaded->LayoutWidth = width;
        loaded->LayoutSize = size;
      }
      ui::RunOnUiThread([this, alive, ctx, generation, loaded]() {
        if (alive.expired() || ctx.Err() || generation != load_generation_) {
          loaded->Layout = GridLayout{};
          DiscardSections(std::move(loaded->Sections));
          return;
        }
        Apply(*loaded);
      });
    };
    auto loaded = std::make_shared<Loaded>();
    Result<GridFirstScreen> first = presenter->FirstScreen(ctx, album, folder, faces, kFirstScreen);
    if (!first.ok()) {
      loaded->HeaderErr = first.error();
      return deliver(loaded);
    }
    loaded->Header = first->Header;
    if (!first->Sections.empty()) {
      auto screen = std::make_shared<Loaded>();
      screen->First = true;
      screen->Header = std::move(first->Header);
      screen->Sections = std::move(first->Sections);
      deliver(screen);
    }
    Result<std::vector<GridSection>> sections = presenter->Sections(ctx, album, folder, faces);
    if (sections.ok()) {
      loaded->Sections = std::move(*sections);
    } else {
      loaded->SectionsErr = sections.error();
    }
    deliver(loaded);
  });
}

void PhotoGrid::Apply(Loaded& loaded) {
  // The first screen leaves the load running: the rest is on its way.
  if (!loaded.First) {
    loading_ = false;
    load_stop_ = nullptr;
  }
  if (loaded.HeaderErr) {
    log_->Error("grid header", {{"album", album_id_}, {"err", loaded.HeaderErr.Message()}});
    ClearContent();
    return;
  }
  header_ = std::move(loaded.Header);
  if (loaded.SectionsErr) {
    log_->Error("grid sections", {{"album", album_id_}, {"err", loaded.SectionsErr.Message()}});
  }
  // The rows point into the sections being replaced.
  layout_ = GridLayout{};
  InvalidateRows();
  // Moving the sections keeps their previews where the loaded rows point.
  DiscardSections(std::exchange(sections_, std::move(loaded.Sections)));
  any_searched_ = std::any_of(sections_.begin(), sections_.end(), [](const GridSection& s) {
    return std::any_of(s.Previews.begin(), s.Previews.end(), [](const PhotoPreview& p) { return p.FacesScanned; });
  });
  BuildControls();
  empty_text_.clear();
  if (sections_.empty()) {
    if (faces_ == consts::kFacesFilterUnnamed) {
      empty_text_ = ui::Tr("no_unnamed_here");
    } else if (faces_ == consts::kFacesFilterFaceless) {
      empty_text_ = ui::Tr("no_faceless_here");
    } else if (scanning_) {
      empty_text_ = ui::Tr("scanning");
    } else {
      empty_text_ = ui::Tr("no_images");
    }
  }
  if (!sections_.empty() && loaded.LayoutWidth > 0 && loaded.LayoutWidth == list_width_ &&
      loaded.LayoutSize == size_) {
    width_ = loaded.LayoutWidth;
    layout_ = std::move(loaded.Layout);
    InvalidateRows();
    RevealSelected();
  } else {
    Relayout();
  }
  if (!loaded.First) StartWarm(loaded.AllCached);
}

// A blank grid: no header, no sections, no rows.
void PhotoGrid::ClearContent() {
  header_.reset();
  layout_ = GridLayout{};
  InvalidateRows();
  DiscardSections(std::move(sections_));
  empty_text_.clear();
}

// Runs once the selected photo's row can be found: after the load has
// arrived and the list has a width.
void PhotoGrid::RevealSelected() {
  if (!reveal_ || loading_ || !(width_ > 0)) return;
  if (std::optional<std::size_t> row = RowOfPhoto(layout_.Rows, *reveal_)) scroll_to_ = layout_.Rows[*row].Top;
  reveal_.reset();
}

void PhotoGrid::Relayout() {
  // The old rows are kept for their memory only: they may point into
  // sections a load has just replaced.
  GridLayout old = std::exchange(layout_, GridLayout{});
  InvalidateRows();
  if (!(width_ > 0)) return;
  const float padding = ui::QuietTheme().Size("padding");
  layout_ = BuildLayout(sections_, width_, size_, padding, CaptionOf, std::move(old));
  InvalidateRows();
  RevealSelected();
}

// Thumbnail textures stay in the bounded cache, so dropping built rows costs
// no decode when they are bound again.
void PhotoGrid::InvalidateRows() {
  ++cut_;
  shown_.clear();
}

void PhotoGrid::BuildControls() {
  filter_ = std::make_unique<ui::Segmented>(
      std::vector<std::string>{ui::Tr("filter_all"), ui::Tr("filter_unnamed"), ui::Tr("filter_faceless")},
      FilterIndex(faces_), [this](int k) { deferred_.push_back([this, k] { ChooseFilter(k); }); }, false);
  if (!slider_) {
    slider_ = std::make_unique<ui::Slider>(0, static_cast<double>(kTileSizes.size() - 1), ui::Tr("tile_size"));
    slider_->OnChangeEnded = [this](double v) { deferred_.push_back([this, v] { SizeChosen(v); }); };
  }
  slider_->SetValue(SizePosition(size_));
}

bool PhotoGrid::FaceFiltersOffered() const {
  return !FaceSearch->Off() || faces_ != consts::kFacesFilterAll || any_searched_;
}

void PhotoGrid::ChooseFilter(int index) {
  if (index < 0 || index >= static_cast<int>(kFilters.size())) return;
  faces_ = std::string(kFilters[static_cast<std::size_t>(index)]);
  Reload();
  scroll_to_ = 0;
}

void PhotoGrid::SizeChosen(double position) {
  const int pos = std::clamp(static_cast<int>(position + 0.5), 0, static_cast<int>(kTileSizes.size()) - 1);
  const int size = kTileSizes[static_cast<std::size_t>(pos)];
  if (size == size_) return;
  size_ = size;
  SaveTileSize(size);
  Relayout();
}

// Storing waits for the disk, which a frame must not. Each task stores the
// newest size chosen, one task at a time, so however the tasks finish the
// last choice is what stays stored.
void PhotoGrid::SaveTileSize(int size) {
  size_store_->latest.store(size);
  lib::StartInBackground([store = size_store_, presenter = presenter_, log = log_] {
    std::lock_guard<std::mutex> lock(store->write);
    if (Error err = presenter->SetTileSize(Context(), store->latest.load())) {
      log->Error("tile size", {{"err", err.Message()}});
    }
  });
}

void PhotoGrid::Stop() {
  CancelWarm();
  ++warm_epoch_;  // what a stopped warm-up wrote is not shown until asked
}

void PhotoGrid::CancelWarm() {
  if (warm_stop_) warm_stop_();
  warm_stop_ = nullptr;
}

void PhotoGrid::StartWarm(bool all_cached) {
  // A warm-up overtaken by a newer load may already have written
  // thumbnails the newer load did not see; its reload still comes, since
  // the newer warm-up finds nothing left to write and would not reload.
  CancelWarm();
  if (all_cached) return;
  auto [ctx, cancel] = Context().WithCancel();
  warm_stop_ = cancel;
  std::weak_ptr<bool> alive = alive_;
  lib::StartInBackground([this, alive, ctx = ctx, presenter = presenter_, log = log_, album = album_id_,
                          folder = folder_, faces = faces_, epoch = warm_epoch_]() {
    // The thumbnails appear as they are made, a batch a few times a second,
    // rather than all at once when the last of a large album is done.
    std::vector<std::pair<int64_t, std::string>> made;
    auto shown_at = std::chrono::steady_clock::now();
    auto show = [&] {
      ui::RunOnUiThread([this, alive, album, folder, faces, epoch, batch = std::exchange(made, {})]() {
        if (alive.expired() || epoch != warm_epoch_) return;
        if (album_id_ == album && folder_ == folder && faces_ == faces) ShowMadeThumbs(batch);
      });
      shown_at = std::chrono::steady_clock::now();
    };
    WarmResult r = presenter->Warm(ctx, album, folder, faces, [&](int64_t photo_id, const std::string& src) {
      made.emplace_back(photo_id, src);
      if (std::chrono::steady_clock::now() - shown_at >= kWarmShowEvery) show();
    });
    if (r.Err && !ctx.Err()) log->Error("warm previews", {{"album", album}, {"err", r.Err.Message()}});
    if (!r.Wrote) return;
    ui::RunOnUiThread([this, alive, album, folder, faces, epoch]() {
      if (alive.expired() || epoch != warm_epoch_) return;
      if (album_id_ == album && folder_ == folder && faces_ == faces) Reload();
    });
  });
}

void PhotoGrid::ShowMadeThumbs(const std::vector<std::pair<int64_t, std::string>>& made) {
  std::unordered_map<int64_t, const std::string*> src;
  for (const auto& [photo_id, path] : made) src[photo_id] = &path;
  // The rows point into the previews, so they show the new files as they are.
  for (GridSection& section : sections_) {
    for (PhotoPreview& p : section.Previews) {
      auto at = src.find(p.PhotoID);
      if (at == src.end() || !p.Src.empty()) continue;
      p.Src = *at->second;
      p.Cached = true;
    }
  }
  InvalidateRows();
}

void PhotoGrid::MarkSelected(int64_t photo_id) {
  selected_ = photo_id;
  InvalidateRows();
  reveal_.reset();
  if (photo_id == 0) return;
  reveal_ = photo_id;
  RevealSelected();
}

void PhotoGrid::PhotoMenu(int64_t photo_id, ImVec2 pos) {
  if (!PhotoActions) return;
  ui::OverlayStack* canvas = ui::CurrentCanvas();
  if (canvas == nullptr) return;
  std::vector<ui::MenuItem> items = PhotoActions(photo_id);
  if (items.empty()) return;
  (void)ui::ShowMenu(canvas, ui::Menu{std::move(items)}, pos, pos);
}

FolderHit PhotoGrid::FolderAt(ImVec2 absolute) const {
  if (loading_ || sections_.empty() || !header_ || header_->Album.IsMissing() || !list_visible_) return {};
  return FolderAtPoint(layout_.Areas, frame_, absolute);
}

void PhotoGrid::AutoScroll(ImVec2 absolute) {
  if (FolderAt(absolute).Size.y == 0) return;
  if (std::optional<float> to = AutoScrollOffset(layout_.Areas, frame_, absolute)) scroll_to_ = *to;
}

std::vector<std::size_t> PhotoGrid::BuiltRows() const {
  std::vector<std::size_t> out;
  for (const auto& [index, row] : shown_) out.push_back(index);
  return out;
}

ui::Clickable* PhotoGrid::TileOf(int64_t photo_id) const {
  for (const auto& [index, row] : shown_) {
    for (const auto& tile : row.tiles) {
      if (tile->preview.PhotoID == photo_id) return tile->click.get();
    }
  }
  return nullptr;
}

bool PhotoGrid::Draggable(int64_t photo_id) const {
  for (const auto& [index, row] : shown_) {
    for (const auto& tile : row.tiles) {
      if (tile->preview.PhotoID == photo_id) return tile->drag != nullptr;
    }
  }
  return false;
}

PhotoGrid::ShownRow& PhotoGrid::Bind(std::size_t index) {
  ShownRow& shown = shown_[index];
  if (shown.cut == cut_ && !shown.tiles.empty()) return shown;
  shown.cut = cut_;
  shown.tiles.clear();
  if (index < layout_.Rows.size()) {
    for (const PhotoPreview& p : layout_.Rows[index].Previews) shown.tiles.push_back(BuildTile(p));
  }
  return shown;
}

std::unique_ptr<PhotoGrid::Tile> PhotoGrid::BuildTile(const PhotoPreview& preview) {
  auto tile = std::make_unique<Tile>();
  tile->preview = preview;
  Tile* t = tile.get();
  const int64_t id = preview.PhotoID;
  tile->click = std::make_unique<ui::Clickable>(
      [this, t] {
        DrawImageArea(t->preview);
        const float tw = layout_.Metrics.TileWidth;
        ui::Fixed(ImVec2(tw, kNameStrip), [&] {
          ui::Pad(4, 0, 2, 0, [&] {
            ui::Text(ui::Fit(t->preview.Filename, 12, false, tw), ui::ColorTextMuted, false, 12);
          });
        });
      },
      // Taps are run after the list is drawn: opening a photo may replace
      // the rows being drawn.
      [this, id] { deferred_.push_back([this, id] { if (OnOpen) OnOpen(id); }); });
  tile->click->Normal = ui::ColorTransparent;
  tile->click->Hover = ui::ColorTransparent;
  tile->click->Radius = kRadius;
  tile->click->OnSecondaryTap = [this, id](ImVec2 pos) { deferred_.push_back([this, id, pos] { PhotoMenu(id, pos); }); };
  if (!preview.Missing && PhotoDrag) tile->drag = PhotoDrag(preview.Item, *tile->click);
  return tile;
}

void PhotoGrid::Draw(ImVec2 size) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (!(size.x > 0)) size.x = avail.x;
  if (!(size.y > 0)) size.y = avail.y;
  ImGui::BeginChild("##photo-grid", size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  list_visible_ = false;
  // The list below the header spans the grid's content width.
  list_width_ = ImGui::GetContentRegionAvail().x;
  if (header_) {
    DrawHeader();
    ui::Line(ui::Orientation::Horizontal);
    if (header_->Album.IsMissing()) DrawBanner();
    const ImVec2 body(ImGui::GetContentRegionAvail().x, std::max(0.0f, ImGui::GetContentRegionAvail().y));
    if (sections_.empty()) {
      DrawEmpty(body);
    } else {
      DrawList(body);
    }
  }
  ImGui::EndChild();
  if (thumbs_) thumbs_->EndFrame();
  auto actions = std::move(deferred_);
  deferred_.clear();
  for (auto& action : actions) action();
}

void PhotoGrid::DrawHeader() {
  const GridHeader& h = *header_;
  std::string count;
  if (faces_ == consts::kFacesFilterAll) {
    count = i18n::Plural("photos_count", h.PhotoCount, {{"Count", h.PhotoCount}});
  } else {
    const char* key = faces_ == consts::kFacesFilterFaceless ? "shown_faceless" : "shown_unnamed";
    count = ui::Tr(key, {{"Shown", h.ShownCount}, {"Total", h.PhotoCount}});
  }
  ui::Pad(8, 8, 16, 16, [&] {
    const float width = ui::AvailableWidth();
    const ImVec2 start = ImGui::GetCursorPos();
    ui::Col(0, {[&] { ui::Text(h.Path, ui::ColorText, true, 15); },
                [&] { ui::Text(count, ui::ColorTextMuted, false, 12); }});
    const float left_height = ImGui::GetCursorPos().y - start.y;
    // The controls hug the right edge; the filter's width is the one drawn
    // last frame, which only changes with the language.
    const bool filters = FaceFiltersOffered();
    const float controls = (filters ? filter_width_ + kTileGap : 0) + kSliderWidth;
    const float bar_height = std::max(left_height, kSliderHeight);
    ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, width - controls), start.y));
    std::vector<ui::Body> parts;
    if (filters) {
      parts.push_back([&] {
        ImGui::BeginGroup();
        filter_->Draw();
        ImGui::EndGroup();
        filter_width_ = ImGui::GetItemRectSize().x;
      });
    }
    parts.push_back([&] {
      ui::ScopedTheme theme(ui::SliderThemeInstance());
      ui::Fixed(ImVec2(kSliderWidth, kSliderHeight), [&] { slider_->Draw(ImVec2(kSliderWidth, kSliderHeight)); });
    });
    ui::Row(kTileGap, parts);
    ImGui::SetCursorPos(ImVec2(start.x, start.y + bar_height));
    ImGui::Dummy(ImVec2(0, 0));
  });
}

void PhotoGrid::DrawBanner() {
  const models::AlbumInfo& album = header_->Album;
  std::vector<ui::Body> actions = MissingActions ? MissingActions(album) : std::vector<ui::Body>{};
  ui::Pad(8, 0, 16, 16, [&] {
    ui::Surface(
        [&] {
          ui::Pad(8, 8, 8, 8, [&] {
            ui::Col(4, {[&] { ui::Text(ui::Tr("album_folder_missing"), ui::ColorWarning, false, 12); },
                        [&] { ui::Text(album.Path, ui::ColorTextMuted, false, 12); },
                        [&] { ui::Row(4, actions); }});
          });
        },
        ui::ColorWarningSoft, 9);
  });
}

void PhotoGrid::DrawEmpty(ImVec2 size) {
  std::vector<ui::Body> actions;
  if (empty_text_ == ui::Tr("no_images") && EmptyActions) actions = EmptyActions(header_->Album);
  const ImVec2 origin = ImGui::GetCursorPos();
  const ImVec2 text = ui::MeasureText(empty_text_, 13, false);
  float height = text.y;
  for (float h : empty_heights_) height += 8 + h;
  float y = origin.y + std::max(0.0f, (size.y - height) / 2);
  ImGui::SetCursorPos(ImVec2(origin.x + std::max(0.0f, (size.x - text.x) / 2), y));
  ui::Text(empty_text_, ui::ColorTextMuted, false, 13);
  y += text.y;
  empty_widths_.resize(actions.size(), 0);
  empty_heights_.resize(actions.size(), 0);
  for (std::size_t i = 0; i < actions.size(); ++i) {
    y += 8;
    ImGui::SetCursorPos(ImVec2(origin.x + std::max(0.0f, (size.x - empty_widths_[i]) / 2), y));
    ImGui::BeginGroup();
    actions[i]();
    ImGui::EndGroup();
    empty_widths_[i] = ImGui::GetItemRectSize().x;
    empty_heights_[i] = ImGui::GetItemRectSize().y;
    y += empty_heights_[i];
  }
}

void PhotoGrid::DrawList(ImVec2 size) {
  ui::ScopedTheme quiet(ui::QuietTheme());
  ImGui::BeginChild("##photo-grid-list", size, false);
  list_visible_ = true;
  const float width = ImGui::GetWindowWidth();
  if (width != width_) {
    width_ = width;
    Relayout();
  }
  const float height = ImGui::GetWindowHeight();
  const float max_offset = std::max(0.0f, layout_.ContentHeight - height);
  if (scroll_to_) {
    offset_ = std::clamp(*scroll_to_, 0.0f, max_offset);
    ImGui::SetScrollY(offset_);
    scroll_to_.reset();
  } else {
    offset_ = std::min(ImGui::GetScrollY(), max_offset);
  }
  frame_ = ListFrame{ImGui::GetWindowPos(), ImGui::GetWindowSize(), offset_};

  // Only the rows in view are bound and drawn; the rest keep nothing.
  std::size_t first = RowAt(layout_.Rows, offset_);
  std::size_t last = first;
  for (std::size_t i = first; i < layout_.Rows.size() && layout_.Rows[i].Top < offset_ + height; ++i) {
    const GridRow& row = layout_.Rows[i];
    ImGui::SetCursorPos(ImVec2(0, row.Top));
    if (row.IsCaption()) {
      ui::Fixed(ImVec2(width, row.Height), [&] {
        ui::Pad(16, 4, 16, 16, [&] { ui::Text(row.Caption, ui::ColorTextMuted, true, 12); });
      });
    } else {
      DrawTileRow(Bind(i));
    }
    last = i + 1;
  }
  for (auto it = shown_.begin(); it != shown_.end();) {
    it = it->first < first || it->first >= last ? shown_.erase(it) : std::next(it);
  }
  ImGui::SetCursorPos(ImVec2(0, layout_.ContentHeight));
  ImGui::Dummy(ImVec2(0, 0));
  ImGui::EndChild();
}

void PhotoGrid::DrawTileRow(ShownRow& shown) {
  const ImVec2 tile(layout_.Metrics.TileWidth, layout_.Metrics.ImageHeight + kNameStrip);
  std::vector<ui::Body> tiles;
  for (const auto& t : shown.tiles) {
    Tile* tp = t.get();
    tiles.push_back([tp, tile] {
      if (tp->drag) {
        tp->drag->Draw(tile);
      } else {
        tp->click->Draw(tile);
      }
    });
  }
  ui::Fixed(ImVec2(ImGui::GetWindowWidth(), layout_.Metrics.RowHeight),
            [&] { ui::Pad(0, 0, kRowLeft, 0, [&] { ui::Row(kTileGap, tiles); }); });
}

void PhotoGrid::DrawImageArea(const PhotoPreview& p) {
  const float tw = layout_.Metrics.TileWidth, ih = layout_.Metrics.ImageHeight;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + tw, min.y + ih);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ui::DrawRect(dl, min, max, ui::ColorSurface, kRadius);
  if (!p.Src.empty()) {
    if (std::optional<Thumb> t = thumbs_ ? thumbs_->Get(p.Src) : std::nullopt) {
      const auto [uv0, uv1] = CoverUv(t->Width, t->Height, ImVec2(tw, ih));
      const ImU32 tint = IM_COL32(255, 255, 255, p.Missing ? kMissingAlpha : 255);
      dl->AddImageRounded(t->Texture, min, max, uv0, uv1, tint, kRadius);
    }
  } else {
    const ui::ThemedResource icon = ui::CurrentTheme().Icon(p.Missing ? "broken-image" : "mediaPhoto");
    if (!icon.empty()) {
      const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
      const float half = std::min({kPlaceholder, tw, ih}) / 2;
      ui::DrawIcon(dl, *icon.source, ui::ThemeColor("placeholder"), ImVec2(c.x - half, c.y - half),
                   ImVec2(c.x + half, c.y + half));
    }
  }
  if (p.PhotoID == selected_) ui::DrawRect(dl, min, max, ui::ColorTransparent, kRadius, ui::ColorAccent, 2);
  auto corner_pill = [&](const std::string& text, ui::Rgba color, ui::Rgba fill, bool bold, bool left) {
    const ImVec2 ps = ui::PillSize(text, bold, 12);
    const float x = left ? min.x + kCorner : max.x - kCorner - ps.x;
    ImGui::SetCursorScreenPos(ImVec2(x, max.y - kCorner - ps.y));
    ui::Pill(text, color, fill, bold, 12);
  };
  if (p.Missing) {
    corner_pill(ui::Tr("no_file"), ui::ColorWarning, ui::ColorSurface, false, true);
  } else if (const std::string badge = TileBadgeText(p, SearchingFaces()); !badge.empty()) {
    corner_pill(badge, p.Badge == TileBadgeUnnamed ? ui::ColorAccent : ui::ColorTextMuted, ui::ColorScrim, true, false);
  }
  ImGui::SetCursorScreenPos(min);
  ui::Gap(tw, ih);
}

std::string TileBadgeText(const PhotoPreview& preview, bool searching) {
  switch (preview.Badge) {
    case TileBadgeSearching:
      // Faces of a photo are searched only by a scan of its album that has
      // its face files; outside one (a scan cut short) nothing is looking.
      return searching ? ui::Tr("tile_searching") : "";
    case TileBadgeUnnamed:
      return ui::Tr("tile_unnamed", {{"Count", preview.FacesUnnamed()}});
    default:
      return "";
  }
}

}  // namespace hollvane::widgets::photo_grid
