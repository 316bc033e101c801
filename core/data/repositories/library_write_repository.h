// LibraryWriteRepository: the single scope row and the lock identity row of
// the library's change control.
//
// Guarantees:
// - Thread safety: no state of its own; every call may run on any thread.
// - Open is one transaction of the plain adapter; Close is one statement.
//   ReadAdmission runs inside a transaction that the caller opened, and its
//   first statement makes that transaction hold the database's write lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/models/library_write.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::repositories {

struct LibraryWriteOpened {
  models::LibraryWriteRecord Record;
  std::vector<models::LibraryWritePending> Pending;  // every pending move of the library
};

class ILibraryWriteRepository {
 public:
  virtual ~ILibraryWriteRepository() = default;
  // Records a new scope under a raised generation. The first lock identity
  // ever recorded stays; an opener whose lock file is another file is
  // refused with ErrWriteScopeStale and nothing changes.
  [[nodiscard]] virtual Result<LibraryWriteOpened> Open(const Context& ctx,
                                                        const models::LibraryWriteOpen& request) = 0;
  // Clears the scope row while it is still this record's; otherwise a no-op.
  [[nodiscard]] virtual Error Close(const Context& ctx, const models::LibraryWriteRecord& record) = 0;
  // Proves inside tx that record is the live scope and lists the pending
  // moves of the whole library. A lock file other than the recorded one is
  // ErrWriteScopeStale joined with ErrLockFileReplaced.
  [[nodiscard]] virtual Result<std::vector<models::LibraryWritePending>> ReadAdmission(
      const Context& ctx, adapters::IDbTransaction& tx, const models::LibraryWriteRecord& record) = 0;
  // Binds the library to the opener's lock file when the recorded identity
  // names another one and nothing can still depend on the old file: no move
  // is pending but those of the request's own operation (which its recovery
  // finishes), and the scope row holds no token unless `old_held` says that
  // no process holds the old lock file any more (the scope of a killed
  // process). One transaction that holds the database's write lock from its
  // first statement. Returns the identity replaced, "" when there was
  // nothing to replace; otherwise ErrLockFileReplaced with a message that
  // says what the user can do, and nothing changes.
  [[nodiscard]] virtual Result<std::string> Rebind(const Context& ctx, const models::LibraryWriteOpen& request,
                                                   const std::function<bool(const std::string&)>& old_held) = 0;
};

// The album list as stored and compared: "[]" or "[3,5]" (list order,
// repeats kept, no spaces).
std::string EncodeLibraryAlbums(const std::vector<int64_t>& albums);

class LibraryWriteRepository final : public ILibraryWriteRepository {
 public:
  // db: the plain adapter (not the write-checked one).
  explicit LibraryWriteRepository(std::shared_ptr<adapters::IDbAdapter> db) : db_(std::move(db)) {}

  Result<LibraryWriteOpened> Open(const Context& ctx, const models::LibraryWriteOpen& request) override;
  Error Close(const Context& ctx, const models::LibraryWriteRecord& record) override;
  Result<std::vector<models::LibraryWritePending>> ReadAdmission(
      const Context& ctx, adapters::IDbTransaction& tx, const models::LibraryWriteRecord& record) override;
  Result<std::string> Rebind(const Context& ctx, const models::LibraryWriteOpen& request,
                             const std::function<bool(const std::string&)>& old_held) override;

 private:
  const std::shared_ptr<adapters::IDbAdapter> db_;
};

}  // namespace hollvane::repositories
