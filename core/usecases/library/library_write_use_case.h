// LibraryWriteUseCase: library write scopes. Every change to the library
// tables runs inside one: it owns the database's write lock (this process
// and every other on the same file), is recorded in the scope row, and
// refuses to open, and refuses every later write, while another operation's
// move of one of its albums is pending.
//
// Guarantees:
// - Thread safety: Execute, Check and a scope's close function may be called
//   from any thread. One instance per process.
// - Blocking: Execute waits for the write lock until its context ends. The
//   close function waits until every admitted transaction of the scope has
//   given its connection back, then releases the lock.
// - An operation holding a scope must close it before opening another: the
//   lock is not re-entrant, and a second open waits until its context ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::usecases {

// Ends a scope; returns the same error on every call.
using LibraryWriteClose = std::function<Error()>;

struct LibraryWriteScope {
  Context ctx;  // the caller's context carrying the scope
  LibraryWriteClose close;
};

class ILibraryWriteUseCase {
 public:
  virtual ~ILibraryWriteUseCase() = default;
  // Opens a scope over `albums` (empty: the whole library) for `operation`
  // (a move's journal ID, or empty). On failure nothing is held.
  [[nodiscard]] virtual Result<LibraryWriteScope> Execute(const Context& ctx, const std::vector<int64_t>& albums,
                                                          const std::string& operation) = 0;
};

// 26 characters of the base32 alphabet from the cryptographic random source.
Result<std::string> NewLibraryWriteToken();

class LibraryWriteUseCase final : public ILibraryWriteUseCase {
 public:
  // Tells whether any process still holds the lock file of a recorded
  // identity ("device:inode:..."); true when that cannot be known.
  using LockHeldFunc = std::function<bool(const std::string& identity)>;

  // lock and writes must outlive every scope; writes runs over the plain
  // adapter. A lock file that replaced the recorded one is taken over when
  // nothing can depend on the old one (ILibraryWriteRepository::Rebind,
  // asking `old_held` about a scope left in the row), with a warning on
  // `log`; without `old_held` any scope left in the row blocks that.
  LibraryWriteUseCase(adapters::IDbWriteLock& lock, std::shared_ptr<repositories::ILibraryWriteRepository> writes,
                      std::shared_ptr<adapters::ILoggerAdapter> log = nullptr, LockHeldFunc old_held = {})
      : lock_(lock), writes_(std::move(writes)), log_(std::move(log)), old_held_(std::move(old_held)) {}

  Result<LibraryWriteScope> Execute(const Context& ctx, const std::vector<int64_t>& albums,
                                    const std::string& operation) override;

  // The write check of the write-checked adapter: admits a transaction only
  // when its context carries a live scope of this use case.
  [[nodiscard]] Error Check(const Context& ctx, adapters::IDbTransaction& tx,
                            const adapters::RegisterCallback& on_released);

  // Check bound to this instance, for WithWriteCheck.
  adapters::WriteCheck AsWriteCheck() {
    return [this](const Context& ctx, adapters::IDbTransaction& tx, const adapters::RegisterCallback& reg) {
      return Check(ctx, tx, reg);
    };
  }

 private:
  adapters::IDbWriteLock& lock_;
  const std::shared_ptr<repositories::ILibraryWriteRepository> writes_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;  // may be null
  const LockHeldFunc old_held_;                          // may be empty
};

// Closes the scope and folds its error into the operation's: err becomes the
// join of err and the close error (absent when both are).
void FinishLibraryWrite(Error& err, const LibraryWriteClose& close);

}  // namespace hollvane::usecases
