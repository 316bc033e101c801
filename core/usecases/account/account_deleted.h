// What this computer does once an account is settled as deleted at the
// service, however that became known: the delete dialog's answer, a
// deletion resumed or whose answer was lost, or an account read that finds
// the account gone (404 account-missing, 410 account-deleting, as when it
// was deleted on another computer). The account is recorded as deleted
// (kAccountDeletedKey), which releases the library's protection by its keys
// for a new account, and the container's clean-up runs with the account and
// its handle: the storage providers' tokens are kept per account and would
// otherwise stay in the keyring for good.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"

namespace hollvane::usecases {

// Runs after the local writes, outside the operation gate; may block on the
// keyring. May be empty.
using AccountDeletedFunc = std::function<void(int64_t account_id, const std::string& handle)>;

[[nodiscard]] Error RecordAccountDeleted(const Context& ctx, repositories::IAppStateRepository& state,
                                         int64_t account_id);

}  // namespace hollvane::usecases
