/*
 * Keeps the album list as a flat vector of rows, with the folders of the one open album inserted
 * beneath it. Selection, open album and expanded folders live in members; taps and chevrons change
 * those and then call Reload, which reads the albums again and builds every row from that state.
 * AddAlbum, AddLevel and AddFolder walk the tree depth first, so the order of the rows is the
 * order of the tree. FolderAt and AutoScroll work on the row and scroll rectangles in the same
 * coordinates as the pointer.
 */
#include "services/desktop/widgets/album_navigator/albums_view.h"

#include <algorithm>
#include <utility>

#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::widgets::album_navigator {
namespace {

const ui::Resource* ThemeIcon(std::string_view role) { return ui::CurrentTheme().Icon(role).source; }

// Every ancestor of `path`, nearest last, the path itself not included.
std::vector<models::RelPath> Ancestors(const models::RelPath& path) {
  std::vector<models::RelPath> out;
  const std::string& s = path.str();
  // "a/b/c" gives "a" and then "a/b"; a path without a slash gives nothing.
  for (size_t i = s.find('/'); i != std::string::npos; i = s.find('/', i + 1)) {
    out.emplace_back(s.substr(0, i));
  }
  return out;
}

}  // namespace

AlbumsView::AlbumsView(std::shared_ptr<AlbumsPresenter> presenter, std::unique_ptr<ui::Clickable> add_album,
                       std::shared_ptr<adapters::ILoggerAdapter> log)
    : presenter_(std::move(presenter)), add_album_(std::move(add_album)), log_(std::move(log)) {}

std::unique_ptr<AlbumsView> New(std::shared_ptr<AlbumsPresenter> presenter, std::unique_ptr<ui::Clickable> add_album,
                                std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_unique<AlbumsView>(std::move(presenter), std::move(add_album), std::move(log));
}

void AlbumsView::Reload() {
  Result<std::vector<AlbumRowData>> loaded = presenter_->Load(Context());
  // A failed read is no empty library: the albums last read stay listed
  // (rebuilt, so a selection or an opened folder still shows) under a line
  // that says the list could not be read.
  load_failed_ = !loaded.ok();
  if (load_failed_) {
    log_->Error("load albums", {{"err", loaded.error().Message()}});
  } else {
    albums_ = std::move(loaded).value();
  }
  // Reload often runs inside a callback owned by one of these rows, and destroying the row would
  // destroy the running callback with it. The old rows therefore live on in retired_ until the
  // next Reload replaces them.
  retired_ = std::move(rows_);
  rows_.clear();
  ++generation_;
  for (const AlbumRowData& row : albums_) AddAlbum(row);
}

std::string AlbumsView::Hint() const {
  if (load_failed_) return ui::Tr("albums_load_failed");
  return albums_.empty() ? ui::Tr("no_albums") : std::string();
}

// An album itself is selected with an empty folder path, so selecting one of its folders does not
// highlight the album's row.
bool AlbumsView::IsSelected(int64_t album, const models::RelPath& folder) const {
  return selected_ && selected_->Album == album && selected_->Folder == folder;
}

// Reads Highlighted, Chevron and Item from the row, so the callers must fill those in before the
// call.
void AlbumsView::MakeRow(NavRow& row, std::function<void()> tap, std::function<void(ImVec2)> secondary) {
  row.Click = std::make_unique<ui::Clickable>(nullptr, std::move(tap));
  row.Click->OnSecondaryTap = secondary;
  row.Click->Normal = row.Highlighted ? ui::ColorRaised : ui::ColorTransparent;
  row.Click->Hover = ui::ColorRaised;
  row.Click->Radius = 0;
  // The chevron takes its own taps, so it needs the same handler for a secondary tap on it to open
  // the row's menu.
  if (row.Chevron) row.Chevron->OnSecondaryTap = secondary;
  // Album rows carry no Item, so only folder rows can become drop targets or be dragged.
  if (row.Item && row.Item->FolderID > 0) {
    row.Target = true;
    if (FolderDrag) {
      row.Drag = FolderDrag(*row.Item, *row.Click);
      if (row.Drag) row.Drag->CanStart = [](ImVec2 relative) { return relative.x >= kDragArmX; };
    }
  }
}

