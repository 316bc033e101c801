/*
 * Turns repository data into what the album list shows: albums with photo totals, one album's
 * folder tree, and the album to reopen at start. The folder tree merges registered folders with
 * those known only from photos, sorts them and adds up counts from the leaves to the root. The
 * chosen album is saved as decimal text; Select writes it, and SelectedAlbumID reads it back and
 * clears it when it no longer names an album. Nothing is cached here, so each call reads the
 * repositories again, and errors go back to the caller.
 */
#include "services/desktop/widgets/album_navigator/model/albums_presenter.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <unordered_map>

#include "core/data/consts/errors.h"

namespace hollvane::widgets::album_navigator {

using models::FolderCount;
using models::RelPath;

namespace {

using Counts = std::map<RelPath, FolderCount>;
using ChildMap = std::unordered_map<RelPath, std::vector<RelPath>>;

// Accepts text only if the whole of it is a number that fits: "12" gives 12, while "12x", " 12",
// an empty text and an overflowing number give nothing.
std::optional<int64_t> ParseID(std::string_view text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return v;
}

// Builds the node at `path` and, below it, every node listed in `children`.
FolderNode BuildNode(const RelPath& path, const ChildMap& children, const Counts& counts,
                     const std::unordered_map<RelPath, int64_t>& ids) {
  FolderNode node;
  node.RelPath = path;
  // The root has no name and no ID of its own; it stands for the album's folder.
  if (!path.empty()) {
    node.Name = path.Name();
    // A folder known only from photos or as an ancestor is not in ids and keeps the default ID.
    if (auto it = ids.find(path); it != ids.end()) node.ID = it->second;
  }
  if (auto it = counts.find(path); it != counts.end()) {
    node.PhotoCount = it->second.Total;
    node.MissingTotal = it->second.Missing;
  }
  // PhotoCount stays the folder's own, while TotalCount and MissingTotal grow by each child's
  // finished sums. With 1 photo in 2019 and 2 in 2019/june, one of them missing, 2019 ends with
  // PhotoCount 1, TotalCount 3 and MissingTotal 1.
  node.TotalCount = node.PhotoCount;
  if (auto it = children.find(path); it != children.end()) {
    node.Children.reserve(it->second.size());
    for (const RelPath& child : it->second) {
      FolderNode built = BuildNode(child, children, counts, ids);
      node.TotalCount += built.TotalCount;
      node.MissingTotal += built.MissingTotal;
      node.Children.push_back(std::move(built));
    }
  }
  return node;
}

}  // namespace

// All five must be non-null, as the methods call through them without a check.
AlbumsPresenter::AlbumsPresenter(std::shared_ptr<repositories::IAlbumRepository> albums,
                                 std::shared_ptr<repositories::IAlbumSubFoldersRepository> folders,
                                 std::shared_ptr<repositories::IPhotoRepository> photos,
                                 std::shared_ptr<repositories::IAppStateRepository> state,
                                 std::shared_ptr<usecases::IAlbumVerifyUseCase> verify)
    : albums_(std::move(albums)),
      folders_(std::move(folders)),
      photos_(std::move(photos)),
      state_(std::move(state)),
      verify_(std::move(verify)) {}

// All or nothing: if counting fails for one album, the whole load fails and no partial list is
// returned.
Result<std::vector<AlbumRowData>> AlbumsPresenter::Load(const Context& ctx) const {
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> all, albums_->All(ctx));
  std::vector<AlbumRowData> rows;
  rows.reserve(all.size());
  for (models::AlbumInfo& album : all) {
    HV_ASSIGN_OR_RETURN(Counts counts, photos_->CountByFolder(ctx, album.ID));
    AlbumRowData row;
    row.Album = std::move(album);
    // The counts must be for each folder alone, without its subfolders, or photos in nested
    // folders would be added more than once here and in BuildNode.
    for (const auto& [folder, count] : counts) {
      row.PhotoCount += count.Total;
      row.MissingCount += count.Missing;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// An unknown id is a success with an empty optional, and any other failure stays an error.
// SelectedAlbumID relies on this to tell a deleted album from a failed read.
Result<std::optional<models::AlbumInfo>> AlbumsPresenter::Get(const Context& ctx, int64_t id) const {
  Result<models::AlbumInfo> album = albums_->Album(ctx, id, "");
  if (!album.ok()) {
    if (errors::Is(album.error(), consts::ErrNotFound)) return std::optional<models::AlbumInfo>();
    return album.error();
  }
  return std::optional<models::AlbumInfo>(std::move(album).value());
}

Result<FolderNode> AlbumsPresenter::FolderTree(const Context& ctx, int64_t album_id) const {
  HV_ASSIGN_OR_RETURN(Counts counts, photos_->CountByFolder(ctx, album_id));
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumFolderInfo> registered, folders_->ForAlbum(ctx, album_id));

  std::unordered_map<RelPath, int64_t> ids;
  models::Folders paths;
  paths.reserve(registered.size() + counts.size());
  for (const models::AlbumFolderInfo& f : registered) {
    ids.emplace(f.RelPath, f.ID);
    paths.push_back(f.RelPath);
  }
  // Adds folders that hold photos but are not registered. A path may now be listed twice.
  for (const auto& [folder, count] : counts) paths.push_back(folder);

  // A photo in 2019/june/day1 also needs nodes for 2019 and 2019/june. Without them BuildNode,
  // which walks down from the root, would never reach day1.
  models::Folders all = models::WithAncestors(paths);
  // Tree order: "/" sorts below every other byte, so 2019/june comes before
  // "2019 trip" and a folder's whole subtree stays together.
  std::vector<std::pair<std::string, RelPath>> keyed;
  keyed.reserve(all.size());
  // The key is taken from the path before it is moved: std::move only passes a reference, and the
  // pair is built inside emplace_back.
  for (RelPath& p : all) keyed.emplace_back(p.TreeOrder(), std::move(p));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  ChildMap children;
  // Appending in sorted order keeps each list of siblings sorted. The root must not be listed
  // under itself, or BuildNode would recurse without end.
  for (auto& [key, path] : keyed) children[path.Folder()].push_back(std::move(path));
  return BuildNode(RelPath(), children, counts, ids);
}

Result<std::optional<int64_t>> AlbumsPresenter::SelectedAlbumID(const Context& ctx) const {
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue stored, state_->Get(ctx, kSelectedAlbumKey));
  if (!stored.found) return std::optional<int64_t>();
  if (std::optional<int64_t> id = ParseID(stored.value)) {
    // A failed read returns here, before the clearing below, so a passing database error does not
    // lose the saved album.
    HV_ASSIGN_OR_RETURN(std::optional<models::AlbumInfo> album, Get(ctx, *id));
    if (album) return std::optional<int64_t>(album->ID);
  }
  // A stale or garbled selection would otherwise be tried on every start.
  if (Error err = state_->Set(ctx, kSelectedAlbumKey, ""); err) return err;
  return std::optional<int64_t>();
}

// Album 0 saves an empty text, which ParseID rejects, so it reads back as no selection. The id is
// not checked here; SelectedAlbumID does that on reading.
Error AlbumsPresenter::Select(const Context& ctx, int64_t album_id) const {
  return state_->Set(ctx, kSelectedAlbumKey, album_id == 0 ? std::string() : std::to_string(album_id));
}

Result<std::vector<models::AlbumInfo>> AlbumsPresenter::CheckAvailability(const Context& ctx) const {
  return verify_->Execute(ctx);
}

std::shared_ptr<AlbumsPresenter> NewAlbumsPresenter(
    std::shared_ptr<repositories::IAlbumRepository> albums,
    std::shared_ptr<repositories::IAlbumSubFoldersRepository> folders,
    std::shared_ptr<repositories::IPhotoRepository> photos, std::shared_ptr<repositories::IAppStateRepository> state,
    std::shared_ptr<usecases::IAlbumVerifyUseCase> verify) {
  return std::make_shared<AlbumsPresenter>(std::move(albums), std::move(folders), std::move(photos),
                                           std::move(state), std::move(verify));
}

}  // namespace hollvane::widgets::album_navigator
