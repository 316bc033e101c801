/*
 * Derives keyring item names from a prefix, an account id and a native handle, for the
 * connections' lookups and for the clean-up, which compares the two names to decide whether a
 * connection is dropped.
 */
#include "core/usecases/backup/backup_oauth_keyring_key.h"

#include "core/data/adapters/account/oauth_connection.h"
#include "core/usecases/account/account_publish_use_case.h"

namespace hollvane::usecases {

std::function<std::string()> NewOAuthKeyringKeyProvider(
    std::string prefix, std::shared_ptr<repositories::IAccountKeyringRepository> sessions,
    std::shared_ptr<repositories::IAppStateRepository> app_state) {
  return [prefix = std::move(prefix), sessions = std::move(sessions), app_state = std::move(app_state)] {
    std::optional<models::AuthSession> session = sessions->Session();
    // An id of zero or below counts as signed out.
    if (!session || session->AccountID <= 0) return std::string();
    // The returned function takes no context from its caller, so the read runs under the
    // background one.
    Result<repositories::AppStateValue> handle = app_state->Get(Context::Background(), kAccountNativeHandleKey);
    // An unreadable handle names no account: the connection then reads as
    // not connected rather than under some other account's item.
    if (!handle.ok() || !handle->found) return std::string();
    return adapters::ScopedOAuthKeyringKey(prefix, session->AccountID, handle->value);
  };
}

Error ClearBackupOAuthTokens(const Context& ctx, adapters::IKeyringAdapter* keyring,
                             const std::vector<BackupOAuthConnection>& connections, int64_t account_id,
                             std::string_view handle) {
  std::vector<Error> failures;
  for (const BackupOAuthConnection& c : connections) {
    const std::string scoped = adapters::ScopedOAuthKeyringKey(c.Prefix, account_id, handle);
    if (keyring) {
      if (Error err = keyring->Delete(ctx, c.Prefix)) failures.push_back(err);
      // Without a scoped name only the bare prefix is deleted.
      if (!scoped.empty()) {
        if (Error err = keyring->Delete(ctx, scoped)) failures.push_back(err);
      }
    }
    if (!c.OAuth) continue;
    // A missing key provider reads as no account, so Disconnect still runs; clearing account 7
    // while 9 is signed in compares two different names and skips it.
    const std::string current = c.CurrentKey ? c.CurrentKey() : std::string();
    // Disconnect deletes the item of whoever is signed in now.
    if (current.empty() || current == scoped) (void)c.OAuth->Disconnect(ctx);
  }
  // Carries deletion failures only, at most two per connection.
  return errors::Join(std::move(failures));
}

}  // namespace hollvane::usecases
