// The one line the sign-in dialog shows or announces for the outcome of a
// sign-in, and which outcomes close the dialog onto the account profile.
//
// UI thread (the translations are read there).
#pragma once

#include <string>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/account.h"
#include "core/lib/error.h"

namespace hollvane::features::sign_in {

// The outcome says something about the account the profile shows: signed
// in (fully or in part) or an unfinished request waiting. The dialog then
// closes and the profile opens, whatever the error.
bool ConcernsProfile(const Error& err, const models::AccountInfo& status);

// The message for an outcome; the first rule that fits wins. `log` receives
// what the key-change messages log.
std::string SignInMessage(const Error& err, const models::AccountInfo& status, adapters::ILoggerAdapter& log);

}  // namespace hollvane::features::sign_in
