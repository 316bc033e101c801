// The section as the restore browser's host: the browser's stages take
// over the section's modal, its counters and its toasts.
#include "services/desktop/features/cloud_backup/backup_setting.h"

namespace hollvane::features::cloud_backup {

// Lends the section's state to the restore browser by forwarding, so the attempt number, the
// restoring flag and the modal have one holder. As a nested class it reaches private members; it
// keeps a plain reference, so the section must outlive its use.
class BackupSetting::BrowserHost final : public RestoreBrowserHost {
 public:
  explicit BrowserHost(BackupSetting& section) : section_(section) {}

  ui::OverlayStack* Window() override { return section_.window_; }
  ui::Modal* ReplaceModal(std::unique_ptr<ui::Modal> modal) override {
    // The old modal is hidden while shown_ still holds it, and then parked in retired_. The
    // pointer returned below does not own the new modal; the section does.
    section_.Modal().Hide();
    section_.retired_ = std::move(section_.shown_);
    section_.shown_ = std::move(modal);
    return section_.shown_.get();
  }
  void DismissModal() override { section_.DismissModal(); }
  void EmitToast(ui::ToastLevel level, const std::string& text) override { section_.EmitToast(level, text); }
  // The namespace is spelled out because the bare name would find this method and call itself
  // without end.
  std::string ExplainFailure(const Error& err) const override { return cloud_backup::ExplainFailure(err); }
  void OnChanged() override {
    if (section_.OnChanged) section_.OnChanged();
  }
  void OnRestored(const models::BackupRestoreStats& stats) override {
    if (section_.OnRestored) section_.OnRestored(stats);
  }
  // Gives back the raised number, so work begun under an older one can be told from the current
  // attempt.
  uint64_t RaiseRestoreAttempt() override { return ++section_.restoreAttempt; }
  uint64_t RestoreAttempt() const override { return section_.restoreAttempt; }
  bool Restoring() const override { return section_.restoring; }
  void SetRestoring(bool restoring) override { section_.restoring = restoring; }
  std::string DefaultRestoreFolder() const override {
    // An empty kept folder counts as none and falls through to the default.
    if (section_.KeptRestoreFolder && !section_.KeptRestoreFolder->empty()) return *section_.KeptRestoreFolder;
    return section_.DefaultRestoreFolder ? section_.DefaultRestoreFolder() : std::string();
  }
  void KeepRestoreFolder(const std::string& folder) override {
    if (section_.KeptRestoreFolder) *section_.KeptRestoreFolder = folder;
  }
  void ChooseFolder(const std::string& start, RestoreFolderChosen done) override {
    if (section_.ChooseFolder) {
      section_.ChooseFolder(start, std::move(done));
    } else {
      // Answers at once with no folder, so the callback runs even without a chooser.
      done(std::optional<std::string>());
    }
  }
  void StartGoogleDriveConnect() override { section_.StartGoogleDriveConnect(false); }

 private:
  BackupSetting& section_;
};

std::shared_ptr<RestoreBrowserHost> BackupSetting::NewBrowserHost() { return std::make_shared<BrowserHost>(*this); }

}  // namespace hollvane::features::cloud_backup
