/*
 * Turns a planned deletion into the dialog's title, name and body, and a failure into one
 * translated sentence. Both work by ordered checks: Describe picks texts by item kind, and
 * DeletionError tests causes from the most specific to the general fallback.
 */
#include "services/desktop/features/delete_library_items/model/delete_library_items_presenter.h"

#include <cerrno>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "services/desktop/shared/lib/i18n/translations.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::delete_library_items {

std::shared_ptr<DeleteLibraryItemsPresenter> NewDeleteLibraryItemsPresenter(
    std::shared_ptr<usecases::ILibraryItemDeletePreviewUseCase> preview,
    std::shared_ptr<usecases::ILibraryItemDeleteUseCase> del) {
  return std::make_shared<DeleteLibraryItemsPresenter>(std::move(preview), std::move(del));
}

Description Describe(const usecases::LibraryDeletion& deletion) {
  const auto& kind = deletion.Target.Kind;
  Description d;
  if (kind == models::LibraryItemAlbum) {
    d = {ui::Tr("library_delete_album_title"), deletion.Album.Title, ui::Tr("library_delete_album_body")};
  } else if (kind == models::LibraryItemFolder) {
    d = {ui::Tr("library_delete_folder_title"), deletion.Target.RelPath.str(),
         ui::Tr("library_delete_folder_body")};
  } else if (kind == models::LibraryItemPhoto) {
    // Returns early so that a photo's name never gets a count, even with PhotoCount 1.
    return {ui::Tr("library_delete_photo_title"), deletion.Target.RelPath.str(),
            ui::Tr("library_delete_photo_body")};
  } else {
    return {};
  }
  // Zero adds nothing: "2019" stays as it is, while 2 photos give "2019 · 2 photos".
  if (deletion.PhotoCount > 0) d.Name += " · " + i18n::Plural("photos_count", deletion.PhotoCount);
  return d;
}

std::string DeletionError(const Error& err) {
  // Has to come first: a recovery error can carry an EACCES cause, and the permission text would
  // hide the path where the files were kept.
  if (auto recovery = errors::As<consts::DeletionRecoveryError>(err)) {
    return ui::Tr("library_delete_recovery", {{"Path", recovery->Path}});
  }
  if (errors::Is(err, consts::ErrMoveRecoveryRequired)) return ui::Tr("move_item_recovery_banner");
  if (errors::Is(err, consts::ErrUnsafeDeletionPath)) return ui::Tr("library_delete_unsafe");
  if (errors::Is(err, consts::ErrDeletionTargetChanged) || errors::Is(err, consts::ErrNotFound)) {
    return ui::Tr("library_delete_changed");
  }
  // Checked before the errno, so a joined disk error does not hide that the library was not
  // updated.
  if (errors::Is(err, consts::ErrDeletionNotCommitted)) return ui::Tr("library_delete_database");
  const int code = adapters::ErrnoOf(err);
  if (code == EACCES || code == EPERM) return ui::Tr("library_delete_permission");
  // A missing path counts as an unavailable disk, unlike ErrNotFound, which was handled above as a
  // changed item.
  if (errors::Is(err, consts::ErrAlbumDiskUnavailable) || adapters::IsNotExist(err)) {
    return ui::Tr("library_delete_unavailable");
  }
  return ui::Tr("library_delete_disk_failed");
}

}  // namespace hollvane::features::delete_library_items
