// AlbumsPresenter: the plain records behind the album navigator and the
// album page: the albums with their photo counts, one album's folder tree
// with subtree counts, the album opened last time (app_state key
// "selected_album_id", of which this presenter is the only reader and
// writer) and the availability check of the album folders.
//
// Holds no state of its own: every call reads the repositories afresh, so
// the presenter is as thread-safe as they are. Every call blocks on the
// database (CheckAvailability also on the disk). Errors of the repositories
// come back unchanged; nothing is logged here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/models/library.h"
#include "core/data/models/rel_path.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/album_verify_use_case.h"

namespace hollvane::widgets::album_navigator {

inline constexpr const char* kSelectedAlbumKey = "selected_album_id";

// One navigator row per album.
struct AlbumRowData {
  models::AlbumInfo Album;
  int PhotoCount = 0;    // every photo row of the album, present or missing
  int MissingCount = 0;  // those whose file is missing

  // The album's folder is gone.
  bool IsMissing() const { return Album.IsMissing(); }
};

// One node of an album's folder tree.
struct FolderNode {
  int64_t ID = 0;  // album_subfolders row; 0 for the root and unregistered folders
  models::RelPath RelPath;  // empty for the root
  std::string Name;         // last path segment; empty for the root
  int PhotoCount = 0;       // photos directly in this folder
  int TotalCount = 0;       // photos in this folder and below
  std::vector<FolderNode> Children;  // in tree order
  int MissingTotal = 0;     // missing photos in this folder and below

  bool AllMissing() const { return TotalCount > 0 && TotalCount == MissingTotal; }
};

class AlbumsPresenter {
 public:
  AlbumsPresenter(std::shared_ptr<repositories::IAlbumRepository> albums,
                  std::shared_ptr<repositories::IAlbumSubFoldersRepository> folders,
                  std::shared_ptr<repositories::IPhotoRepository> photos,
                  std::shared_ptr<repositories::IAppStateRepository> state,
                  std::shared_ptr<usecases::IAlbumVerifyUseCase> verify);

  // Every album by title (byte order), each with its counts.
  [[nodiscard]] Result<std::vector<AlbumRowData>> Load(const Context& ctx) const;
  // The album, or nullopt when there is no such album (not an error).
  [[nodiscard]] Result<std::optional<models::AlbumInfo>> Get(const Context& ctx, int64_t id) const;
  // The root node of the album's tree; its children are the top-level
  // folders. A folder shows when it is registered, holds photo rows, or is
  // an ancestor of either.
  [[nodiscard]] Result<FolderNode> FolderTree(const Context& ctx, int64_t album_id) const;
  // The stored album while it still exists. A stored value that is not a
  // number or names no album is removed, and the answer is nullopt (with
  // the error of that removal, if any).
  [[nodiscard]] Result<std::optional<int64_t>> SelectedAlbumID(const Context& ctx) const;
  // Stores the album as the selection; 0 removes the key.
  [[nodiscard]] Error Select(const Context& ctx, int64_t album_id) const;
  // Marks albums whose folder vanished, unmarks those that came back, and
  // lists the missing ones.
  [[nodiscard]] Result<std::vector<models::AlbumInfo>> CheckAvailability(const Context& ctx) const;

 private:
  // Constant after construction.
  std::shared_ptr<repositories::IAlbumRepository> albums_;
  std::shared_ptr<repositories::IAlbumSubFoldersRepository> folders_;
  std::shared_ptr<repositories::IPhotoRepository> photos_;
  std::shared_ptr<repositories::IAppStateRepository> state_;
  std::shared_ptr<usecases::IAlbumVerifyUseCase> verify_;
};

[[nodiscard]] std::shared_ptr<AlbumsPresenter> NewAlbumsPresenter(
    std::shared_ptr<repositories::IAlbumRepository> albums,
    std::shared_ptr<repositories::IAlbumSubFoldersRepository> folders,
    std::shared_ptr<repositories::IPhotoRepository> photos, std::shared_ptr<repositories::IAppStateRepository> state,
    std::shared_ptr<usecases::IAlbumVerifyUseCase> verify);

}  // namespace hollvane::widgets::album_navigator
