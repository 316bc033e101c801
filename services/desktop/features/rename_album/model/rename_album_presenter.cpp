/*
 * Reduces a typed title to its trimmed form and passes it on to the album repository, unless
 * nothing is left to store.
 */
#include "services/desktop/features/rename_album/model/rename_album_presenter.h"

#include <string>

namespace hollvane::features::rename_album {

std::string_view TrimTitle(std::string_view title) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const size_t first = title.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = title.find_last_not_of(kBlanks);
  // With "  Beach " first is 2 and last is 6, so five characters are kept. The result is a view
  // into the caller's text and lives no longer than that.
  return title.substr(first, last - first + 1);
}

RenameOutcome RenameAlbumPresenter::Rename(const Context& ctx, std::string_view title,
                                           const models::AlbumInfo& album) const {
  const std::string_view trimmed = TrimTitle(title);
  if (trimmed.empty()) return {};
  return RenameOutcome{true, albums_->Rename(ctx, album.ID, std::string(trimmed))};
}

std::shared_ptr<RenameAlbumPresenter> NewRenameAlbumPresenter(std::shared_ptr<repositories::IAlbumRepository> albums) {
  return std::make_shared<RenameAlbumPresenter>(std::move(albums));
}

}  // namespace hollvane::features::rename_album
