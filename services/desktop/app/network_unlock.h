// NetworkUnlock: the library unlock the start screen receives. It unlocks a
// protected library locally with the typed password and, when that
// succeeds, signs the account in with the same password on a background
// task, so the user types the password once per run.
//
// Guarantees:
// - Execute returns the local unlock's result unchanged; the sign-in's
//   outcome is never reported to the start screen.
// - The signed-in callback runs on the sign-in's background task (or, for a
//   sign-in that finished while none was registered, on the thread that
//   registers one), always outside mu_: it may register another callback.
// - Any thread. One instance per process (the container's).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/usecases/account/account_unlock_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"

namespace hollvane::app {

// Tells its owner when the background sign-in has signed the account in.
class AutoSignInObserver {
 public:
  virtual ~AutoSignInObserver() = default;
  // Registers `on_signed_in`, or clears it with none. A sign-in that
  // succeeded while none was registered is delivered to the next one
  // registered, once.
  virtual void SetOnSignedIn(std::function<void()> on_signed_in) = 0;
};

// Made with std::make_shared: the background sign-in keeps it alive.
class NetworkUnlock final : public usecases::ILibraryAccessUnlockUseCase,
                            public AutoSignInObserver,
                            public std::enable_shared_from_this<NetworkUnlock> {
 public:
  NetworkUnlock(std::shared_ptr<usecases::ILibraryAccessUnlockUseCase> local,
                std::shared_ptr<usecases::IAccountAutoSignInUseCase> network)
      : local_(std::move(local)), network_(std::move(network)) {}

  // The sign-in runs with `ctx` too, so it ends with the caller's context.
  Error Execute(const Context& ctx, int64_t generation, std::string_view password) override;
  void SetOnSignedIn(std::function<void()> on_signed_in) override;

 private:
  void NotifySignedIn();

  const std::shared_ptr<usecases::ILibraryAccessUnlockUseCase> local_;     // constant after construction
  const std::shared_ptr<usecases::IAccountAutoSignInUseCase> network_;     // constant after construction
  std::mutex mu_;
  std::function<void()> on_signed_in_;  // guarded by mu_
  bool pending_ = false;                // guarded by mu_
};

}  // namespace hollvane::app
