// LibraryMoveRepository: the move journal (table library_moves) and the album
// snapshot that guards every step of a move.
//
// Guarantees:
// - Safe from any thread; no state besides the adapter. The container builds
//   it over the write-checked adapter, so Prepare, Publish and Finish run
//   only inside a live library write scope of the album.
// - Prepare, Publish and Finish are each one transaction that first proves
//   the album's state against the journal and then writes; a failure rolls
//   everything back, so the database side of a move is all or nothing (a
//   publication split by the time limit is resumed, never left half done by
//   a later call).
// - Publish and Finish are idempotent: publishing a published journal whose
//   album already shows the new paths, and finishing a journal that is gone,
//   succeed without writing.
// - Engine and adapter errors are returned unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/db/query_adapter.h"
#include "core/data/models/library_move.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::repositories {

class ILibraryMoveRepository {
 public:
  virtual ~ILibraryMoveRepository() = default;
  // The stored journal with its phase taken from the row. No journal: an
  // error for which errors::Is(err, consts::ErrNotFound) holds. A row that
  // does not decode or does not fit its columns: consts::ErrMoveRecoveryRequired.
  [[nodiscard]] virtual Result<models::LibraryMoveOperation> ByID(const Context& ctx, const std::string& id) = 0;
  // Removes the journal when the album looks like completion.State; no
  // journal is no error.
  [[nodiscard]] virtual Error Finish(const Context& ctx, const models::LibraryMoveCompletion& completion) = 0;
  // Every stored journal ordered by operation id, only ID and AlbumID filled.
  [[nodiscard]] virtual Result<std::vector<models::LibraryMoveOperation>> Pending(const Context& ctx) = 0;
  // Stores a valid "prepared" journal when the album still equals its Before
  // and the database flushes every commit.
  [[nodiscard]] virtual Error Prepare(const Context& ctx, const models::LibraryMoveOperation& operation) = 0;
  // Rewrites the moved paths and marks the journal "published", normally in
  // one transaction. A move too large for one transaction's time limit goes
  // on in steps that each prove the album holds nothing but this
  // publication's rows, so a later call can always finish it.
  [[nodiscard]] virtual Error Publish(const Context& ctx, const models::LibraryMovePublication& publication) = 0;
  // The album's photos, subfolders, exclusions, revisions and folder
  // identity, read in one query outside any transaction.
  [[nodiscard]] virtual Result<models::LibraryMoveState> State(const Context& ctx, int64_t album_id) = 0;
};

// A single-row reader: IDbAdapter::Row or IDbTransaction::Row.
using LibraryMoveRowFunc =
    std::function<Error(const Context&, std::string_view, adapters::DbArgs, adapters::DbDests)>;

// The album state in one query through `row`; a missing album gives the
// reader's not-found error. Shared with the deletion repository, which reads
// it inside its own transaction.
[[nodiscard]] Result<models::LibraryMoveState> ReadLibraryMoveState(const Context& ctx, const LibraryMoveRowFunc& row,
                                                                    int64_t album_id);

class LibraryMoveRepository final : public ILibraryMoveRepository {
 public:
  // db: the write-checked adapter.
  explicit LibraryMoveRepository(std::shared_ptr<adapters::IDbAdapter> db);

  Result<models::LibraryMoveOperation> ByID(const Context& ctx, const std::string& id) override;
  Error Finish(const Context& ctx, const models::LibraryMoveCompletion& completion) override;
  Result<std::vector<models::LibraryMoveOperation>> Pending(const Context& ctx) override;
  Error Prepare(const Context& ctx, const models::LibraryMoveOperation& operation) override;
  Error Publish(const Context& ctx, const models::LibraryMovePublication& publication) override;
  Result<models::LibraryMoveState> State(const Context& ctx, int64_t album_id) override;

 private:
  const std::shared_ptr<adapters::IDbAdapter> db_;
  adapters::QueryAdapter<models::LibraryMoveOperation> q_;
};

}  // namespace hollvane::repositories
