/*
 * Compares each stored album's mark with an existence test of its path and writes only where the
 * two disagree.
 */
#include "core/usecases/library/album_verify_use_case.h"

#include <initializer_list>
#include <string>

#include "core/usecases/library/info_line.h"

namespace hollvane::usecases {

bool AlbumVerifyUseCase::IsHere(const models::AlbumInfo& album) { return fs_->Exists(album.Path); }

Result<std::vector<models::AlbumInfo>> AlbumVerifyUseCase::Execute(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> all, albums_->All(ctx));
  std::vector<models::AlbumInfo> missing;
  for (const models::AlbumInfo& album : all) {
    const std::string id = std::to_string(album.ID);
    if (!IsHere(album)) {
      // An album already marked keeps its first missing time and is not warned about again.
      if (!album.IsMissing()) {
        // A failed write ends the pass: earlier marks stay, but the list gathered so far is not
        // returned.
        HV_RETURN_IF_ERROR(albums_->SetMissingSince(ctx, album.ID, true));
        log_->Warn("album " + id + " is missing from " + album.Path, std::initializer_list<models::LogAttr>{});
      }
      missing.push_back(album);
      continue;
    }
    if (album.IsMissing()) {
      HV_RETURN_IF_ERROR(albums_->SetMissingSince(ctx, album.ID, false));
      WriteInfoLine("album " + id + " is back at " + album.Path);
    }
  }
  return missing;
}

}  // namespace hollvane::usecases
