// A backup at the connected storage that this account's keys cannot open:
// the words that name it and the confirmation that alone replaces it.
#include "services/desktop/features/cloud_backup/backup_setting.h"

#include "core/data/adapters/storage/cloud_storage_provider.h"
#include "services/desktop/features/cloud_backup/model/restore_browser_model.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::cloud_backup {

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

void BackupSetting::ConfirmReplaceOtherBackup() {
  if (!presenter_ || restoring) return;
  const std::optional<OtherAccountBackup> other = presenter_->View().OtherBackup;
  if (!other) return;
  const std::string text = OtherBackupSummary(*other) + "\n\n" +
                           FillBackupText("backup_other_account_confirm_text", {OtherBackupStorage(*other)});
  Modal().Hide();
  retired_ = std::move(shown_);
  shown_ = std::make_unique<ui::Modal>(ui::Tr("backup_other_account_confirm_title"), window_);
  shown_->OnDismiss = [this] { DismissModal(); };
  (void)shown_->SetContent([text] { ui::ModalParagraph(text); },
                           {{ui::Tr("cancel"), ui::Importance::Medium, 0, false, [this] { DismissModal(); }},
                            {ui::Tr("backup_other_account_confirm_btn"), ui::Importance::High, 0, false, [this] {
                               DismissModal();
                               OnReplaceOtherBackup();
                             }}});
  shown_->Show();
}

}  // namespace hollvane::features::cloud_backup
