/*
 * Moves a photo or folder into another folder of the same album, keeping disk and database in step
 * even if the move is interrupted. Preparing reads the album's state, checks the request, takes a
 * disk snapshot and plans the new paths, all inside a library write scope. Carrying the plan out
 * stores it as a journal, renames on disk and then lets Reconcile bring the database to what the
 * disk shows. Recovery loads a journal by its ID and ends in the same Reconcile, so an interrupted
 * move and an ordinary one are completed by the same steps.
 */
#include "core/usecases/library/library_move_use_case.h"

#include <algorithm>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/consts/quote.h"

namespace hollvane::usecases {

using adapters::MovePresence;
using models::LibraryMoveOperation;
using models::LibraryMoveState;
using models::RelPath;

namespace {

// Callbacks run in order on the calling thread, so a slow one holds up the move. Empty ones are
// skipped.
void Report(const LibraryMoveProgress& progress, std::string_view stage) {
  for (const LibraryMoveProgressFunc& f : progress) {
    if (f) f(std::string(stage));
  }
}

bool AtOrBelow(const std::string& path, const std::string& prefix) {
  return path == prefix || models::PathBelow(path, prefix);
}

// "a/b/y.jpg" gives "y.jpg", and a path without a slash is returned whole.
std::string LastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const models::LibraryItem& item) { return item.Kind == models::LibraryItemFolder; }

// "library move requires recovery: operation=ID stage=S source="…" destination="…": cause"
Error MovePendingError(const std::string& id, std::string_view stage, MovePresence source, MovePresence destination,
                       const Error& cause) {
  std::string text = consts::ErrMoveRecoveryRequired.Message() + ": operation=" + id + " stage=" + std::string(stage) +
                     " source=" + consts::Quote(adapters::MovePresenceText(source)) +
                     " destination=" + consts::Quote(adapters::MovePresenceText(destination)) + ": " +
                     cause.Message();
  // The joined error keeps both the recovery error and its cause for errors::Is, while the text is
  // replaced by the one line built above.
  return errors::WrapWithMessage(errors::Join(consts::ErrMoveRecoveryRequired, cause), std::move(text));
}

const Error ErrPostconditionsNotProven = errors::New("filesystem postconditions not proven");

// The old path may be empty or taken by something else. What matters is that the moved item is no
// longer there and is found at the new path.
bool AtDestination(const adapters::MoveCheck& c) {
  return c.Destination == MovePresence::kExpected &&
         (c.Source == MovePresence::kAbsent || c.Source == MovePresence::kOther);
}

// Brings journal `j` to the end that the disk proves.
LibraryMoveOutcome Reconcile(const Context& ctx, repositories::ILibraryMoveRepository& moves,
                             adapters::IFsAdapter& disk, const LibraryMoveOperation& j) {
  LibraryMoveOutcome out;
  out.Result.OperationID = j.ID;
  // Set before any check, so every early return below reports an unfinished move. It is cleared
  // when the whole result is replaced after a successful Finish.
  out.Result.Pending = true;

  adapters::MoveCheck check = disk.CheckMove(ctx, j.Disk);
  if (check.Err) {
    out.Err = MovePendingError(j.ID, "postcheck", check.Source, check.Destination, check.Err);
    return out;
  }
  // Restricted to the prepared phase. Once the new paths are published, files at the old place no
  // longer mean that nothing happened, and ending the journal here would leave the database
  // pointing at the wrong path.
  if (j.Phase == models::LibraryMovePrepared && check.Source == MovePresence::kExpected &&
      check.Destination == MovePresence::kAbsent) {
    // The rename never happened: the move ends where it began.
    out.Err = moves.Finish(ctx, j.Completion(models::LibraryMovePrepared));
    if (!out.Err) out.Result = LibraryMoveResult{j.ID, false, true, false, false, false};
    return out;
  }
  if (!AtDestination(check)) {
    out.Err = MovePendingError(j.ID, "postcheck", check.Source, check.Destination, ErrPostconditionsNotProven);
    return out;
  }

  // Set before Publish, so that a database failure still tells the caller where the files are.
  out.Result.FilesAtDestination = true;
  // A journal that was already published comes through here again on recovery, so Publish has to
  // accept being repeated.
  if (Error err = moves.Publish(ctx, j.Publication())) {
    out.Err = MovePendingError(j.ID, "publish", check.Source, check.Destination, err);
    return out;
  }
  // The disk is checked again because it may have changed while the database was written. If the
  // item is no longer proven at its destination, the journal stays open for recovery.
  adapters::MoveCheck again = disk.CheckMove(ctx, j.Disk);
  if (again.Err || !AtDestination(again)) {
    out.Result.FilesAtDestination = false;
    out.Err = MovePendingError(j.ID, "published-postcheck", again.Source, again.Destination,
                               again.Err ? again.Err : ErrPostconditionsNotProven);
    return out;
  }
  // The completion names the published phase here and the prepared one above, which tells apart a
  // move that was made from one that never began.
  if (Error err = moves.Finish(ctx, j.Completion(models::LibraryMovePublished))) {
    out.Err = MovePendingError(j.ID, "finish", again.Source, again.Destination, err);
    return out;
  }
  out.Result = LibraryMoveResult{j.ID, true, false, false, false, true};
  return out;
}

// Works on recorded paths alone, without the disk. c is the item's present path and n its future
// one.
Error ValidateMoveDestination(const models::LibraryItem& item, const RelPath& new_path, const LibraryMoveState& state) {
  const std::string& c = item.RelPath.str();
  const std::string& n = new_path.str();
  const bool folder = IsFolder(item);
  // A folder cannot be the album root, nor move onto itself or below itself, as a to a/b/a would.
  if (folder && (c.empty() || n == c || models::PathBelow(n, c))) return consts::ErrUnsafeMove;
  // Tells which records travel with the item: for a folder everything at or below it, for a photo
  // its exact path.
  auto belongs = [&](const std::string& p) { return folder ? AtOrBelow(p, c) : p == c; };

  // This loop and the next two can refuse photo moves only, since for a folder belongs covers all
  // that AtOrBelow matches. They catch records below a photo's own path, such as a/x.jpg/old
  // beside a/x.jpg, which would be left behind.
  for (const auto& p : state.Photos) {
    const std::string& s = p.RelPath.str();
    if (AtOrBelow(s, c) && !belongs(s)) return consts::ErrMoveDestinationOccupied;
  }
  for (const auto& f : state.Folders) {
    const std::string& s = f.RelPath.str();
    if (AtOrBelow(s, c) && !belongs(s)) return consts::ErrMoveDestinationOccupied;
  }
  for (const auto& e : state.Exclusions) {
    const std::string& s = e.RelPath.str();
    if (AtOrBelow(s, c) && !belongs(s)) return consts::ErrMoveDestinationOccupied;
  }
  for (const auto& p : state.Photos) {
    const std::string& s = p.RelPath.str();
    if (belongs(s)) continue;
    // Another photo is in the way at n, below n, or above it, because a file cannot also serve as
    // a folder on the way to n.
    if (s == n || models::PathBelow(s, n) || models::PathBelow(n, s)) return consts::ErrMoveDestinationOccupied;
  }
  for (const auto& f : state.Folders) {
    const std::string& s = f.RelPath.str();
    if (belongs(s)) continue;
    // A folder above n is no obstacle: moving x.jpg to ab/x.jpg needs the row of ab.
    if (AtOrBelow(s, n)) return consts::ErrMoveDestinationOccupied;
  }
  for (const auto& e : state.Exclusions) {
    const std::string& s = e.RelPath.str();
    if (belongs(s)) continue;
    if (AtOrBelow(s, n)) return consts::ErrMoveDestinationOccupied;
    // A subtree exclusion above n would cover the item at its new path. With b excluded as a
    // subtree, b/x.jpg is refused. An empty path stands for the whole album and is tested
    // separately.
    if (e.Subtree && (s.empty() || models::PathBelow(n, s))) return consts::ErrMoveDestinationOccupied;
  }
  return Error();
}

// The item as the caller saw it is still recorded, and so is the destination.
Error CheckRequestAgainstState(const models::LibraryItem& item, const models::AlbumFolderInfo& destination,
                               const LibraryMoveState& state) {
  bool item_found = false;
  // ID and path must both match, so a row that was replaced or renamed since the caller saw it
  // counts as changed. A photo marked missing is not accepted either.
  if (IsFolder(item)) {
    item_found = std::any_of(state.Folders.begin(), state.Folders.end(), [&](const models::AlbumFolderInfo& f) {
      return f.ID == item.FolderID && f.RelPath == item.RelPath;
    });
  } else {
    item_found = std::any_of(state.Photos.begin(), state.Photos.end(), [&](const models::LibraryMovePhoto& p) {
      return p.ID == item.PhotoID && p.RelPath == item.RelPath && !p.Missing;
    });
  }
  if (!item_found) return consts::ErrItemChanged;
  const bool destination_found =
      std::any_of(state.Folders.begin(), state.Folders.end(), [&](const models::AlbumFolderInfo& f) {
        return f.ID == destination.ID && f.RelPath == destination.RelPath;
      });
  return destination_found ? Error() : consts::ErrItemChanged;
}

// The disk's album folder is still the registered one: the snapshot's chain
// entry for it carries the recorded device and inode.
Error CheckAlbumFolder(const models::MoveSnapshot& snapshot, const LibraryMoveState& state) {
  // Without a recorded device and inode there is nothing to compare the disk with, so the move is
  // refused.
  if (!state.Device || !state.Inode) return consts::ErrMoveUnsupported;
  const auto slashes = static_cast<int64_t>(std::count(snapshot.Source.begin(), snapshot.Source.end(), '/'));
  // The chain ends with the source's parent folder, so the album lies as many entries before the
  // end as the path has slashes. For a/b/y.jpg and a chain of five, 5 - 2 - 1 gives index 2: the
  // album, followed by a and a/b.
  const int64_t index = static_cast<int64_t>(snapshot.SourceChain.size()) - slashes - 1;
  if (index < 0 || index >= static_cast<int64_t>(snapshot.SourceChain.size())) return consts::ErrItemChanged;
  const models::MoveIdentity& album = snapshot.SourceChain[static_cast<size_t>(index)];
  if (album.Device != *state.Device || album.Inode != *state.Inode) return consts::ErrItemChanged;
  return Error();
}

// The caller must hold the write scope of the item's album, so that the state read here stays
// valid until the plan is complete.
Result<LibraryMove> PlanInScope(const Context& ctx, const LibraryMoveDeps& deps, const models::LibraryItem& item,
                                const models::AlbumFolderInfo& destination, int64_t expected_revision,
                                const LibraryMoveProgress& progress) {
  Report(progress, kMoveStageChecking);
  HV_ASSIGN_OR_RETURN(LibraryMoveState state, deps.moves->State(ctx, item.AlbumID));
  // The caller chose item and destination at a certain revision. Any other revision means the
  // choice may rest on old data.
  if (state.Revision != expected_revision) return consts::ErrItemChanged;
  HV_RETURN_IF_ERROR(CheckRequestAgainstState(item, destination, state));

  // Moving a/x.jpg into ab gives ab/x.jpg. An item already in that folder gets its own path back,
  // which ends as a no-op before the disk is asked.
  const RelPath new_path(destination.RelPath.str() + "/" + LastElement(item.RelPath.str()));
  if (new_path == item.RelPath) return LibraryMove::NoOp();
  if (IsFolder(item) && AtOrBelow(destination.RelPath.str(), item.RelPath.str())) return consts::ErrUnsafeMove;

  HV_ASSIGN_OR_RETURN(models::MoveSnapshot snapshot, deps.disk->PrepareMove(ctx, state.Root, item.RelPath.str(),
                                                                             new_path.str(), IsFolder(item)));
  HV_RETURN_IF_ERROR(CheckAlbumFolder(snapshot, state));
  // The later state must be computed before the current one is moved into op.Before below, which
  // leaves state unusable.
  HV_ASSIGN_OR_RETURN(LibraryMoveState after, PlanLibraryMove(item, new_path, state));
  HV_ASSIGN_OR_RETURN(std::string id, NewLibraryWriteToken());

  LibraryMoveOperation op;
  op.ID = std::move(id);
  op.AlbumID = state.AlbumID;
  op.Version = 1;
  op.Phase = std::string(models::LibraryMovePrepared);
  op.Before = std::move(state);
  op.After = std::move(after);
  op.Disk = std::move(snapshot);
  if (!op.Valid()) return consts::ErrUnsafeMove;
  return LibraryMove::Planned(std::move(op));
}

LibraryMoveOutcome MoveInScope(const Context& ctx, const LibraryMoveDeps& deps, const LibraryMoveOperation& op,
                               const LibraryMoveProgress& progress) {
  LibraryMoveOutcome out;
  out.Result.OperationID = op.ID;
  Report(progress, kMoveStagePreparing);
  // A journal under this ID means the same move was started before. It is reconciled and not
  // renamed a second time, and an error other than ErrNotFound stops here because the answer is
  // unknown.
  auto stored = deps.moves->ByID(ctx, op.ID);
  if (stored.ok()) return Reconcile(ctx, *deps.moves, *deps.disk, stored.value());
  if (!errors::Is(stored.error(), consts::ErrNotFound)) {
    out.Err = stored.error();
    return out;
  }

  auto state = deps.moves->State(ctx, op.AlbumID);
  if (!state.ok()) {
    out.Err = state.error();
    return out;
  }
  // The plan was made in an earlier write scope, so the whole state is compared again. Skipped
  // tells the caller that the item changed and was left alone.
  if (!state.value().Equal(op.Before)) {
    out.Result.Skipped = true;
    out.Err = consts::ErrItemChanged;
    return out;
  }
  adapters::MoveCheck check = deps.disk->CheckMove(ctx, op.Disk);
  if (check.Err) {
    out.Result.Skipped = errors::Is(check.Err, consts::ErrItemChanged);
    out.Err = check.Err;
    return out;
  }
  if (check.Source != MovePresence::kExpected || check.Destination != MovePresence::kAbsent) {
    out.Result.Skipped = true;
    out.Err = consts::ErrItemChanged;
    return out;
  }
  // The last point at which a cancelled caller leaves nothing behind, as the journal is written
  // next.
  if (Error err = ctx.Err()) {
    out.Err = err;
    return out;
  }
  // The journal must be stored before the rename. If the process stops in between, recovery finds
  // the journal and can compare it with the disk.
  if (Error err = deps.moves->Prepare(ctx, op)) {
    out.Err = err;
    return out;
  }

  Report(progress, kMoveStageCommitting);
  // From the rename on, the database must follow the disk whatever the
  // caller does: an abandoned half would leave the album blocked.
  const Context steady = ctx.WithoutCancel();
  adapters::MoveOutcome moved = deps.disk->Move(ctx, op.Disk);
  // An error from Move does not settle matters if the item was moved all the same, so the disk
  // decides through Reconcile.
  if (moved.Moved || !moved.Err) {
    LibraryMoveOutcome rec = Reconcile(steady, *deps.moves, *deps.disk, op);
    if (rec.Err) {
      rec.Err = errors::Join(moved.Err, rec.Err);
    } else if (rec.Result.Unchanged) {
      // Reconcile found the item still at its source and closed the journal, so the error from
      // Move, if there is one, is what the caller needs to see.
      rec.Err = moved.Err;
    }
    return rec;
  }
  // Nothing was renamed, so the journal is closed again. If that fails it remains stored, and the
  // result is marked pending.
  Error finish = deps.moves->Finish(steady, op.Completion(models::LibraryMovePrepared));
  out.Result.Skipped = errors::Is(moved.Err, consts::ErrItemChanged);
  out.Result.Pending = static_cast<bool>(finish);
  out.Err = errors::Join(moved.Err, finish);
  return out;
}

}  // namespace

