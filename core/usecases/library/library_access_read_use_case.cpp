/*
 * Holds in memory whether the library is unlocked, with its master key, on top of an access record
 * kept in a repository. Reading and beginning an unlock leave the mutex free during the repository
 * read and compare an attempt number afterwards, so a lock, cancel or newer attempt in between
 * voids the result. An unlock runs Begin, then Publish with the number Begin gave out. Closing is
 * final: later calls get an error or "not granted".
 */
#include "core/usecases/library/library_access_read_use_case.h"

#include "core/data/consts/errors.h"

namespace hollvane::usecases {

Result<models::LibraryAccess> LibraryAccessReadUseCase::Execute(const Context& ctx) {
  uint64_t attempt = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return consts::ErrLibraryAccessClosed;
    attempt = attempt_;
  }
  // Read without the mutex, so Cancel, Lock and Close need not wait for the repository.
  Result<models::LibraryAccess> read = repo_->Read(ctx);
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return consts::ErrLibraryAccessClosed;
  if (attempt_ != attempt) return context_errors::ErrCanceled;
  if (!read.ok()) return read.error();
  if (Error err = ctx.Err()) return err;
  if (read.value().Mode == models::LibraryModeGuest) granted_ = true;
  // A protected record leaves granted_ alone: an unlocked library stays
  // unlocked across a new read.
  return read;
}

bool LibraryAccessReadUseCase::Granted() {
  std::lock_guard<std::mutex> lock(mu_);
  return granted_ && !closed_;
}

void LibraryAccessReadUseCase::Cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  ++attempt_;
}

void LibraryAccessReadUseCase::Lock() {
  std::lock_guard<std::mutex> lock(mu_);
  granted_ = false;
  ++attempt_;
  WipeMasterLocked();
}

// The caller must hold mu_.
void LibraryAccessReadUseCase::WipeMasterLocked() {
  master_.Key = models::Key();
  master_.Epoch = 0;
}

Result<models::MasterKey> LibraryAccessReadUseCase::ReadMaster(const Context& ctx, int64_t account_id,
                                                               int64_t generation) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_ || !granted_) return consts::ErrAccountLocked;
  // Read under the mutex, unlike in Execute, so Lock or Close cannot slip in between the checks
  // and handing out the key.
  Result<models::LibraryAccess> read = repo_->Read(ctx);
  if (!read.ok()) return read.error();
  if (read->Mode == models::LibraryModeProtected && read->Generation == generation &&
      read->Keys.AccountID == account_id && !master_.Key.IsZero()) {
    return master_;
  }
  return consts::ErrAccountLocked;
}

Result<LibraryAccessReadUseCase::Begun> LibraryAccessReadUseCase::Begin(const Context& ctx, int64_t generation) {
  uint64_t attempt = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return consts::ErrLibraryAccessClosed;
    // Taking a new number voids reads still under way: one that started at 4 finds 5 and reports
    // ErrCanceled.
    attempt = ++attempt_;
  }
  Result<models::LibraryAccess> read = repo_->Read(ctx);
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return consts::ErrLibraryAccessClosed;
  if (attempt_ != attempt) return context_errors::ErrCanceled;
  if (!read.ok()) return read.error();
  if (read->Generation != generation || read->Mode != models::LibraryModeProtected) {
    return consts::ErrLibraryAccessChanged;
  }
  if (Error err = ctx.Err()) return err;
  return Begun{attempt, std::move(*read)};
}

Error LibraryAccessReadUseCase::Publish(const Context& ctx, uint64_t attempt, const models::LibraryAccess& access,
                                        const models::MasterKey& master) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return consts::ErrLibraryAccessClosed;
  if (attempt_ != attempt) return context_errors::ErrCanceled;
  Result<models::LibraryAccess> read = repo_->Read(ctx);
  if (!read.ok()) return read.error();
  // The record may have been replaced since Begin read it, so a key obtained for an older
  // generation is refused.
  if (read->Generation != access.Generation) return consts::ErrLibraryAccessChanged;
  if (Error err = ctx.Err()) return err;
  master_ = master;
  granted_ = true;
  return Error();
}

Error LibraryAccessReadUseCase::Accept(
    const std::function<Error(bool granted, const models::MasterKey& held)>& replace,
    const models::MasterKey& master) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return consts::ErrLibraryAccessClosed;
  // Runs under mu_, which is not recursive, so the callback must not call back into this object.
  // If it fails, the grant, key and attempt number stay as they were.
  if (Error err = replace(granted_, master_)) return err;
  ++attempt_;
  master_ = master;
  granted_ = true;
  return Error();
}

void LibraryAccessReadUseCase::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  granted_ = false;
  ++attempt_;
  WipeMasterLocked();
}

}  // namespace hollvane::usecases
