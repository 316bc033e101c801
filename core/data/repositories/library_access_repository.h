// The library's protection record: the one row of library_access.
//
// Guarantees:
// - Safe from any thread; holds no state of its own. Read is one statement;
//   Replace is one transaction that takes the database's write lock before it
//   reads the generation, so a replace made from an outdated read fails with
//   consts::ErrLibraryAccessChanged and writes nothing.
// - A stored row that is not a well-formed record reads as
//   consts::ErrLibraryAccessInvalid and is left untouched.
// - Blocks on the database; every call takes the caller's Context.
#pragma once

#include <memory>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/models/library_access.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::repositories {

class ILibraryAccessRepository {
 public:
  virtual ~ILibraryAccessRepository() = default;
  // The stored record.
  virtual Result<models::LibraryAccess> Read(const Context& ctx) = 0;
  // Makes `keys` the protection of the library when the stored generation is
  // still `generation`; the new record (generation + 1, "protected").
  virtual Result<models::LibraryAccess> Replace(const Context& ctx, int64_t generation,
                                                const models::AccountKeySet& keys) = 0;
};

class LibraryAccessRepository final : public ILibraryAccessRepository {
 public:
  // `db`: the plain adapter; the record is no library content.
  explicit LibraryAccessRepository(std::shared_ptr<adapters::IDbAdapter> db) : db_(std::move(db)) {}

  Result<models::LibraryAccess> Read(const Context& ctx) override;
  Result<models::LibraryAccess> Replace(const Context& ctx, int64_t generation,
                                        const models::AccountKeySet& keys) override;

 private:
  const std::shared_ptr<adapters::IDbAdapter> db_;  // constant after construction
};

// Largest key_set text that Read accepts (after trimming white space).
inline constexpr size_t kMaxLibraryKeySetBytes = 65536;

}  // namespace hollvane::repositories