void AlbumsView::AddAlbum(const AlbumRowData& data) {
  NavRow row;
  row.IsAlbum = true;
  row.Album = data.Album.ID;
  row.Count = std::to_string(data.PhotoCount);
  row.Missing = data.IsMissing();
  const float count_width = ui::MeasureText(row.Count, 12, false).x;
  // With a count 20 wide, 216 - 20 - 32 - 3 leaves 161 for the title, or 135 when the album is
  // missing. A very wide count can push this below zero, hence the floor of 1 passed to Fit.
  row.TitleBudget = 216 - count_width - 32 - 3 - (row.Missing ? 26 : 0);
  row.Text = ui::Fit(data.Album.Title, 13, false, std::max(row.TitleBudget, 1.0f));
  row.Highlighted = IsSelected(row.Album, models::RelPath());
  row.HasChevron = true;
  row.Open = open_album_ == row.Album;
  row.Scanning = scanning_ != 0 && scanning_ == row.Album;
  const int64_t id = row.Album;
  const bool open = row.Open;
  // An open row passes 0, which closes the album without opening another. The captured state stays
  // right because OpenAlbum rebuilds the rows.
  row.Chevron = ui::IconButton(ThemeIcon(open ? "arrowDropDown" : "arrowForward"), "placeholder",
                               ui::Tr(open ? "hide_folders" : "show_folders"),
                               [this, id, open] { OpenAlbum(open ? 0 : id); }, 18);
  // The callbacks hold their own copy of data, since albums_ is replaced by a Reload while retired
  // rows still exist.
  row.Menu = ui::MenuButton(
      ThemeIcon("moreVertical"), ui::Tr("album_actions"),
      [this, data] { return AlbumActions ? AlbumActions(data) : std::vector<ui::MenuItem>{}; }, 18);
  row.Menu->OnSecondaryTap = [this, data](ImVec2 pos) { AlbumMenu(pos, data); };
  MakeRow(
      row, [this, id] { Pick(id, models::RelPath()); }, [this, data](ImVec2 pos) { AlbumMenu(pos, data); });
  // Pushed before the folders so that they land directly below it. The row is moved from here, so
  // the code after this uses id.
  rows_.push_back(std::move(row));
  if (id != open_album_) return;
  // The tree is read for the open album only. If that fails, the album stays listed without
  // folders and the error is logged.
  Result<FolderNode> root = presenter_->FolderTree(Context(), id);
  if (!root.ok()) {
    log_->Error("folder tree", {{"album", id}, {"err", root.error().Message()}});
    return;
  }
  if (!root->Children.empty()) AddLevel(id, root->Children, 254, 1);
}

void AlbumsView::AddLevel(int64_t album, const std::vector<FolderNode>& nodes, float width, int depth) {
  // Together with the 18 that AddFolder takes off before descending, each level costs 38: from
  // 254, depth 1 gets 234 and depth 2 gets 196.
  for (const FolderNode& node : nodes) AddFolder(album, width - 12 - 8, node, depth);
}

void AlbumsView::AddFolder(int64_t album, float width, const FolderNode& node, int depth) {
  NavRow row;
  row.Album = album;
  row.Folder = node.RelPath;
  row.Depth = depth;
  row.Faint = node.AllMissing();
  row.Count = std::to_string(node.TotalCount);
  const float count_width = ui::MeasureText(row.Count, 12, false).x;
  row.TitleBudget = width - 28 - 18 - count_width - 32 - 3;
  row.Text = ui::Fit(node.Name, 13, false, std::max(row.TitleBudget, 1.0f));
  // Looked up with find so that drawing up a row adds no entries; a folder without a flag counts
  // as closed.
  auto found = expanded_.find(album);
  row.Open = found != expanded_.end() && found->second.count(node.RelPath) > 0 && found->second.at(node.RelPath);
  row.HasChevron = !node.Children.empty();
  row.Highlighted = IsSelected(album, node.RelPath);
  row.Item = models::LibraryItem{std::string(models::LibraryItemFolder), album, node.RelPath, 0, node.ID};
  const models::RelPath path = node.RelPath;
  if (row.HasChevron) {
    row.Chevron = ui::IconButton(ThemeIcon(row.Open ? "arrowDropDown" : "arrowForward"), "placeholder",
                                 ui::Tr(row.Open ? "hide_folders" : "show_folders"),
                                 [this, album, path] { ToggleFolder(album, path); }, 18);
  }
  MakeRow(
      row, [this, album, path] { Pick(album, path); },
      [this, album, path](ImVec2 pos) { FolderMenu(album, path, pos); });
  // Worked out before the row is moved away. A folder may keep its open flag after losing its
  // children, and then there is nothing to descend into.
  const bool descend = row.Open && row.HasChevron;
  rows_.push_back(std::move(row));
  if (descend) AddLevel(album, node.Children, width - 18, depth + 1);
}

// Opens the album and the folders above the selected one so that its row exists: "a/b/c" opens "a"
// and "a/b", but not "a/b/c" itself. An album of 0 or less clears the selection and leaves the
// open album as it is.
void AlbumsView::Select(int64_t album, const models::RelPath& folder) {
  if (album > 0) {
    selected_ = NavSelection{album, folder};
    ExpandedFolders& flags = expanded_[album];
    for (const models::RelPath& up : Ancestors(folder)) flags[up] = true;
    if (album != open_album_) {
      open_album_ = album;
      Remember(album);
    }
  } else {
    selected_.reset();
  }
  Reload();
}

void AlbumsView::OpenAlbum(int64_t album) {
  open_album_ = album;
  Remember(album);
  Reload();
}

void AlbumsView::Remember(int64_t album) {
  // A failure is only logged; the album still opens for this session.
  if (Error err = presenter_->Select(Context(), album)) log_->Error("remember open album", {{"err", err.Message()}});
}

