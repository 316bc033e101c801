#include "core/usecases/backup_oauth_keyring_key.h"

#include "core/data/adapters/oauth_connection.h"
#include "core/usecases/account_publish_use_case.h"

namespace hollvane::usecases {

std::function<std::string()> NewOAuthKeyringKeyProvider(
    std::string prefix, std::shared_ptr<repositories::IAccountKeyringRepository> sessions,
    std::shared_ptr<repositories::IAppStateRepository> app_state) {
  return [prefix = std::move(prefix), sessions = std::move(sessions), app_state = std::move(app_state)] {
    std::optional<models::AuthSession> session = sessions->Session();
    if (!session || session->AccountID <= 0) return std::string();
    Result<repositories::AppStateValue> handle = app_state->Get(Context::Background(), kAccountNativeHandleKey);
    // An unreadable handle names no account: the connection then reads as
    // not connected rather than under some other account's item.
    if (!handle.ok() || !handle->found) return std::string();
    return adapters::ScopedOAuthKeyringKey(prefix, session->AccountID, handle->value);
  };
}

}  // namespace hollvane::usecases
