/*
 * Builds the texts and small records that the backup screens show from a manifest or a run's
 * outcome. BackupSnapshotStatsOf joins the snapshot's number, local time, counts and sizes, using
 * BackupLocalMinute for the time and FillBackupCounts for the translated counts. The functions
 * keep no state of their own.
 */
#include "services/desktop/features/cloud_backup/model/backup_view.h"

#include <ctime>
#include <initializer_list>

#include "services/desktop/shared/lib/i18n/translations.h"
#include "services/desktop/shared/lib/text.h"

namespace hollvane::features::cloud_backup {

int OtherAccountBackup::SnapshotsAt(const std::string& provider) const {
  int n = 0;
  // Counts files, not providers: a provider that holds three snapshot files appears three times in
  // Files and gives 3.
  for (const auto& [id, file] : Files) n += id == provider ? 1 : 0;
  return n;
}

std::string BackupLocalMinute(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return {};
  // "23:59" and its terminator take 6 bytes, so 8 are enough; strftime returns 0 if the text does
  // not fit.
  char clock[8];
  if (std::strftime(clock, sizeof clock, "%H:%M", &local) == 0) return {};
  // The day as every date of the language reads; the 24-hour clock is
  // read alike in all three.
  return lib::Date(FromUnixSeconds(unix_seconds)) + " " + clock;
}

// The counting keys of the backup texts take their numbers in order
// ("Photos: %d, videos: %d"), as the translators wrote them.
std::string FillBackupCounts(std::string_view key, std::initializer_list<int64_t> counts) {
  std::string text = lib::Localize(key, key, {});
  size_t from = 0;
  for (int64_t n : counts) {
    const size_t at = text.find("%d", from);
    // Numbers beyond the last "%d" are dropped; places beyond the last number stay in the text as
    // they are.
    if (at == std::string::npos) break;
    const std::string digits = std::to_string(n);
    text.replace(at, 2, digits);
    // The search goes on behind the digits just written: {3, 1} turns "Photos: %d, videos: %d"
    // into "Photos: 3, videos: 1".
    from = at + digits.size();
  }
  return text;
}

BackupNotice BackupRunNotice(const BackupRunOutcome& outcome) {
  if (outcome.UnreadableFiles > 0)
    return {BackupNoticeLevel::kWarning, i18n::Plural("backup_toast_unreadable", outcome.UnreadableFiles)};
  return {BackupNoticeLevel::kSuccess, lib::Localize("backup_toast_success", "backup_toast_success", {})};
}

BackupSnapshotStats BackupSnapshotStatsOf(int64_t sealed_size, const models::BackupManifest& manifest) {
  BackupSnapshotStats s;
  s.Sequence = manifest.Sequence;
  s.FormattedDate = "#" + std::to_string(manifest.Sequence) + " · " + BackupLocalMinute(manifest.CreatedAt);
  const models::BackupMediaSummary& media = manifest.MediaSummary;
  s.MediaStat = FillBackupCounts("backup_media_count_fmt", {media.TotalPhotos, media.TotalVideos}) + " (" +
                lib::FileSize(media.TotalBytes) + ")";
  const models::BackupPayload& p = manifest.Payload;
  // The order of the counts must match the places in the translation: faces, people, albums.
  s.MarkupStat = FillBackupCounts("backup_markup_count_fmt",
                                  {static_cast<int64_t>(p.Faces.size()), static_cast<int64_t>(p.People.size()),
                                   static_cast<int64_t>(p.Albums.size())}) +
                 " (" + lib::FileSize(sealed_size) + ")";
  return s;
}

}  // namespace hollvane::features::cloud_backup
