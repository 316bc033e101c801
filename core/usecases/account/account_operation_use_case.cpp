/*
 * Lets only the newest account operation through, and only while the stored account state is what
 * it was at the start. Execute cancels the operation before it, reads the state and puts a
 * capability into the new operation's context; Admit later checks the operation against that
 * capability and a fresh read. Admit, Inspect and Invalidate return a release that keeps the one
 * mutex locked, so every other call on the gate waits until it has run.
 */
#include "core/usecases/account/account_operation_use_case.h"

#include "core/data/consts/errors.h"

namespace hollvane::usecases {

namespace {

// The key of the capability in an operation's context: its address is
// private to this file.
const char kAccountOperationKey = 0;

struct AccountOperationCapability {
  const AccountOperationUseCase* Owner = nullptr;
  uint64_t Number = 0;
  Context Ctx;
  int64_t Generation = 0;
  models::LibraryAccess Library;  // the gate's own copy
};

}  // namespace

GateRelease AccountOperationUseCase::Holding(std::unique_lock<std::mutex> lock) {
  // A unique_lock can only be moved, so it sits behind a shared_ptr that copies of the release
  // share. The first call unlocks, later ones do nothing, and dropping the last copy unlocks too.
  // A std::mutex must be unlocked by the thread that locked it, so the release belongs on that
  // thread.
  auto held = std::make_shared<std::unique_lock<std::mutex>>(std::move(lock));
  return [held] {
    if (held->owns_lock()) held->unlock();
  };
}

void AccountOperationUseCase::InvalidateLocked() {
  ++number_;
  if (cancel_) {
    cancel_();
    cancel_ = nullptr;
  }
}

Result<models::AccountOperation> AccountOperationUseCase::Execute(const Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return consts::ErrLibraryAccessClosed;
  if (Error err = ctx.Err()) return err;
  // Done before the reads, so the earlier operation is over even if this one fails to start. If it
  // was number 4, this one becomes 5 and 4 no longer matches.
  InvalidateLocked();
  auto [op_ctx, cancel] = ctx.WithCancel();
  cancel_ = cancel;
  Result<models::AccountClientState> client = repository_->Read(op_ctx);
  if (!client.ok()) return client.error();
  Result<models::LibraryAccess> library = library_->Execute(op_ctx);
  if (!library.ok()) return library.error();
  auto capability = std::make_shared<AccountOperationCapability>();
  capability->Owner = this;
  capability->Number = number_;
  capability->Ctx = op_ctx;
  capability->Generation = client->Generation;
  capability->Library = *library;  // value copy: byte fields are the gate's own
  models::AccountOperation op;
  op.Context = op_ctx.WithValue(&kAccountOperationKey, capability);
  op.Generation = client->Generation;
  op.Library = *library;
  return op;
}

Error AccountOperationUseCase::CurrentLocked(const models::AccountOperation& op) {
  auto value = op.Context.Value(&kAccountOperationKey);
  const auto* cap = static_cast<const AccountOperationCapability*>(value.get());
  if (cap == nullptr || cap->Owner != this || closed_ || cap->Number != number_) return context_errors::ErrCanceled;
  if (Error err = cap->Ctx.Err()) return err;
  // The caller may hold a context derived from the capability's, which can end on its own, so both
  // are asked.
  if (Error err = op.Context.Err()) return err;
  if (op.Generation != cap->Generation || op.Library.Generation != cap->Library.Generation ||
      op.Library.Mode != cap->Library.Mode || op.Library.FormatVersion != cap->Library.FormatVersion ||
      !op.Library.Keys.Equal(cap->Library.Keys)) {
    return consts::ErrAccountChangedDuringKeyChange;
  }
  Result<models::AccountClientState> client = repository_->Read(cap->Ctx);
  if (!client.ok()) return client.error();
  if (client->Generation != cap->Generation) return consts::ErrAccountChangedDuringKeyChange;
  return Error();
}

Result<GateRelease> AccountOperationUseCase::Admit(const models::AccountOperation& op, AccountAdmissionMode mode) {
  if (mode != AccountAdmissionCheck && mode != AccountAdmissionFinal) return consts::ErrRequestInvalid;
  std::unique_lock<std::mutex> lock(mu_);
  if (Error err = CurrentLocked(op)) return err;
  // Raising the number means the same operation cannot be admitted twice. It also cancels the
  // operation's context, so work done under the release must not run on that context.
  if (mode == AccountAdmissionFinal) InvalidateLocked();
  return Holding(std::move(lock));
}

Result<GateRelease> AccountOperationUseCase::Inspect() {
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_) return context_errors::ErrCanceled;
  return Holding(std::move(lock));
}

GateRelease AccountOperationUseCase::Invalidate() {
  std::unique_lock<std::mutex> lock(mu_);
  InvalidateLocked();
  return Holding(std::move(lock));
}

void AccountOperationUseCase::Cancel() { Invalidate()(); }

void AccountOperationUseCase::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  InvalidateLocked();
}

}  // namespace hollvane::usecases
