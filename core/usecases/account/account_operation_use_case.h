// AccountOperationUseCase: the account operation gate. At most one account
// operation is current; starting one cancels the one before it. Before a
// step changes local state, the operation is admitted again: nothing may
// have moved since it began (a newer operation, the account-client
// generation, the library access it read), and the gate's lock is held while
// the step commits.
//
// Guarantees:
// - Any thread. mu_ serialises starts, admissions, inspections and
//   invalidations; Admit, Inspect and Invalidate return with it held until
//   the returned release is called (or the last copy of it is dropped). The
//   guarded step must not call the gate again.
// - An operation's capability lives in its context under a key only this
//   file can name; the caller's copy of the library access is its own, so
//   changing it never changes what the gate compares against.
// - After Close: Execute fails with consts::ErrLibraryAccessClosed, Inspect
//   and Admit with context_errors::ErrCanceled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/data/models/auth_requests.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/library/library_access_read_use_case.h"

namespace hollvane::usecases {

enum AccountAdmissionMode : uint8_t {
  AccountAdmissionCheck = 0,  // the operation stays current
  AccountAdmissionFinal = 1,  // the operation ends at once; the lock is still held
};

using GateRelease = std::function<void()>;

// Keeps the gate locked for one scope: the release runs once, on every way
// out of it.
class GateHold {
 public:
  explicit GateHold(GateRelease release) : release_(std::move(release)) {}
  ~GateHold() {
    if (release_) release_();
  }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  GateRelease release_;
};

class IAccountOperationUseCase {
 public:
  virtual ~IAccountOperationUseCase() = default;
  virtual Result<GateRelease> Admit(const models::AccountOperation& op, AccountAdmissionMode mode) = 0;
  virtual void Cancel() = 0;
  virtual void Close() = 0;
  virtual Result<models::AccountOperation> Execute(const Context& ctx) = 0;
  virtual Result<GateRelease> Inspect() = 0;
  virtual GateRelease Invalidate() = 0;
};

class AccountOperationUseCase final : public IAccountOperationUseCase,
                                      public std::enable_shared_from_this<AccountOperationUseCase> {
 public:
  AccountOperationUseCase(std::shared_ptr<repositories::IAccountClientRepository> repository,
                          std::shared_ptr<ILibraryAccessReadUseCase> library)
      : repository_(std::move(repository)), library_(std::move(library)) {}

  Result<GateRelease> Admit(const models::AccountOperation& op, AccountAdmissionMode mode) override;
  void Cancel() override;
  void Close() override;
  Result<models::AccountOperation> Execute(const Context& ctx) override;
  Result<GateRelease> Inspect() override;
  GateRelease Invalidate() override;

 private:
  Error CurrentLocked(const models::AccountOperation& op);
  void InvalidateLocked();
  static GateRelease Holding(std::unique_lock<std::mutex> lock);

  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<ILibraryAccessReadUseCase> library_;                  // constant after construction
  std::mutex mu_;
  uint64_t number_ = 0;          // guarded by mu_
  Context::CancelFunc cancel_;   // guarded by mu_
  bool closed_ = false;          // guarded by mu_
};

}  // namespace hollvane::usecases
