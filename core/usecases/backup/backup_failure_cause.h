// What a failed backup or restore comes down to, for the one sentence the
// user is told about it. A restore's failure joins the failures of many
// files and copies; the cause is looked for in all of them, the one the
// user can act on first: the destination full, then the destination not
// writable, then the cloud storage not reachable.
//
// Thread safety: a plain function over immutable errors.
#pragma once

#include "core/lib/error.h"

namespace hollvane::usecases {

enum class BackupFailureCause {
  kOther,
  kNoSpace,      // the disk written to is full (or the user's quota is)
  kPermission,   // the disk written to refused the write (permission, read-only)
  kUnreachable,  // a provider could not be reached (no connection, a time-out)
};

BackupFailureCause BackupFailureCauseOf(const Error& err);

}  // namespace hollvane::usecases
