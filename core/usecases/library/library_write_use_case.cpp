/*
 * Opens, checks and closes library write scopes. Execute takes the write lock, records the scope
 * through the repository and returns a context carrying it, with a close function. Check finds the
 * scope in a transaction's context and counts the transaction in; a callback counts it out on
 * release. Closing bars new transactions, closes the record, waits for the count to reach zero and
 * only then releases the lock.
 */
#include "core/usecases/library/library_write_use_case.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/data/adapters/primitives/random.h"
#include "core/data/consts/errors.h"

namespace hollvane::usecases {
namespace {

constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kTokenLength = 26;
// Limits the repository's Close call only; the wait for admitted transactions has no time limit.
constexpr auto kCloseTimeout = std::chrono::seconds(10);

// The scope rides in the context under the address of this key.
constexpr char kLibraryScopeKey = 0;

// Shared by the context and the close function. The lock is given back in CloseBody, so whoever
// opened the scope must call close.
struct LibraryScope {
  const LibraryWriteUseCase* owner = nullptr;
  models::LibraryWriteRecord record;
  models::FileLockOwnership ownership;
  Context open_ctx;                            // the context given to Execute
  adapters::ReleaseFunc release;               // the write lock
  std::shared_ptr<repositories::ILibraryWriteRepository> writes;

  std::mutex mu;
  std::condition_variable drained;  // signalled whenever an admitted transaction is released
  bool closing = false;             // guarded by mu; never cleared
  int transactions = 0;             // guarded by mu

  std::once_flag once;
  Error close_err;  // written once under `once`

  Error CloseOnce() {
    // A concurrent second caller blocks here until the first has finished, so it too returns with
    // the lock released.
    std::call_once(once, [this] { close_err = CloseBody(); });
    return close_err;
  }

  Error CloseBody() {
    {
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
    }
    // The opening context may be cancelled or past its deadline by now, and the record must still
    // be closed.
    auto [close_ctx, cancel] = open_ctx.WithoutCancel().WithTimeout(kCloseTimeout);
    Error err = writes->Close(close_ctx, record);
    cancel();
    {
      std::unique_lock<std::mutex> lock(mu);
      // Reached even when Close failed: the lock must not pass on while an admitted transaction
      // still has its connection.
      drained.wait(lock, [this] { return transactions == 0; });
    }
    release();
    return err;
  }
};

}  // namespace

Result<std::string> NewLibraryWriteToken() {
  uint8_t bytes[kTokenLength];
  if (Error err = adapters::primitives::SystemRandom()->Read(bytes)) return errors::Wrap(err, "library write token");
  std::string token(kTokenLength, 'A');
  // 256 is a multiple of 32, so random bytes give each letter the same chance; byte 70 gives 70 %
  // 32 = 6, 'G'.
  for (size_t i = 0; i < kTokenLength; ++i) token[i] = kBase32[bytes[i] % 32];
  return token;
}

Result<LibraryWriteScope> LibraryWriteUseCase::Execute(const Context& ctx, const std::vector<int64_t>& albums,
                                                       const std::string& operation) {
  HV_ASSIGN_OR_RETURN(adapters::DbWriteLockHold hold, lock_.LockOwned(ctx));
  // Gives the lock back on every early return until the scope takes over hold.Release below.
  auto fail = [&](Error err) -> Result<LibraryWriteScope> {
    hold.Release();
    return err;
  };
  if (!hold.Ownership.Validate || hold.Ownership.Identity.empty()) return fail(consts::ErrWriteScopeStale);
  if (Error err = hold.Ownership.Validate()) return fail(err);
  Result<std::string> token = NewLibraryWriteToken();
  if (!token.ok()) return fail(token.error());

  models::LibraryWriteOpen request;
  request.Token = std::move(token).value();
  request.Albums = albums;
  request.Operation = operation;
  request.Identity = hold.Ownership.Identity;
  Result<repositories::LibraryWriteOpened> opened = writes_->Open(ctx, request);
  if (!opened.ok() && errors::Is(opened.error(), consts::ErrLockFileReplaced)) {
    // This process holds the new lock file's lock; the rebinding decides
    // under the database's write lock whether the old file can be let go.
    Result<std::string> replaced = writes_->Rebind(ctx, request, old_held_);
    if (!replaced.ok()) return fail(replaced.error());
    if (!replaced.value().empty() && log_) {
      log_->Warn("library lock file replaced: the library now uses the new one",
                 models::LogValue(models::LogFields{{"old", models::LogValue(replaced.value())},
                                                    {"new", models::LogValue(request.Identity)}}));
    }
    // Tried once more only; a second failure, of whatever kind, is returned below.
    opened = writes_->Open(ctx, request);
  }
  if (!opened.ok()) return fail(opened.error());

  auto scope = std::make_shared<LibraryScope>();
  scope->owner = this;
  scope->record = opened.value().Record;
  scope->ownership = std::move(hold.Ownership);
  scope->open_ctx = ctx;
  scope->release = std::move(hold.Release);
  scope->writes = writes_;

  // The scope is already recorded, so refusing it means a full close, whose own error is joined
  // in. With a move of album 3 pending, a scope on album 3 or the whole library ends here, one on
  // albums 1 and 2 does not.
  if (scope->record.Conflicts(opened.value().Pending)) {
    return errors::Join(consts::ErrMoveRecoveryRequired, scope->CloseOnce());
  }
  LibraryWriteScope out;
  out.ctx = ctx.WithValue(&kLibraryScopeKey, scope);
  out.close = [scope] { return scope->CloseOnce(); };
  return out;
}

Error LibraryWriteUseCase::Check(const Context& ctx, adapters::IDbTransaction& tx,
                                 const adapters::RegisterCallback& on_released) {
  // The context holds the scope alive for as long as the transaction runs.
  auto scope = std::const_pointer_cast<LibraryScope>(
      std::static_pointer_cast<const LibraryScope>(ctx.Value(&kLibraryScopeKey)));
  if (!scope || scope->owner != this) return consts::ErrWriteScopeStale;
  {
    std::lock_guard<std::mutex> lock(scope->mu);
    if (scope->closing) return consts::ErrWriteScopeStale;
    // Counted under the same mutex as the closing test, so CloseBody either bars this transaction
    // or waits for it. The refusals below leave the count to the callback, which locks mu itself
    // and so must not run during registration.
    ++scope->transactions;
    on_released([scope] {
      std::lock_guard<std::mutex> lock(scope->mu);
      --scope->transactions;
      scope->drained.notify_all();
    });
  }
  HV_ASSIGN_OR_RETURN(std::vector<models::LibraryWritePending> pending,
                      writes_->ReadAdmission(ctx, tx, scope->record));
  std::lock_guard<std::mutex> lock(scope->mu);
  // mu was free during the read above, so a close may have begun meanwhile.
  if (scope->closing) return consts::ErrWriteScopeStale;
  // Asked for each transaction, because the lock can be lost after the scope opened.
  if (Error err = scope->ownership.Validate()) return err;
  if (scope->record.Conflicts(pending)) return consts::ErrMoveRecoveryRequired;
  return Error();
}

// Runs close whether or not the operation failed; an empty close, as in a default
// LibraryWriteScope, adds no error.
void FinishLibraryWrite(Error& err, const LibraryWriteClose& close) {
  err = errors::Join(err, close ? close() : Error());
}

}  // namespace hollvane::usecases