// Leaves the given state as it is and works on a copy. ItemsRevision rises by one for each path
// that changes: moving folder a with two photos and the rows a and a/b adds 4.
Result<LibraryMoveState> PlanLibraryMove(const models::LibraryItem& item, const RelPath& new_path,
                                         const LibraryMoveState& state) {
  HV_RETURN_IF_ERROR(ValidateMoveDestination(item, new_path, state));
  LibraryMoveState after = state;
  auto rebase = [&](RelPath& p) {
    RelPath moved = item.RebasePath(p, new_path);
    if (moved != p) ++after.ItemsRevision;
    p = std::move(moved);
  };
  for (auto& p : after.Photos) rebase(p.RelPath);
  for (auto& f : after.Folders) rebase(f.RelPath);
  for (auto& e : after.Exclusions) rebase(e.RelPath);
  return after;
}

Result<LibraryMove> LibraryItemMovePrepareUseCase::Execute(const Context& ctx, const models::LibraryItem& item,
                                                           const models::AlbumFolderInfo& destination,
                                                           int64_t expected_revision,
                                                           const LibraryMoveProgress& progress) {
  const bool kind_ok = item.Kind == models::LibraryItemPhoto || IsFolder(item);
  // These checks need neither disk nor database, so a bad request is refused before waiting for
  // the write scope.
  if (item.AlbumID <= 0 || item.AlbumID != destination.AlbumID || !item.RelPath.Valid() ||
      !destination.RelPath.Valid() || destination.ID <= 0 || expected_revision <= 0 || !kind_ok) {
    return consts::ErrUnsafeMove;
  }
  Report(progress, kMoveStageWaiting);
  // No operation exists yet, so the scope is requested without an ID, whereas the move and its
  // recovery pass theirs.
  HV_ASSIGN_OR_RETURN(LibraryWriteScope scope, deps_.writes->Execute(ctx, {item.AlbumID}, ""));
  Result<LibraryMove> planned = PlanInScope(scope.ctx, deps_, item, destination, expected_revision, progress);
  Error err = planned.ok() ? Error() : planned.error();
  FinishLibraryWrite(err, scope.close);
  // Tested after the scope is closed, so whatever FinishLibraryWrite leaves in err decides whether
  // the plan is returned.
  if (err) return err;
  return planned;
}

