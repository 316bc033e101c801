// Removing an album, a folder or a photo from the library, optionally with
// its files on disk, in two steps around the user's confirmation:
// LibraryItemDeletePreviewUseCase reads what the removal covers and inspects
// the item on disk; LibraryItemDeleteUseCase re-reads the same inside a
// write scope, refuses when anything changed, deletes from disk (only
// through the staging folder of IFsAdapter::Delete) and then removes the
// rows, leaving scan exclusions so that later scans do not add the removed
// photos back.
//
// Guarantees:
// - Thread safety: both Execute calls may be made from any thread; no state
//   is kept between calls. The preview record is the only link between the
//   two steps and is handed back unchanged by the caller.
// - Blocking: both steps hold a library write scope over the item's album
//   for their run (waiting for other library writers first); deleting from
//   disk touches every element of the item's path and, for a folder, its
//   whole tree.
// - Order of effects: files first, rows and exclusions after. A failure in
//   between leaves files removed and rows present, never rows removed and
//   files present. Once files are gone the rows are removed even when the
//   caller's context has been cancelled.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/models/library.h"
#include "core/data/models/library_deletion.h"
#include "core/data/models/library_deletion_change.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/library_deletion_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/library_write_use_case.h"

namespace hollvane::usecases {

// What a removal covers, as the preview read it.
class LibraryDeletion {
 public:
  models::LibraryItem Target;  // as chosen by the user
  models::AlbumInfo Album;     // the target's album as the preview read it
  int PhotoCount = 0;          // photo rows the removal covers

  // False when the disk inspection failed: the item can then be removed
  // from the library only.
  bool CanDeleteFromDisk() const { return !disk_error_; }
  // The inspection's error; no error when deleting from disk is possible.
  const Error& DiskError() const { return disk_error_; }

 private:
  friend struct LibraryDeletionSteps;

  adapters::DeletionSnapshot disk_;
  Error disk_error_;
  int64_t folder_id_ = 0;  // subfolder row whose path is the target's; 0 when none
};

struct LibraryDeletionResult {
  bool Complete = false;  // the whole item was removed (and from disk, when asked)
  int PhotosDeleted = 0;  // photo rows removed from the library
  bool Changed = false;   // a database change was committed

  friend bool operator==(const LibraryDeletionResult&, const LibraryDeletionResult&) = default;
};

// A deletion answers with both: the result tells what was removed, also
// when Err is set (a part-way disk removal).
struct [[nodiscard]] LibraryDeletionOutcome {
  LibraryDeletionResult Result;
  Error Err;
};

class ILibraryItemDeletePreviewUseCase {
 public:
  virtual ~ILibraryItemDeletePreviewUseCase() = default;
  // Errors: consts::ErrUnsafeDeletionPath (a target that names no item),
  // consts::ErrNotFound (album, photo or folder not recorded),
  // consts::ErrDeletionTargetChanged (the photo has another album or path),
  // the write scope's and repositories' errors. A failed disk inspection is
  // no error: it is kept in the preview (DiskError).
  [[nodiscard]] virtual Result<LibraryDeletion> Execute(const Context& ctx, const models::LibraryItem& item) = 0;
};

class ILibraryItemDeleteUseCase {
 public:
  virtual ~ILibraryItemDeleteUseCase() = default;
  // Errors: those of the preview; consts::ErrDeletionTargetChanged when the
  // album (path, revisions) or the folder's row changed since the preview;
  // the preview's disk error when deleting from disk; the disk removal's
  // errors; consts::ErrDeletionNotCommitted joined with the cause when the
  // database step fails.
  virtual LibraryDeletionOutcome Execute(const Context& ctx, const LibraryDeletion& preview, bool from_disk) = 0;
};

// The collaborators of both steps (the preview needs no deletions).
struct LibraryDeletionDeps {
  std::shared_ptr<repositories::IAlbumRepository> albums;
  std::shared_ptr<repositories::IAlbumSubFoldersRepository> folders;
  std::shared_ptr<repositories::IPhotoRepository> photos;
  std::shared_ptr<adapters::IFsAdapter> disk;
  std::shared_ptr<ILibraryWriteUseCase> writes;
  std::shared_ptr<repositories::ILibraryDeletionRepository> deletions;
};

class LibraryItemDeletePreviewUseCase final : public ILibraryItemDeletePreviewUseCase {
 public:
  explicit LibraryItemDeletePreviewUseCase(LibraryDeletionDeps deps) : deps_(std::move(deps)) {}
  Result<LibraryDeletion> Execute(const Context& ctx, const models::LibraryItem& item) override;

 private:
  const LibraryDeletionDeps deps_;
};

class LibraryItemDeleteUseCase final : public ILibraryItemDeleteUseCase {
 public:
  explicit LibraryItemDeleteUseCase(LibraryDeletionDeps deps) : deps_(std::move(deps)) {}
  LibraryDeletionOutcome Execute(const Context& ctx, const LibraryDeletion& preview, bool from_disk) override;

 private:
  const LibraryDeletionDeps deps_;
};

}  // namespace hollvane::usecases
