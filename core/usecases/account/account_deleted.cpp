/*
 * Writes the deleted account's ID to the app state; an ID of zero or less writes nothing and
 * succeeds.
 */
#include "core/usecases/account/account_deleted.h"

#include "core/usecases/library/library_access_unlock_use_case.h"

namespace hollvane::usecases {

Error RecordAccountDeleted(const Context& ctx, repositories::IAppStateRepository& state, int64_t account_id) {
  if (account_id <= 0) return {};
  return state.Set(ctx, kAccountDeletedKey, std::to_string(account_id));
}

}  // namespace hollvane::usecases
