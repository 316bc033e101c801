#include "services/desktop/app/network_unlock.h"

#include <malloc.h>

#include <string>

#include "core/data/models/secret_bytes.h"
#include "services/desktop/shared/lib/background.h"

namespace hollvane::app {
namespace {

// Hands freed heap pages back to the system, so that the dropped copies of
// the password do not linger in memory the process keeps.
void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace

Error NetworkUnlock::Execute(const Context& ctx, int64_t generation, std::string_view password) {
  auto copy = std::make_shared<std::string>(password);
  Error err = local_->Execute(ctx, generation, password);
  // Without the account's sign-in chain (its slot could not be built) the
  // unlock is the local one alone.
  if (err || network_ == nullptr) {
    models::WipeBuffer(*copy);
    ReturnFreedMemory();
    return err;
  }
  ReturnFreedMemory();
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = false;
  }
  lib::StartInBackground([self = shared_from_this(), ctx, copy] {
    usecases::AccountInfoOutcome got = self->network_->Execute(ctx, *copy);
    models::WipeBuffer(*copy);
    // A refused or failed automatic sign-in is silent: the account panel
    // still offers the sign-in.
    if (!got.Err && got.Info.Status.SignedIn) self->NotifySignedIn();
    ReturnFreedMemory();
  });
  return Error();
}

void NetworkUnlock::NotifySignedIn() {
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (on_signed_in_) {
      call = on_signed_in_;
    } else {
      pending_ = true;
    }
  }
  if (call) call();
}

void NetworkUnlock::SetOnSignedIn(std::function<void()> on_signed_in) {
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> lock(mu_);
    on_signed_in_ = on_signed_in;
    if (on_signed_in && pending_) {
      pending_ = false;
      call = std::move(on_signed_in);
    }
  }
  if (call) call();
}

}  // namespace hollvane::app
