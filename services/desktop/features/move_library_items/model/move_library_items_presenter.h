// MoveLibraryItemsPresenter: moving a folder or photo into another folder of
// its album, in the three steps of the move use cases (prepare, move,
// reconcile), plus the request a drag carries and the list of interrupted
// moves for the page's banner.
//
// Thread safety: Request, Pending and MoveError are meant for the UI thread
// (they read the database briefly); Prepare, Execute and Recover block on
// the library write scope and the disk and run on a run's background task.
// The presenter itself keeps no state besides its collaborators.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/data/models/library.h"
#include "core/data/models/library_deletion.h"
#include "core/data/models/library_move.h"
#include "core/data/models/rel_path.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/library_move_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"
#include "core/usecases/library/library_move_use_case.h"

namespace hollvane::features::move_library_items {

// One move as the page and the dialog pass it around.
struct MoveRequest {
  models::LibraryItem Source;             // "folder" or "photo"
  models::AlbumFolderInfo Destination;    // the folder it goes into
  models::AlbumInfo Album;                // as read when the request was built
  std::string OperationID;                // the journal entry; empty until prepared
  std::set<models::RelPath> Occupied;     // every photo and subfolder path of the album
  std::map<models::RelPath, models::AlbumFolderInfo> Folders;  // every subfolder of the album
  models::ScanExclusions Exclusions;      // the album's scan exclusions

  // The item's path after the move: the destination, "/", the item's name.
  models::RelPath Final() const;
};

class MoveLibraryItemsPresenter {
 public:
  MoveLibraryItemsPresenter(std::shared_ptr<usecases::ILibraryItemMovePrepareUseCase> prepare,
                            std::shared_ptr<usecases::ILibraryItemMoveUseCase> move,
                            std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase> recovery,
                            std::shared_ptr<repositories::IAlbumRepository> albums,
                            std::shared_ptr<repositories::ILibraryMoveRepository> journal)
      : prepare_(std::move(prepare)),
        move_(std::move(move)),
        recovery_(std::move(recovery)),
        albums_(std::move(albums)),
        journal_(std::move(journal)) {}

  // The request for a drag of `item` that begins: the album and, when there
  // is a journal repository, what the drop-target checks need.
  [[nodiscard]] Result<MoveRequest> Request(const Context& ctx, const models::LibraryItem& item);
  // The interrupted moves, in the journal's order; empty without a journal.
  [[nodiscard]] Result<std::vector<MoveRequest>> Pending(const Context& ctx);

  [[nodiscard]] Result<usecases::LibraryMove> Prepare(const Context& ctx,
                                                      const usecases::LibraryMoveProgressFunc& progress,
                                                      const MoveRequest& request);
  usecases::LibraryMoveOutcome Execute(const Context& ctx, const usecases::LibraryMoveProgressFunc& progress,
                                       const usecases::LibraryMove& move);
  usecases::LibraryMoveOutcome Recover(const Context& ctx, const usecases::LibraryMoveProgressFunc& progress,
                                       const std::string& operation_id);

 private:
  const std::shared_ptr<usecases::ILibraryItemMovePrepareUseCase> prepare_;
  const std::shared_ptr<usecases::ILibraryItemMoveUseCase> move_;
  const std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase> recovery_;
  const std::shared_ptr<repositories::IAlbumRepository> albums_;
  const std::shared_ptr<repositories::ILibraryMoveRepository> journal_;  // may be null
};

// `journal` may be null: then requests carry no occupancy and nothing is pending.
std::shared_ptr<MoveLibraryItemsPresenter> NewMoveLibraryItemsPresenter(
    std::shared_ptr<usecases::ILibraryItemMovePrepareUseCase> prepare,
    std::shared_ptr<usecases::ILibraryItemMoveUseCase> move,
    std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase> recovery,
    std::shared_ptr<repositories::IAlbumRepository> albums,
    std::shared_ptr<repositories::ILibraryMoveRepository> journal);

// The screen text of a failed run; the first matching cause in the error's
// chain decides (a general text also for no error).
std::string MoveError(const Error& err);

}  // namespace hollvane::features::move_library_items
