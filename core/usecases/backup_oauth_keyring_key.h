// The keyring item name of a storage provider's token record for the
// account signed in right now: ScopedOAuthKeyringKey of the held session's
// account and the stored native handle, or "" when either is missing. The
// OAuth connections ask it every time they resolve their record, so a
// change of account takes effect at their next call.
//
// Thread safety: the returned function may be called from any thread; it
// holds no state beyond the two repositories, which are safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/app_state_repository.h"

namespace hollvane::usecases {

inline constexpr char kGoogleDriveOAuthKeyringPrefix[] = "gdrive_oauth_token";
inline constexpr char kDropboxOAuthKeyringPrefix[] = "dropbox_oauth_token";

std::function<std::string()> NewOAuthKeyringKeyProvider(
    std::string prefix, std::shared_ptr<repositories::IAccountKeyringRepository> sessions,
    std::shared_ptr<repositories::IAppStateRepository> app_state);

}  // namespace hollvane::usecases