LibraryMoveOutcome LibraryItemMoveUseCase::Execute(const Context& ctx, const LibraryMove& move,
                                                   const LibraryMoveProgress& progress) {
  LibraryMoveOutcome out;
  // A no-op carries no operation to journal, so it returns before the write scope is requested.
  if (move.Noop()) {
    out.Result.Unchanged = true;
    return out;
  }
  const LibraryMoveOperation& op = move.Operation();
  if (op.ID.empty()) {
    out.Err = consts::ErrUnsafeMove;
    return out;
  }
  Report(progress, kMoveStageWaiting);
  auto scope = deps_.writes->Execute(ctx, {op.AlbumID}, op.ID);
  if (!scope.ok()) {
    out.Result.OperationID = op.ID;
    out.Err = scope.error();
    return out;
  }
  out = MoveInScope(scope.value().ctx, deps_, op, progress);
  FinishLibraryWrite(out.Err, scope.value().close);
  return out;
}

LibraryMoveOutcome LibraryItemMoveRecoverUseCase::Execute(const Context& ctx, const std::string& operation_id,
                                                          const LibraryMoveProgress& progress) {
  LibraryMoveOutcome out;
  out.Result.OperationID = operation_id;
  // This first read serves to learn the album, which is needed to request the scope. A journal
  // that is not found counts as nothing left to do, while a failed read is reported as pending.
  auto first = deps_.moves->ByID(ctx, operation_id);
  if (!first.ok()) {
    if (errors::Is(first.error(), consts::ErrNotFound)) {
      out.Result.Unchanged = true;
    } else {
      out.Result.Pending = true;
      out.Err = first.error();
    }
    return out;
  }
  Report(progress, kMoveStageWaiting);
  auto scope = deps_.writes->Execute(ctx, {first.value().AlbumID}, operation_id);
  if (!scope.ok()) {
    out.Result.Pending = true;
    out.Err = scope.error();
    return out;
  }
  Report(progress, kMoveStageCommitting);
  // Another task may have finished the move while this one waited.
  auto again = deps_.moves->ByID(scope.value().ctx, operation_id);
  if (again.ok()) {
    // Uses the journal read inside the scope, since its phase may have advanced after the first
    // read.
    out = Reconcile(scope.value().ctx, *deps_.moves, *deps_.disk, again.value());
  } else if (errors::Is(again.error(), consts::ErrNotFound)) {
    out.Result.Unchanged = true;
  } else {
    out.Result.Pending = true;
    out.Err = again.error();
  }
  FinishLibraryWrite(out.Err, scope.value().close);
  return out;
}

}  // namespace hollvane::usecases
