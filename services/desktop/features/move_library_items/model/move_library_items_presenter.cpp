/*
 * Turns what the page works with, a MoveRequest, into calls on the move use cases, and turns their
 * errors into screen text. A new move goes through Request, gets its destination from the caller,
 * and then passes through Prepare and Execute in that order, since Execute takes the plan that
 * Prepare returns. An interrupted move comes from Pending and needs just its operation id for
 * Recover.
 */
#include "services/desktop/features/move_library_items/model/move_library_items_presenter.h"

#include <cerrno>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/errors.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::move_library_items {

// Plain joining without a check: "trip/day1" into "archive" gives "archive/day1", and an empty
// destination gives a leading slash, as in "/trip".
models::RelPath MoveRequest::Final() const {
  return models::RelPath(Destination.RelPath.str() + "/" + Source.RelPath.Name());
}

std::shared_ptr<MoveLibraryItemsPresenter> NewMoveLibraryItemsPresenter(
    std::shared_ptr<usecases::ILibraryItemMovePrepareUseCase> prepare,
    std::shared_ptr<usecases::ILibraryItemMoveUseCase> move,
    std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase> recovery,
    std::shared_ptr<repositories::IAlbumRepository> albums,
    std::shared_ptr<repositories::ILibraryMoveRepository> journal) {
  return std::make_shared<MoveLibraryItemsPresenter>(std::move(prepare), std::move(move), std::move(recovery),
                                                     std::move(albums), std::move(journal));
}

// Destination and OperationID stay empty here. If either read fails the whole request fails, so a
// caller does not get an album without its occupancy by accident.
Result<MoveRequest> MoveLibraryItemsPresenter::Request(const Context& ctx, const models::LibraryItem& item) {
  MoveRequest request;
  request.Source = item;
  HV_ASSIGN_OR_RETURN(request.Album, albums_->Album(ctx, item.AlbumID, ""));
  if (!journal_) return request;
  HV_ASSIGN_OR_RETURN(auto state, journal_->State(ctx, item.AlbumID));
  // Photos and folders share one set because either kind can hold the name a moved item would
  // take.
  for (const auto& photo : state.Photos) request.Occupied.insert(photo.RelPath);
  for (const auto& folder : state.Folders) {
    request.Occupied.insert(folder.RelPath);
    request.Folders[folder.RelPath] = folder;
  }
  request.Exclusions = std::move(state.Exclusions);
  return request;
}

// A failure to list the journal fails the call; an album or entry that cannot be read just leaves
// its fields at their defaults.
Result<std::vector<MoveRequest>> MoveLibraryItemsPresenter::Pending(const Context& ctx) {
  std::vector<MoveRequest> out;
  if (!journal_) return out;
  HV_ASSIGN_OR_RETURN(auto pending, journal_->Pending(ctx));
  for (const auto& operation : pending) {
    MoveRequest request;
    request.OperationID = operation.ID;
    request.Source.AlbumID = operation.AlbumID;
    // The banner still names the album when its row cannot be read.
    if (auto album = albums_->Album(ctx, operation.AlbumID, ""); album.ok()) request.Album = std::move(album).value();
    // An entry that cannot be read still gets its review, by id alone.
    if (auto stored = journal_->ByID(ctx, operation.ID); stored.ok()) {
      const auto& disk = stored.value().Disk;
      request.Source.RelPath = models::RelPath(disk.Source).Normalize();
      request.Source.Kind = std::string(disk.Directory ? models::LibraryItemFolder : models::LibraryItemPhoto);
      // The journal holds the item's full final path, while a request holds the folder it goes
      // into, so the last element is cut off: "archive/2020/day1" has its last slash at index 12
      // and gives "archive/2020". Without a slash the folder is the empty path.
      const std::string destination = models::RelPath(disk.Destination).Normalize().str();
      const auto slash = destination.rfind('/');
      request.Destination.AlbumID = operation.AlbumID;
      request.Destination.RelPath =
          models::RelPath(slash == std::string::npos ? std::string() : destination.substr(0, slash));
    }
    out.push_back(std::move(request));
  }
  return out;
}

Result<usecases::LibraryMove> MoveLibraryItemsPresenter::Prepare(const Context& ctx,
                                                                 const usecases::LibraryMoveProgressFunc& progress,
                                                                 const MoveRequest& request) {
  // The revision is the one read when the request was built, so an album changed since then is
  // refused.
  return prepare_->Execute(ctx, request.Source, request.Destination, request.Album.Revision, {progress});
}

usecases::LibraryMoveOutcome MoveLibraryItemsPresenter::Execute(const Context& ctx,
                                                                const usecases::LibraryMoveProgressFunc& progress,
                                                                const usecases::LibraryMove& move) {
  return move_->Execute(ctx, move, {progress});
}

usecases::LibraryMoveOutcome MoveLibraryItemsPresenter::Recover(const Context& ctx,
                                                                const usecases::LibraryMoveProgressFunc& progress,
                                                                const std::string& operation_id) {
  return recovery_->Execute(ctx, operation_id, {progress});
}

// The order of the checks sets the priority when an error holds several causes: ErrItemChanged
// joined with ErrMoveDestinationOccupied gets the conflict text. The errno is looked at last, so
// EACCES joined with ErrUnsafeMove reads as unsafe.
std::string MoveError(const Error& err) {
  if (errors::Is(err, consts::ErrMoveDestinationOccupied)) return ui::Tr("move_item_conflict");
  if (errors::Is(err, consts::ErrItemChanged) || errors::Is(err, consts::ErrNotFound)) {
    return ui::Tr("move_item_changed");
  }
  if (errors::Is(err, consts::ErrMoveUnsupported)) return ui::Tr("move_item_unsupported");
  if (errors::Is(err, consts::ErrUnsafeMove)) return ui::Tr("move_item_unsafe");
  const int code = adapters::ErrnoOf(err);
  if (code == EACCES || code == EPERM || adapters::IsNotExist(err)) return ui::Tr("move_item_access");
  return ui::Tr("move_item_failed");
}

}  // namespace hollvane::features::move_library_items
