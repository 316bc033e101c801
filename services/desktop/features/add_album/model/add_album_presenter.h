// AddAlbumPresenter: registers a chosen folder as an album and words the
// refusal; FolderListing: the folder chooser's model, walking folders one
// level at a time through the file-system adapter.
//
// Thread safety: Register waits for the library write scope and
// FolderListing reads the disk, so the view calls both from a background
// task. RefusalTitle/RefusalText are pure apart from the look-up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/album_register_use_case.h"

namespace hollvane::features::add_album {

class AddAlbumPresenter {
 public:
  explicit AddAlbumPresenter(std::shared_ptr<usecases::IAlbumRegisterUseCase> reg) : register_(std::move(reg)) {}
  [[nodiscard]] Result<models::AlbumInfo> Register(const Context& ctx, const std::string& folder) {
    return register_->Execute(ctx, folder);
  }

 private:
  const std::shared_ptr<usecases::IAlbumRegisterUseCase> register_;
};

std::shared_ptr<AddAlbumPresenter> NewAddAlbumPresenter(std::shared_ptr<usecases::IAlbumRegisterUseCase> reg);

// The information dialog's title and text for a refused folder.
std::string RefusalTitle(const Error& err);
std::string RefusalText(const Error& err, const std::string& path);

// One folder's subfolders, for the chooser.
struct FolderLevel {
  std::string Path;                  // the folder, normalised
  std::string Parent;                // "" at the root of the file system
  std::vector<std::string> Folders;  // visible subfolder names, in byte order
};

// Lists `path` (absolute; links resolved): a path that names no folder is
// refused with "not a directory". The text is used as a path only, never
// handed to a shell or expanded.
[[nodiscard]] Result<FolderLevel> ListFolder(adapters::IFsAdapter& fs, const std::string& path);
// ListFolder of `path`, or, when that names no folder (yet), of the nearest
// folder above it that it can list; ListFolder's error when none can be.
[[nodiscard]] Result<FolderLevel> ListNearestFolder(adapters::IFsAdapter& fs, const std::string& path);

}  // namespace hollvane::features::add_album
