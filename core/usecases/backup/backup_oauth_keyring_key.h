// The keyring item names of the storage providers' token records, one per
// provider and account, and the clean-up that forgets an account's records.
//
// NewOAuthKeyringKeyProvider names the item of the account signed in right
// now: ScopedOAuthKeyringKey of the held session's account and the stored
// native handle, or "" when either is missing. The OAuth connections ask it
// every time they resolve their record, so a change of account takes effect
// at their next call.
//
// Thread safety: the returned function may be called from any thread; it
// holds no state beyond the two repositories, which are safe from any thread.
// ClearBackupOAuthTokens blocks on the keyring; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/account/keyring_adapter.h"
#include "core/data/adapters/account/oauth_adapter.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/app_state_repository.h"

namespace hollvane::usecases {

inline constexpr char kGoogleDriveOAuthKeyringPrefix[] = "gdrive_oauth_token";
inline constexpr char kDropboxOAuthKeyringPrefix[] = "dropbox_oauth_token";
// The app_state key of the Google OAuth client identifier that the backup
// at Google Drive was made with; disconnecting Google Drive forgets it.
inline constexpr char kGoogleDriveBackupClientKey[] = "backup_google_client_id";

std::function<std::string()> NewOAuthKeyringKeyProvider(
    std::string prefix, std::shared_ptr<repositories::IAccountKeyringRepository> sessions,
    std::shared_ptr<repositories::IAppStateRepository> app_state);

// One provider's connection as the clean-up sees it: the prefix of its
// items, the connection (may be null) and its key provider (may be empty).
struct BackupOAuthConnection {
  std::string Prefix;
  std::shared_ptr<adapters::IOAuthAdapter> OAuth;
  std::function<std::string()> CurrentKey;
};

// Forgets what each connection keeps for the account `account_id` with
// `handle`: its item under the account's scoped key, and the unscoped item
// older versions kept under the bare prefix. A connection whose current key
// is that account's, or no account's, also drops its record in memory
// (Disconnect); one that serves another account signed in meanwhile is left
// alone, so that account keeps its own connection. Every item is tried; the
// keyring's failures come back joined (a missing item is none).
Error ClearBackupOAuthTokens(const Context& ctx, adapters::IKeyringAdapter* keyring,
                             const std::vector<BackupOAuthConnection>& connections, int64_t account_id,
                             std::string_view handle);

}  // namespace hollvane::usecases
