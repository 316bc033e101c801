// LibraryAccessReadUseCase: the in-memory gate that says whether the library
// may be used in this run.
//
// Guarantees:
// - Thread safety: every operation may be called from any thread. mu_ guards
//   the gate's state; Execute reads the repository without holding it, so a
//   slow read never blocks Cancel, Lock or Close (the attempt counter voids
//   the read's result instead).
// - A guest record grants access at once. A protected record never grants
//   here: it needs an unlock, which this build does not offer yet.
// - After Close every Execute fails with consts::ErrLibraryAccessClosed and
//   Granted answers false, for the rest of the process.
// - One instance per process (the container's).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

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

class LibraryAccessReadUseCase final : public ILibraryAccessReadUseCase {
 public:
  explicit LibraryAccessReadUseCase(std::shared_ptr<repositories::ILibraryAccessRepository> repo)
      : repo_(std::move(repo)) {}

  Result<models::LibraryAccess> Execute(const Context& ctx) override;
  bool Granted() override;
  void Cancel() override;
  void Lock() override;
  void Close() override;

 private:
  const std::shared_ptr<repositories::ILibraryAccessRepository> repo_;  // constant after construction
  std::mutex mu_;
  uint64_t attempt_ = 0;  // guarded by mu_; only grows
  bool closed_ = false;   // guarded by mu_; never cleared
  bool granted_ = false;  // guarded by mu_; never true while closed_
};

}  // namespace hollvane::usecases
