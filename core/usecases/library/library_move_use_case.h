// Moving a folder or photo to another subfolder of the same album, and
// bringing an interrupted move to one of its two ends.
//
// - LibraryItemMovePrepareUseCase checks a request against the album as
//   stored, takes the disk snapshot and plans the database change; it writes
//   nothing. The plan is shown for confirmation.
// - LibraryItemMoveUseCase carries a plan out: journal, one rename on disk,
//   then publish and finish the journal.
// - LibraryItemMoveRecoverUseCase brings one pending journal to an end. It is
//   run for every pending journal at start-up, for the album's pending journal
//   before each album scan, and from the move dialog.
//
// Guarantees:
// - Safe from any thread; no state besides the collaborators. Every call
//   blocks on the database and the disk and runs inside a library write scope
//   over the one album, closed on every way out (its close error joined).
// - Once the journal is stored, the move always ends in a state that a later
//   recovery can finish or roll back; once the rename has been attempted,
//   cancellation no longer interrupts the database side.
// - Progress functions (any may be empty) are called, all in order, with
//   "waiting", "checking", "preparing" and "committing" on the caller's
//   thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/models/library.h"
#include "core/data/models/library_deletion.h"
#include "core/data/models/library_move.h"
#include "core/data/repositories/library_move_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/library_write_use_case.h"

namespace hollvane::usecases {

// Stage names handed to the progress functions.
inline constexpr std::string_view kMoveStageWaiting = "waiting";
inline constexpr std::string_view kMoveStageChecking = "checking";
inline constexpr std::string_view kMoveStagePreparing = "preparing";
inline constexpr std::string_view kMoveStageCommitting = "committing";

using LibraryMoveProgressFunc = std::function<void(const std::string&)>;
using LibraryMoveProgress = std::vector<LibraryMoveProgressFunc>;

// A planned move: the journal to store, or nothing to do.
class LibraryMove {
 public:
  LibraryMove() = default;
  // The item already is where it was asked to go.
  static LibraryMove NoOp() {
    LibraryMove m;
    m.noop_ = true;
    return m;
  }
  static LibraryMove Planned(models::LibraryMoveOperation operation) {
    LibraryMove m;
    m.operation_ = std::move(operation);
    return m;
  }

  const std::string& OperationID() const { return operation_.ID; }
  const models::LibraryMoveOperation& Operation() const { return operation_; }
  bool Noop() const { return noop_; }

 private:
  models::LibraryMoveOperation operation_;
  bool noop_ = false;
};

// The outcome of a move or recovery.
struct LibraryMoveResult {
  std::string OperationID;
  bool Complete = false;            // on disk and in the database, journal gone
  bool Unchanged = false;           // disk and database as before, no journal left
  bool Skipped = false;             // item or album changed since the plan; nothing moved
  bool Pending = false;             // a journal remains and needs recovery
  bool FilesAtDestination = false;  // the disk move happened and was proven

  friend bool operator==(const LibraryMoveResult&, const LibraryMoveResult&) = default;
};

// A move or recovery answers with both: the flags tell what was left
// behind, also when Err is set.
struct [[nodiscard]] LibraryMoveOutcome {
  LibraryMoveResult Result;
  Error Err;
};

class ILibraryItemMovePrepareUseCase {
 public:
  virtual ~ILibraryItemMovePrepareUseCase() = default;
  // Plans moving `item` (a photo or folder) into `destination`, a subfolder
  // of the same album; `expected_revision` is the album's registration
  // revision as the caller saw it.
  [[nodiscard]] virtual Result<LibraryMove> Execute(const Context& ctx, const models::LibraryItem& item,
                                                    const models::AlbumFolderInfo& destination,
                                                    int64_t expected_revision,
                                                    const LibraryMoveProgress& progress = {}) = 0;
};

class ILibraryItemMoveUseCase {
 public:
  virtual ~ILibraryItemMoveUseCase() = default;
  virtual LibraryMoveOutcome Execute(const Context& ctx, const LibraryMove& move,
                                                          const LibraryMoveProgress& progress = {}) = 0;
};

class ILibraryItemMoveRecoverUseCase {
 public:
  virtual ~ILibraryItemMoveRecoverUseCase() = default;
  // An id without a journal is Unchanged and no error.
  virtual LibraryMoveOutcome Execute(const Context& ctx, const std::string& operation_id,
                                                          const LibraryMoveProgress& progress = {}) = 0;
};

// The collaborators of all three use cases.
struct LibraryMoveDeps {
  std::shared_ptr<repositories::ILibraryMoveRepository> moves;
  std::shared_ptr<ILibraryWriteUseCase> writes;
  std::shared_ptr<adapters::IFsAdapter> disk;
};

class LibraryItemMovePrepareUseCase final : public ILibraryItemMovePrepareUseCase {
 public:
  explicit LibraryItemMovePrepareUseCase(LibraryMoveDeps deps) : deps_(std::move(deps)) {}
  Result<LibraryMove> Execute(const Context& ctx, const models::LibraryItem& item,
                              const models::AlbumFolderInfo& destination, int64_t expected_revision,
                              const LibraryMoveProgress& progress = {}) override;

 private:
  const LibraryMoveDeps deps_;
};

class LibraryItemMoveUseCase final : public ILibraryItemMoveUseCase {
 public:
  explicit LibraryItemMoveUseCase(LibraryMoveDeps deps) : deps_(std::move(deps)) {}
  LibraryMoveOutcome Execute(const Context& ctx, const LibraryMove& move,
                                    const LibraryMoveProgress& progress = {}) override;

 private:
  const LibraryMoveDeps deps_;
};

class LibraryItemMoveRecoverUseCase final : public ILibraryItemMoveRecoverUseCase {
 public:
  explicit LibraryItemMoveRecoverUseCase(LibraryMoveDeps deps) : deps_(std::move(deps)) {}
  LibraryMoveOutcome Execute(const Context& ctx, const std::string& operation_id,
                                    const LibraryMoveProgress& progress = {}) override;

 private:
  const LibraryMoveDeps deps_;
};

// The state after moving `item` to `new_path`, or why it cannot go there
// (consts::ErrUnsafeMove, consts::ErrMoveDestinationOccupied).
[[nodiscard]] Result<models::LibraryMoveState> PlanLibraryMove(const models::LibraryItem& item,
                                                              const models::RelPath& new_path,
                                                              const models::LibraryMoveState& state);

}  // namespace hollvane::usecases
