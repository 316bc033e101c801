// AlbumRegisterUseCase: makes a folder a new album. Albums are located by
// normalised absolute paths (IFsAdapter::Normalize) and never nest: a folder
// inside a registered album, or one holding an album, is refused.
//
// Guarantees:
// - Thread safety: Execute may be called from any thread; no state is kept
//   between calls.
// - Blocking: Execute holds a library write scope over the whole library for
//   its run, so it waits for any other library writer first.
#pragma once

#include <memory>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/models/library.h"
#include "core/data/repositories/album_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/library_write_use_case.h"

namespace hollvane::usecases {

class IAlbumRegisterUseCase {
 public:
  virtual ~IAlbumRegisterUseCase() = default;
  // The album at `folder`, registered now or already before. Errors:
  // consts::ErrNotDirectory (the path cannot be resolved), an
  // AlbumNestingError of kind "inside" or "contains", the write scope's and
  // the repository's errors.
  [[nodiscard]] virtual Result<models::AlbumInfo> Execute(const Context& ctx, const std::string& folder) = 0;
};

class AlbumRegisterUseCase final : public IAlbumRegisterUseCase {
 public:
  AlbumRegisterUseCase(std::shared_ptr<ILibraryWriteUseCase> writes,
                       std::shared_ptr<repositories::IAlbumRepository> albums,
                       std::shared_ptr<adapters::IFsAdapter> fs)
      : writes_(std::move(writes)), albums_(std::move(albums)), fs_(std::move(fs)) {}

  Result<models::AlbumInfo> Execute(const Context& ctx, const std::string& folder) override;

 private:
  Result<models::AlbumInfo> RegisterInScope(const Context& ctx, const std::string& path);
  Error RejectOverlap(const Context& ctx, const std::string& path);

  const std::shared_ptr<ILibraryWriteUseCase> writes_;
  const std::shared_ptr<repositories::IAlbumRepository> albums_;
  const std::shared_ptr<adapters::IFsAdapter> fs_;
};

// ErrNotDirectory with the folder as the user gave it: "not a directory: <folder>".
Error NotDirectoryError(const std::string& folder);

}  // namespace hollvane::usecases
