/*
 * Turns the start and end of a backup run into app-state entries and reads them back as one
 * record. A start writes only the running mark. An end blanks that mark and, for a completed run,
 * hands the finish time to the same SetAll, so the two are changed together.
 */
#include "services/desktop/features/cloud_backup/model/backup_run_record.h"

#include <charconv>
#include <utility>
#include <vector>

namespace hollvane::features::cloud_backup {
namespace {

// The whole text must be one decimal number: from_chars skips no leading spaces and the end check
// refuses a tail, so "12x" gives 0, as a missing, negative or overflowing value does.
int64_t StoredSeconds(const repositories::AppStateValue& v) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.value.data(), v.value.data() + v.value.size(), n);
  if (!v.found || ec != std::errc() || end != v.value.data() + v.value.size() || n < 0) return 0;
  return n;
}

}  // namespace

std::string BackupFinishedKey(int64_t account_id) { return "backup_finished/" + std::to_string(account_id); }
std::string BackupRunningKey(int64_t account_id) { return "backup_running/" + std::to_string(account_id); }

Result<BackupRunRecord> ReadBackupRunRecord(const Context& ctx, repositories::IAppStateRepository& state,
                                            int64_t account_id) {
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue finished, state.Get(ctx, BackupFinishedKey(account_id)));
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue running, state.Get(ctx, BackupRunningKey(account_id)));
  // The end of a run writes empty text under the running key, so an entry that is found but empty
  // counts as no mark.
  return BackupRunRecord{StoredSeconds(finished), running.found && !running.value.empty()};
}

Error MarkBackupRunStarted(const Context& ctx, repositories::IAppStateRepository& state, int64_t account_id, Time at) {
  return state.Set(ctx, BackupRunningKey(account_id), std::to_string(UnixSeconds(at)));
}

Error MarkBackupRunEnded(const Context& ctx, repositories::IAppStateRepository& state, int64_t account_id,
                         std::optional<Time> finished) {
  std::vector<std::pair<repositories::AppStateKey, std::string>> values{{BackupRunningKey(account_id), ""}};
  if (finished) values.emplace_back(BackupFinishedKey(account_id), std::to_string(UnixSeconds(*finished)));
  return state.SetAll(ctx, values);
}

}  // namespace hollvane::features::cloud_backup
