// Doubles of the account use cases for the tests of the screens that wire
// them: an account read that answers what the test scripted and counts its
// runs, a sign-in whose only use here is saying whether the build offers
// it, and sign-outs that answer what the test scripted. Header-only; safe from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "core/data/consts/errors.h"
#include "core/usecases/account/account_read_use_case.h"
#include "core/usecases/account/account_sessions_revoke_use_case.h"
#include "core/usecases/account/account_sign_in_use_case.h"
#include "core/usecases/account/account_sign_out_use_case.h"

namespace hollvane::testing {

class ScriptedAccountRead final : public usecases::IAccountReadUseCase {
 public:
  usecases::AccountInfoOutcome Execute(const Context&) override {
    ++runs;
    std::lock_guard<std::mutex> lock(mu_);
    return answer_;
  }
  void Answer(usecases::AccountInfoOutcome answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = std::move(answer);
  }
  std::atomic<int> runs{0};

 private:
  std::mutex mu_;
  usecases::AccountInfoOutcome answer_;  // guarded by mu_
};

class SignInAvailability final : public usecases::IAccountSignInUseCase {
 public:
  explicit SignInAvailability(bool available) : available_(available) {}
  bool Available() override { return available_; }
  usecases::AccountInfoOutcome Execute(const Context&, const std::string&, const std::string&,
                                       std::shared_ptr<usecases::AccountSignInAttempt>) override {
    return {{}, consts::ErrSignInUnavailable};
  }

 private:
  const bool available_;
};

// A sign-out, or a sign-out of every computer, that answers the scripted
// error and counts its runs.
template <class Interface>
class ScriptedSessionEnd final : public Interface {
 public:
  Error Execute(const Context&) override {
    ++runs;
    std::lock_guard<std::mutex> lock(mu_);
    return answer_;
  }
  void Answer(Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = std::move(err);
  }
  std::atomic<int> runs{0};

 private:
  std::mutex mu_;
  Error answer_;  // guarded by mu_
};
using ScriptedSignOut = ScriptedSessionEnd<usecases::IAccountSignOutUseCase>;
using ScriptedSessionsRevoke = ScriptedSessionEnd<usecases::IAccountSessionsRevokeUseCase>;

// The summary of a signed-in account whose keys are (or are not) open here.
inline models::AccountInfo SignedInAccountInfo(int64_t id, const std::string& handle, bool unlocked) {
  models::AccountInfo info;
  info.ID = id;
  info.Handle = handle;
  info.PublicKey = models::Bytes(32, 0x42);
  info.KeyVersion = {1, 1};
  info.Status.SignedIn = true;
  info.Status.Unlocked = unlocked;
  info.Status.Kept = true;
  return info;
}

}  // namespace hollvane::testing
