// RenameAlbumPresenter: changes an album's shown title; the folder on disk
// is never touched.
//
// Stateless apart from the repository it holds, so as thread-safe as that
// repository. Rename blocks on the database.
#pragma once

#include <memory>
#include <string_view>

#include "core/data/models/library.h"
#include "core/data/repositories/album_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::features::rename_album {

// Whether a write was attempted, and how it ended: a failed write still
// counts as renamed so the caller reloads and shows the stored title.
struct RenameOutcome {
  bool Renamed = false;
  Error Err;
};

class RenameAlbumPresenter {
 public:
  explicit RenameAlbumPresenter(std::shared_ptr<repositories::IAlbumRepository> albums)
      : albums_(std::move(albums)) {}

  // Stores the title trimmed of white space at both ends; a title that is
  // empty after trimming writes nothing and is no error.
  [[nodiscard]] RenameOutcome Rename(const Context& ctx, std::string_view title,
                                     const models::AlbumInfo& album) const;

 private:
  std::shared_ptr<repositories::IAlbumRepository> albums_;  // constant after construction
};

[[nodiscard]] std::shared_ptr<RenameAlbumPresenter> NewRenameAlbumPresenter(
    std::shared_ptr<repositories::IAlbumRepository> albums);

// The title without white space at either end.
[[nodiscard]] std::string_view TrimTitle(std::string_view title);

}  // namespace hollvane::features::rename_album
