// This computer's record of its backup runs, kept per account in app_state
// so that the backup page can still tell after a restart when the last run
// finished and that the last one never came to an end:
//   "backup_finished/<account>"  Unix seconds when a run last finished
//   "backup_running/<account>"   Unix seconds when the run under way began;
//                                removed when that run ends, whatever its
//                                outcome, so one found while no run is under
//                                way was left by a run that was killed.
// Both are decimal text; a value that does not read as a number counts as
// absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/lib/time.h"

namespace hollvane::features::cloud_backup {

std::string BackupFinishedKey(int64_t account_id);
std::string BackupRunningKey(int64_t account_id);

struct BackupRunRecord {
  int64_t FinishedAt = 0;  // 0: no run has finished here
  bool Unfinished = false;  // a run's mark is still there
};

Result<BackupRunRecord> ReadBackupRunRecord(const Context& ctx, repositories::IAppStateRepository& state,
                                            int64_t account_id);
// Marks a run of the account as under way since `at`.
Error MarkBackupRunStarted(const Context& ctx, repositories::IAppStateRepository& state, int64_t account_id, Time at);
// Ends the mark; `finished`: the run completed then (else it failed or was
// cancelled, and the last finished time stays). One write.
Error MarkBackupRunEnded(const Context& ctx, repositories::IAppStateRepository& state, int64_t account_id,
                         std::optional<Time> finished);

}  // namespace hollvane::features::cloud_backup
