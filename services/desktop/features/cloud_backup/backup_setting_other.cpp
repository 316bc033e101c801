// A backup at the connected storage that this account's keys cannot open:
// the words that name it and the confirmation that alone replaces it.
#include "services/desktop/features/cloud_backup/backup_setting.h"

#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "services/desktop/features/cloud_backup/model/restore_browser_model.h"
#include "services/desktop/shared/lib/i18n/translations.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::cloud_backup {

// Turns provider ids into the two known flags: ids it does not know are passed over, and a
// repeated id changes nothing. With neither flag set it falls back to a general wording.
std::string OtherBackupStorage(const OtherAccountBackup& other) {
  RestoreStorage storage;
  for (const std::string& id : other.Providers) {
    if (id == adapters::kProviderGoogleDrive) storage.GoogleDrive = true;
    if (id == adapters::kProviderDropbox) storage.Dropbox = true;
  }
  if (!storage.GoogleDrive && !storage.Dropbox) return ui::Tr("backup_other_account_storage");
  return RestoreStorageName(storage);
}

std::string OtherBackupSummary(const OtherAccountBackup& other) {
  std::string text = FillBackupText("backup_other_account_found", {OtherBackupStorage(other)});
  if (!IsZero(other.LatestAt))
    text += " " + FillBackupText("backup_other_account_saved", {BackupLocalMinute(UnixSeconds(other.LatestAt))});
  return text;
}

std::string OtherBackupDeletions(const OtherAccountBackup& other) {
  std::string text;
  for (const std::string& id : other.Providers) {
    const int n = other.SnapshotsAt(id);
    // A provider whose files are not known is left out, so the text can end up empty and the
    // caller then adds no paragraph. With three files at Google Drive and one at Dropbox it gives
    // two lines, in the order of Providers.
    if (n == 0) continue;
    RestoreStorage one;
    one.GoogleDrive = id == adapters::kProviderGoogleDrive;
    one.Dropbox = id == adapters::kProviderDropbox;
    if (!one.GoogleDrive && !one.Dropbox) continue;
    if (!text.empty()) text += "\n";
    text += i18n::Plural("backup_other_account_confirm_files", n, {{"Where", RestoreStorageName(one)}});
  }
  return text;
}

void BackupSetting::ConfirmReplaceOtherBackup() {
  if (!presenter_ || restoring) return;
  // This one copy feeds both the text and the confirm action, so a refresh while the question is
  // open cannot change what the user agreed to replace.
  const std::optional<OtherAccountBackup> other = presenter_->View().OtherBackup;
  if (!other) return;
  std::string text = OtherBackupSummary(*other) + "\n\n";
  if (const std::string deletions = OtherBackupDeletions(*other); !deletions.empty()) text += deletions + "\n\n";
  text += FillBackupText("backup_other_account_confirm_text", {OtherBackupStorage(*other)});
  Modal().Hide();
  // The hidden modal is parked instead of destroyed, so a callback of it that is still running
  // keeps its captures.
  retired_ = std::move(shown_);
  shown_ = std::make_unique<ui::Modal>(ui::Tr("backup_other_account_confirm_title"), window_);
  shown_->OnDismiss = [this] { DismissModal(); };
  (void)shown_->SetContent([text] { ui::ModalParagraph(text); },
                           {{ui::Tr("cancel"), ui::Importance::Medium, 0, false, [this] { DismissModal(); }},
                            {ui::Tr("backup_other_account_confirm_btn"), ui::Importance::High, 0, false,
                             [this, confirmed = *other] {
                               // Closes the question before starting, so a modal opened by the
                               // replacement is not the one dismissed.
                               DismissModal();
                               OnReplaceOtherBackup(confirmed);
                             }}});
  shown_->Show();
}

}  // namespace hollvane::features::cloud_backup
