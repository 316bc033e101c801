// LibraryAccessReadUseCase: the in-memory gate that says whether the library
// may be used in this run.
//
// Guarantees:
// - Thread safety: every operation may be called from any thread. mu_ guards
//   the gate's state; Execute reads the repository without holding it, so a
//   slow read never blocks Cancel, Lock or Close (the attempt counter voids
//   the read's result instead).
// - A guest record grants access at once. A protected record never grants
//   here: it needs an unlock, a recovery or an accept (the use cases of
//   library_access_unlock_use_case.h), which go through Begin and Publish.
// - The master key that opened a protected library is held in memory only
//   and wiped by Lock and Close.
// - After Close every Execute fails with consts::ErrLibraryAccessClosed and
//   Granted answers false, for the rest of the process.
// - One instance per process (the container's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/data/models/account.h"
#include "core/data/models/library_access.h"
#include "core/data/repositories/library_access_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::usecases {

class ILibraryAccessReadUseCase {
 public:
  virtual ~ILibraryAccessReadUseCase() = default;
  // The stored protection record; grants access when it is a guest record
  // and ctx is still live. A read voided by Cancel, Lock or Close meanwhile
  // fails with context_errors::ErrCanceled (ErrLibraryAccessClosed after
  // Close) and changes nothing.
  virtual Result<models::LibraryAccess> Execute(const Context& ctx) = 0;
  virtual bool Granted() = 0;
  // Voids a running read.
  virtual void Cancel() = 0;
  // Access is no longer granted; a running read is voided.
  virtual void Lock() = 0;
  // Final: no more reads, no more access.
  virtual void Close() = 0;
};

// The key side of the gate: the master key of the unlocked library.
class ILibraryAccessMasterReadUseCase {
 public:
  virtual ~ILibraryAccessMasterReadUseCase() = default;
  // The held master key when access is granted and the stored record is the
  // protected record of `account_id` at `generation`; otherwise
  // consts::ErrAccountLocked (a read error is returned as it is).
  virtual Result<models::MasterKey> ReadMaster(const Context& ctx, int64_t account_id, int64_t generation) = 0;
};

class LibraryAccessReadUseCase final : public ILibraryAccessReadUseCase, public ILibraryAccessMasterReadUseCase {
 public:
  explicit LibraryAccessReadUseCase(std::shared_ptr<repositories::ILibraryAccessRepository> repo)
      : repo_(std::move(repo)) {}

  Result<models::LibraryAccess> Execute(const Context& ctx) override;
  bool Granted() override;
  void Cancel() override;
  void Lock() override;
  void Close() override;
  Result<models::MasterKey> ReadMaster(const Context& ctx, int64_t account_id, int64_t generation) override;

  // For the unlock, recovery and accept use cases.
  struct Begun {
    uint64_t Attempt = 0;
    models::LibraryAccess Access;
  };
  // Starts an unlock attempt (voiding any other) over the protected record
  // the caller read at `generation`.
  Result<Begun> Begin(const Context& ctx, int64_t generation);
  // Grants access with `master` when nothing voided the attempt and the
  // stored generation is still the record's.
  Error Publish(const Context& ctx, uint64_t attempt, const models::LibraryAccess& access,
                const models::MasterKey& master);
  // Runs `replace` under the gate's lock with whether access is granted and
  // the held master key; on success the result's master becomes the held
  // key and access is granted.
  Error Accept(const std::function<Error(bool granted, const models::MasterKey& held)>& replace,
               const models::MasterKey& master);
  repositories::ILibraryAccessRepository& Repository() const { return *repo_; }

 private:
  void WipeMasterLocked();

  const std::shared_ptr<repositories::ILibraryAccessRepository> repo_;  // constant after construction
  std::mutex mu_;
  uint64_t attempt_ = 0;  // guarded by mu_; only grows
  bool closed_ = false;   // guarded by mu_; never cleared
  bool granted_ = false;  // guarded by mu_; never true while closed_
  models::MasterKey master_;  // guarded by mu_; zeros until an unlock, recovery or accept
};

}  // namespace hollvane::usecases
