// AlbumRelocateUseCase: points albums at new folders, for example after an
// album's folder went missing from its old place. A folder is accepted only
// when it holds the album's photos (a sample of at most 20 files, more than
// half matching by hash) unless the caller forces it, and never when it
// meets another album's folder. One request is all or nothing.
//
// Guarantees:
// - Thread safety: Execute may be called from any thread; no state is kept
//   between calls.
// - Blocking: Execute holds a library write scope over the requested albums
//   for its whole run and hashes up to 20 files per album.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/models/library.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/library_write_use_case.h"

namespace hollvane::usecases {

// One relocation request: the album as the caller last read it (its Revision
// proves nothing changed since) and the new folder as the user chose it.
struct AlbumMove {
  models::AlbumInfo Album;
  std::string Folder;
};

class IAlbumRelocateUseCase {
 public:
  virtual ~IAlbumRelocateUseCase() = default;
  // The relocated albums as stored afterwards, in request order. Errors:
  // consts::ErrItemChanged (an album changed since the caller read it),
  // consts::ErrNotDirectory (a folder cannot be resolved or does not
  // exist), AlbumNestingError "overlaps" / "overlaps a new place of",
  // AlbumContentMismatchError (unless `force`), the write scope's and the
  // repositories' errors. Any refusal leaves every album as it was.
  [[nodiscard]] virtual Result<std::vector<models::AlbumInfo>> Execute(const Context& ctx,
                                                                       const std::vector<AlbumMove>& moves,
                                                                       bool force) = 0;
};

// How many of an album's sampled photos a folder holds.
struct ContentCheck {
  int Checked = 0;
  int Matched = 0;
  // Nothing to check, or more than half matched.
  bool Convincing() const { return Checked == 0 || 2 * Matched > Checked; }
};

class AlbumRelocateUseCase final : public IAlbumRelocateUseCase {
 public:
  // Photos sampled per album.
  static constexpr int kSampleSize = 20;

  AlbumRelocateUseCase(std::shared_ptr<repositories::IAlbumRepository> albums,
                       std::shared_ptr<repositories::IPhotoRepository> photos,
                       std::shared_ptr<adapters::IFsAdapter> fs, std::shared_ptr<ILibraryWriteUseCase> writes)
      : albums_(std::move(albums)), photos_(std::move(photos)), fs_(std::move(fs)), writes_(std::move(writes)) {}

  Result<std::vector<models::AlbumInfo>> Execute(const Context& ctx, const std::vector<AlbumMove>& moves,
                                                 bool force) override;

 private:
  struct Claim {
    std::string Path;
    models::AlbumInfo Album;
  };
  struct Queued {
    repositories::AlbumRelocation Relocation;
    ContentCheck Check;
  };

  Result<std::vector<models::AlbumInfo>> RelocateInScope(const Context& ctx, const std::vector<AlbumMove>& moves,
                                                         bool force);
  Error RejectOverlap(const std::string& path, const models::AlbumInfo& album,
                      const std::vector<models::AlbumInfo>& all, const std::vector<int64_t>& moving,
                      const std::vector<Claim>& claims);
  Result<ContentCheck> Inspect(const Context& ctx, int64_t album_id, const std::string& path);
  bool Overlaps(const std::string& a, const std::string& b);

  const std::shared_ptr<repositories::IAlbumRepository> albums_;
  const std::shared_ptr<repositories::IPhotoRepository> photos_;
  const std::shared_ptr<adapters::IFsAdapter> fs_;
  const std::shared_ptr<ILibraryWriteUseCase> writes_;
};

}  // namespace hollvane::usecases
