/*
 * Registers a folder as an album within one write scope over the whole library. The folder is
 * resolved before the scope is opened, so a bad path fails without waiting for other writers.
 * Inside the scope a lookup by path, the nesting check and the insert follow each other, and no
 * other library writer can change the albums between them.
 */
#include "core/usecases/library/album_register_use_case.h"

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/library/info_line.h"

namespace hollvane::usecases {

Error NotDirectoryError(const std::string& folder) {
  return errors::WrapWithMessage(consts::ErrNotDirectory, consts::ErrNotDirectory.Message() + ": " + folder);
}

namespace {

// The last element of a normalised absolute path ("/" for the root itself).
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  std::string name = path.substr(slash + 1);
  return name.empty() ? path : name;
}

}  // namespace

Result<models::AlbumInfo> AlbumRegisterUseCase::Execute(const Context& ctx, const std::string& folder) {
  std::optional<std::string> path = fs_->Normalize(folder);
  if (!path) return NotDirectoryError(folder);

  // The new album has no ID yet, so the scope covers the whole library.
  HV_ASSIGN_OR_RETURN(LibraryWriteScope scope, writes_->Execute(ctx, {}, ""));
  Result<models::AlbumInfo> out = RegisterInScope(scope.ctx, *path);
  Error err = out.error();
  // Reached after success and failure alike, so an opened scope is always finished; the outcome is
  // decided by `err` only after that.
  FinishLibraryWrite(err, scope.close);
  if (err) return err;
  return out;
}

Result<models::AlbumInfo> AlbumRegisterUseCase::RegisterInScope(const Context& ctx, const std::string& path) {
  Result<models::AlbumInfo> existing = albums_->Album(ctx, 0, path);
  if (existing.ok()) return existing;
  // Only "not found" means the path is free. Any other lookup error stops here, or an album could
  // be added on the strength of a failed read.
  if (!errors::Is(existing.error(), consts::ErrNotFound)) return existing.error();

  // An equal path was already answered by the lookup above, so just the two nesting directions
  // remain to be checked.
  HV_RETURN_IF_ERROR(RejectOverlap(ctx, path));

  models::AlbumInfo album;
  album.Path = path;
  album.Title = BaseName(path);
  // A folder whose identity cannot be read is still registered, with both identity fields left
  // unset.
  if (std::optional<adapters::DirectoryIdentity> id = fs_->Identity(path)) {
    album.DirDevice = id->Device;
    album.DirInode = id->Inode;
  }
  HV_ASSIGN_OR_RETURN(int64_t id, albums_->Add(ctx, album));
  WriteInfoLine("album registered: " + path);
  // Read back so that the caller gets the stored row with its new ID, which the local `album`
  // lacks.
  return albums_->Album(ctx, id, "");
}

Error AlbumRegisterUseCase::RejectOverlap(const Context& ctx, const std::string& path) {
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> all, albums_->All(ctx));
  for (const models::AlbumInfo& other : all) {
    if (fs_->IsInside(other.Path, path)) {
      return errors::Make(consts::AlbumNestingError{consts::Nesting::kInside, other.Title, other.Path});
    }
    if (fs_->IsInside(path, other.Path)) {
      return errors::Make(consts::AlbumNestingError{consts::Nesting::kContains, other.Title, other.Path});
    }
  }
  return Error();
}

}  // namespace hollvane::usecases
