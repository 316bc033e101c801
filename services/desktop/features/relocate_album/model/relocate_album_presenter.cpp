/*
 * Adapts the relocate use case, which takes a list of moves, to the single album the feature
 * handles, passing the use case's errors through unchanged.
 */
#include "services/desktop/features/relocate_album/model/relocate_album_presenter.h"

#include <vector>

#include "core/lib/error.h"

namespace hollvane::features::relocate_album {

Result<models::AlbumInfo> RelocateAlbumPresenter::Relocate(const Context& ctx, const std::string& folder, bool force,
                                                           const models::AlbumInfo& album) const {
  // One move goes in, so the first album of the answer is the one asked for.
  const std::vector<usecases::AlbumMove> moves{usecases::AlbumMove{album, folder}};
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> moved, relocate_->Execute(ctx, moves, force));
  // An answer without the album would read as success with an empty album.
  if (moved.empty()) return errors::New("relocate album: no album in the result");
  return moved.front();
}

std::shared_ptr<RelocateAlbumPresenter> NewRelocateAlbumPresenter(
    std::shared_ptr<usecases::IAlbumRelocateUseCase> relocate) {
  return std::make_shared<RelocateAlbumPresenter>(std::move(relocate));
}

}  // namespace hollvane::features::relocate_album
