// What the backup screens show: the backup presenter's view record and the
// outcome of one backup run. Plain values, copied out of the presenter.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vector>

#include "core/data/models/backup_manifest.h"
#include "core/lib/error.h"
#include "core/lib/time.h"

namespace hollvane::features::cloud_backup {

enum BackupState : int {
  BackupStateNoProvider = 0,
  BackupStateReady = 1,
  BackupStateRunning = 2,
  BackupStateDone = 3,
};

// The settings section labels steps 1 to 4 with backup_progress_step_scan,
// _upload, _snapshot and _manifest.
enum BackupStep : int {
  BackupStepNone = 0,
  BackupStepScan = 1,
  BackupStepUpload = 2,
  BackupStepSnapshot = 3,
  BackupStepManifest = 4,
};

// The summary of one stored snapshot, as the settings section shows it.
struct BackupSnapshotStats {
  int64_t Sequence = 0;
  std::string FormattedDate;  // "#8 · May 1, 2024 10:20", or "#8" before it was opened
  std::string MediaStat;      // "Photos: 3, videos: 1 (2.1 MB)"; empty before it was opened
  std::string MarkupStat;     // "Faces: 4 · People: 2 · Albums: 1 (12.0 KB)", or the size alone
  friend bool operator==(const BackupSnapshotStats&, const BackupSnapshotStats&) = default;
};

// A backup at the connected storage that was sealed under keys this account
// does not hold, while the account's current keys are held here: another
// account's.
struct OtherAccountBackup {
  std::vector<std::string> Providers;  // ids of the providers holding it, in provider order; may be empty
  Time LatestAt{};                     // the providers' time of its newest snapshot; zero when unknown
  // Its snapshot files, by provider id and the provider's file id: what a
  // replacement confirmed for it may delete, and nothing else.
  std::vector<std::pair<std::string, std::string>> Files;
  // How many of them a provider holds.
  int SnapshotsAt(const std::string& provider) const;
  friend bool operator==(const OtherAccountBackup&, const OtherAccountBackup&) = default;
};

struct BackupView {
  BackupState State = BackupStateNoProvider;
  bool Connected = false;  // Google Drive
  std::string AccountEmail;
  bool DropboxConnected = false;
  std::string DropboxEmail;
  std::optional<BackupSnapshotStats> LastSnapshot;
  BackupStep ProgressStep = BackupStepNone;
  double ProgressFraction = 0;  // 0 to 1
  std::string ActiveStepText;   // emptied with every progress change
  std::string Error;            // the last failed run's error; cleared when a run starts
  bool AutoBackupRunning = false;
  // Photos the last finished run could not read and left out of its
  // snapshot; cleared when a run starts.
  int64_t UnreadableFiles = 0;
  // Set while the newest stored snapshot is sealed under other keys: a run
  // refuses to write over it until the user has it replaced.
  std::optional<OtherAccountBackup> OtherBackup;
  // When this computer last finished a backup run (Unix seconds, 0: never
  // or not known yet), and whether its last run never came to an end (the
  // program was killed or the machine went down while it ran). Kept in
  // app_state, so both survive a restart.
  int64_t LastBackupAt = 0;
  bool LastRunInterrupted = false;
  // While Google Drive's backup was made with another OAuth client than
  // the one in use (which sees none of its files): that client's
  // identifier. Disconnecting Google Drive clears it.
  std::string GoogleClientBefore;
  // The last run of this program that failed, when no run has completed
  // since: its error and when it ended (Unix seconds). A cancelled run is
  // no failure. Not kept across a restart, where the next run tells anew.
  hollvane::Error LastFailure;
  int64_t LastFailedAt = 0;
};

// What a finished run did. A run that left files out is not a plain
// success: the shell shows BackupRunNotice instead of the success toast.
struct BackupRunOutcome {
  bool Skipped = false;  // automatic run, library unchanged: no snapshot written
  int64_t UnreadableFiles = 0;
};

enum class BackupNoticeLevel { kSuccess, kWarning };

struct BackupNotice {
  BackupNoticeLevel Level = BackupNoticeLevel::kSuccess;
  std::string Text;  // translated
};

// The notification of a finished manual run: "backup_toast_success", or a
// warning that names how many files were left out.
BackupNotice BackupRunNotice(const BackupRunOutcome& outcome);

// The translation of `key` with its "%d" places filled by `counts`, in order.
std::string FillBackupCounts(std::string_view key, std::initializer_list<int64_t> counts);

// Unix seconds as the local day in the language's date form and the
// minute: "May 1, 2024 10:20"; "" when it cannot be shown.
std::string BackupLocalMinute(int64_t unix_seconds);

// The summary of `manifest`, stored sealed in `sealed_size` bytes.
BackupSnapshotStats BackupSnapshotStatsOf(int64_t sealed_size, const models::BackupManifest& manifest);

}  // namespace hollvane::features::cloud_backup
