// LibraryDeletionRepository: applies a confirmed deletion plan after
// re-reading the album inside the same transaction, and reads the album's
// scan exclusions.
//
// Guarantees:
// - Safe from any thread; no state besides the adapter (the write-checked
//   one, so Apply runs only inside a live library write scope).
// - Apply is one transaction: its first statement takes the database's
//   write lock, so the state it proves is the state it changes; any failure
//   rolls everything back and nothing is deleted.
// - Engine, trigger and adapter errors are returned unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/db/query_adapter.h"
#include "core/data/models/library_deletion.h"
#include "core/data/models/library_deletion_change.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::repositories {

class ILibraryDeletionRepository {
 public:
  virtual ~ILibraryDeletionRepository() = default;
  // Refuses an invalid plan with consts::ErrUnsafeDeletionPath and a plan
  // that no longer fits the album with consts::ErrDeletionTargetChanged,
  // both without touching anything.
  [[nodiscard]] virtual Error Apply(const Context& ctx, const models::LibraryDeletionChange& change) = 0;
  // The album's scan exclusions in the order the database yields them.
  [[nodiscard]] virtual Result<models::ScanExclusions> Exclusions(const Context& ctx, int64_t album_id) = 0;
};

class LibraryDeletionRepository final : public ILibraryDeletionRepository {
 public:
  // db: the write-checked adapter.
  explicit LibraryDeletionRepository(std::shared_ptr<adapters::IDbAdapter> db);

  Error Apply(const Context& ctx, const models::LibraryDeletionChange& change) override;
  Result<models::ScanExclusions> Exclusions(const Context& ctx, int64_t album_id) override;

 private:
  const std::shared_ptr<adapters::IDbAdapter> db_;
  adapters::QueryAdapter<models::ScanExclusion> q_;
};

}  // namespace hollvane::repositories