// OnSelect runs after the rows are rebuilt, and only on this path: calling Select directly does
// not notify. The folder reference may belong to the tapped row's callback, which retired_ keeps
// alive through the Reload.
void AlbumsView::Pick(int64_t album, const models::RelPath& folder) {
  Select(album, folder);
  if (OnSelect) OnSelect(album, folder);
}

void AlbumsView::ToggleFolder(int64_t album, const models::RelPath& folder) {
  ExpandedFolders& flags = expanded_[album];
  // A folder not yet in the map starts as false, so its first toggle opens it.
  flags[folder] = !flags[folder];
  Reload();
}

// Returns without a Reload when the folder is already open. Otherwise the flag is false or absent,
// so the toggle can only open it.
void AlbumsView::Expand(int64_t album, const models::RelPath& folder) {
  auto found = expanded_.find(album);
  if (found != expanded_.end()) {
    auto flag = found->second.find(folder);
    if (flag != found->second.end() && flag->second) return;
  }
  ToggleFolder(album, folder);
}

ExpandedFolders AlbumsView::Expanded(int64_t album) const {
  auto found = expanded_.find(album);
  return found == expanded_.end() ? ExpandedFolders{} : found->second;
}

// Carries the open flags of a moved folder and all below it over to the new path. It does not
// rebuild the rows; the result shows at the next Reload.
void AlbumsView::FollowMove(const models::LibraryItem& moved, const models::RelPath& new_path) {
  ExpandedFolders copy = Expanded(moved.AlbumID);
  ExpandedFolders out;
  const std::string& old = moved.RelPath.str();
  for (const auto& [path, flag] : copy) {
    const std::string& p = path.str();
    // The slash check keeps siblings apart: moving "a/b" to "x/b" turns "a/b/c" into "x/b/c" but
    // leaves "a/bc" alone.
    const bool below = p == old || (p.size() > old.size() && p.compare(0, old.size(), old) == 0 && p[old.size()] == '/');
    if (below && !old.empty()) {
      out[models::RelPath(new_path.str() + p.substr(old.size()))] = flag;
    } else {
      // emplace never overwrites while the assignment above does, so a moved flag wins over an old
      // one at the same path, whichever comes first.
      out.emplace(path, flag);
    }
  }
  for (const models::RelPath& up : Ancestors(new_path)) out[up] = true;
  expanded_[moved.AlbumID] = std::move(out);
}

void AlbumsView::SetScan(int64_t album, double fraction) {
  const int64_t previous = scanning_;
  scanning_ = album;
  // A running scan never shows less than kMinScanRatio; with album 0 the fraction is stored
  // unchanged.
  scan_ratio_ = album != 0 && fraction < kMinScanRatio ? kMinScanRatio : fraction;
  // Progress within the same album changes only the ratio, which spares a read of the library on
  // each step.
  if (album != previous) Reload();
}

// Gives a negative step near the top edge, a positive one near the bottom and 0 between. In an
// area too low for both zones the top one wins.
float AlbumsView::AutoScrollStep(float dy, float height) {
  if (dy < kScrollEdge) return -kScrollStep;
  if (dy > height - kScrollEdge) return kScrollStep;
  return 0;
}

void AlbumsView::AutoScroll(ImVec2 pos) {
  if (!ui::ContainsPoint(scroll_visible_, scroll_rect_, pos.x, pos.y)) return;
  const float step = AutoScrollStep(pos.y - scroll_rect_.min.y, scroll_rect_.Height());
  if (step == 0) return;
  const float next = std::max(0.0f, scroll_y_ + step);
  // At the top the clamp gives the same offset again, so no scroll is requested.
  if (next == scroll_y_) return;
  scroll_y_ = next;
  pending_scroll_ = next;
}

FolderHit AlbumsView::FolderAt(ImVec2 pos) const {
  // Checked before the rows, so a row whose rectangle lies outside the scroll area cannot be hit
  // there.
  if (!ui::ContainsPoint(scroll_visible_, scroll_rect_, pos.x, pos.y)) return {};
  for (const NavRow& row : rows_) {
    if (!row.Target || !row.Item) continue;
    if (ui::ContainsPoint(true, row.Rect, pos.x, pos.y)) {
      return FolderHit{*row.Item, row.Rect.min, ImVec2(row.Rect.Width(), row.Rect.Height())};
    }
  }
  return {};
}

void AlbumsView::AlbumMenu(ImVec2 pos, const AlbumRowData& row) {
  if (AlbumActions) ShowMenu(AlbumActions(row), pos);
}

void AlbumsView::FolderMenu(int64_t album, const models::RelPath& folder, ImVec2 pos) {
  if (FolderActions) ShowMenu(FolderActions(album, folder), pos);
}

void AlbumsView::ShowMenu(std::vector<ui::MenuItem> entries, ImVec2 pos) {
  if (entries.empty()) return;
  ui::OverlayStack* stack = ui::CurrentCanvas();
  if (stack == nullptr) return;
  (void)ui::ShowMenu(stack, ui::Menu{std::move(entries)}, pos, pos);
}

}  // namespace hollvane::widgets::album_navigator
