/*
 * Gates library access behind a stored record and an attempt counter. Execute notes the counter,
 * reads unlocked and checks it again, so a Cancel, Lock or Close in between voids the result.
 */
#include "core/usecases/library_access_read_use_case.h"

#include "core/data/consts/errors.h"

namespace hollvane::usecases {

Result<models::LibraryAccess> LibraryAccessReadUseCase::Execute(const Context& ctx) {
  uint64_t attempt = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return consts::ErrLibraryAccessClosed;
    attempt = attempt_;
  }
  Result<models::LibraryAccess> read = repo_->Read(ctx);
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return consts::ErrLibraryAccessClosed;
  // If Lock raised the counter from 4 to 5 during the read, a guest record read under 4 must not
  // grant access again.
  if (attempt_ != attempt) return context_errors::ErrCanceled;
  if (!read.ok()) return read.error();
  // Checked before granting, so a context that ended during the read leaves granted_ unchanged.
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
}

void LibraryAccessReadUseCase::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  granted_ = false;
  ++attempt_;
}

}  // namespace hollvane::usecases
