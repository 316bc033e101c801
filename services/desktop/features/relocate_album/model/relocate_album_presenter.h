// RelocateAlbumPresenter: points one album at another folder through the
// relocate use case, which checks the folder with a sample of the album's
// photos unless forced.
//
// Stateless apart from the use case it holds; as thread-safe as that use
// case. Relocate blocks while the use case hashes its sample.
#pragma once

#include <memory>
#include <string>

#include "core/data/models/library.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/album_relocate_use_case.h"

namespace hollvane::features::relocate_album {

class RelocateAlbumPresenter {
 public:
  explicit RelocateAlbumPresenter(std::shared_ptr<usecases::IAlbumRelocateUseCase> relocate)
      : relocate_(std::move(relocate)) {}

  // The album as stored after the move. Errors are the use case's,
  // AlbumContentMismatchError among them when the sample does not convince.
  [[nodiscard]] Result<models::AlbumInfo> Relocate(const Context& ctx, const std::string& folder, bool force,
                                                   const models::AlbumInfo& album) const;

 private:
  std::shared_ptr<usecases::IAlbumRelocateUseCase> relocate_;  // constant after construction
};

[[nodiscard]] std::shared_ptr<RelocateAlbumPresenter> NewRelocateAlbumPresenter(
    std::shared_ptr<usecases::IAlbumRelocateUseCase> relocate);

}  // namespace hollvane::features::relocate_album
