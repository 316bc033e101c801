// The restore browser: brings chosen photo and video files back from the
// cloud backups into a folder the user picks, without touching the rest of
// the library. It lives in the modal of the backup settings section and
// walks through stages, each replacing the section's modal: a loading
// notice while the catalog is read, the file browser (folder tree, text
// filter, selection, destination), the progress of the restore, and its
// result. Failed loads end in a notice that offers the way on (try again,
// connect, choose another folder, close).
//
// Threading: UI thread only. Catalog loads and restores run through
// lib::StartInBackground on the backup presenter and come back with
// ui::RunOnUiThread; a result that arrives after the browser is gone is
// dropped, and a catalog result is applied only while the section's
// restore attempt is still the one its load began with.
//
// Lifetime: made by ShowRestoreBrowser and kept by the section (its last
// browser); the section must outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/lib/context.h"
#include "core/lib/result.h"
#include "services/desktop/features/cloud_backup/model/backup_presenter.h"
#include "services/desktop/features/cloud_backup/model/restore_browser_model.h"
#include "services/desktop/shared/ui/entry.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/progress_bar.h"
#include "services/desktop/shared/ui/toast.h"

namespace hollvane::features::cloud_backup {

// The chosen folder's absolute path, nullopt when the user cancelled, or
// the dialog's own failure.
using RestoreFolderChosen = std::function<void(Result<std::optional<std::string>>)>;

// What the browser needs of the backup settings section that holds it.
// Called on the UI thread only.
class RestoreBrowserHost {
 public:
  virtual ~RestoreBrowserHost() = default;

  // The window the browser's dialogs stand on.
  virtual ui::OverlayStack* Window() = 0;
  // Hides the section's current modal and keeps `modal` as the section's
  // modal (the browser shows it). The replaced modal may be running one of
  // its own handlers: keep it alive until the next replacement.
  virtual ui::Modal* ReplaceModal(std::unique_ptr<ui::Modal> modal) = 0;
  // While a restore runs: cancels it through CancelRestore (the modal stays
  // and shows the result).
  // Otherwise: cancels the browser's catalog load (CancelLoad), raises the
  // restore attempt and hides the modal.
  virtual void DismissModal() = 0;
  virtual void EmitToast(ui::ToastLevel level, const std::string& text) = 0;
  // The one user text of a backup or restore failure.
  virtual std::string ExplainFailure(const Error& err) const = 0;
  // The section is to be rebuilt.
  virtual void OnChanged() = 0;
  // The restore added something to the library; `stats` say what, their
  // Files name the places written.
  virtual void OnRestored(const models::BackupRestoreStats& stats) = 0;
  // The section's counter of catalog loads and dismissals; Raise returns
  // the new value.
  virtual uint64_t RaiseRestoreAttempt() = 0;
  virtual uint64_t RestoreAttempt() const = 0;
  // Set while a restore runs: the section's run button is disabled then.
  virtual bool Restoring() const = 0;
  virtual void SetRestoring(bool restoring) = 0;
  // The destination offered first: the folder last chosen and loaded while
  // the program runs, else one outside every album; empty when there is
  // none (no home folder, or every candidate lies in an album).
  virtual std::string DefaultRestoreFolder() const = 0;
  // The user chose `folder` and its catalog loaded: offer it first from now on.
  virtual void KeepRestoreFolder(const std::string& folder) = 0;
  // The folder dialog on the section's window, opened at `start` or, while
  // that does not exist, at the nearest folder above it.
  virtual void ChooseFolder(const std::string& start, RestoreFolderChosen done) = 0;
  // The Google Drive connect flow (its first attempt).
  virtual void StartGoogleDriveConnect() = 0;
};

class RestoreBrowser : public std::enable_shared_from_this<RestoreBrowser> {
 public:
  static constexpr float kWidth = 960;
  static constexpr auto kLoadTimeout = std::chrono::seconds(120);

  RestoreBrowser(RestoreBrowserHost* host, std::shared_ptr<BackupPresenter> presenter, std::string target);
  RestoreBrowser(const RestoreBrowser&) = delete;
  RestoreBrowser& operator=(const RestoreBrowser&) = delete;

  // Reads the catalog for `target` and shows the loading notice; with
  // `keep_selection` the files ticked now stay ticked where they still can
  // be restored.
  void Load(const std::string& target, bool keep_selection);
  // Ends the catalog load under way, if any; its result will not be shown.
  void CancelLoad();
  // Cancels the restore under way; it ends with the files saved so far and
  // the browser shows the result. Holds also before the restore's task has
  // started, which the presenter's CancelBackup alone would miss.
  void CancelRestore();

  // "loading", "ready", "error", "disconnected", "empty", "other-account",
  // "destination-error", "progress", "complete", "cancelled" or "failed".
  const std::string& State() const { return state_; }
  const std::string& Target() const { return target_; }
  const RestoreBrowserModel& Model() const { return model_; }
  // The ids of the restore running or run last.
  const std::vector<std::string>& Run() const { return run_; }
  const models::BackupRestoreStats& Stats() const { return stats_; }
  const Error& Err() const { return err_; }
  // The texts of the stage shown: the notice or result paragraph, the
  // progress line, the selection summary.
  const std::string& Text() const { return text_; }
  double Progress() const { return bar_.Value(); }
  const std::string& SummaryText() const { return summary_.Text; }
  // Where the albums of the selection go, as the browser shows it.
  const std::vector<std::string>& AlbumPlaceLines() const { return album_places_; }

  // The browser's controls, as the user works them.
  void SetSearch(std::string text);
  void ChooseNode(const std::string& id);
  void SetChecked(size_t position, bool checked);
  void SelectShown();
  void ClearAll();
  void ChooseTarget();
  void Begin();
  const std::vector<RestoreFolderNode>& Tree() const { return tree_; }

  // Where the last frame drew a row's check and a tree node (absolute), for
  // pointing at them; nothing for one not drawn.
  struct DrawnRect {
    ImVec2 min, max;
    ImVec2 Centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
  };
  std::optional<DrawnRect> CheckRect(size_t position) const;
  std::optional<DrawnRect> NodeRect(const std::string& id) const;
  // A tree node's label as drawn, which may reach past the tree's box, and
  // that box.
  std::optional<DrawnRect> NodeLabelRect(const std::string& id) const;
  DrawnRect TreeBox() const { return tree_box_; }
  // Whether the tree showed its sideways scroll bar in the last frame.
  bool TreeScrollBar() const { return tree_scroll_bar_; }

 private:
  void Loaded(uint64_t attempt, bool keep_selection, const std::vector<std::string>& selected,
              Result<models::BackupRestoreCatalog> catalog);
  void Notice();
  // The providers connected now, which the catalog was read from.
  RestoreStorage Storage() const;
  void Render();
  void UpdateSummary();
  void Progressed(const models::BackupProgress& p);
  void Restored(usecases::BackupRestoreOutcome out);
  void ShowResult();
  std::vector<ui::ModalButton> ShowModal(ui::Body content, std::vector<ui::ModalAction> actions);

  void DrawNotice();
  void DrawBrowser();
  void DrawHeader();
  void DrawSearchRow();
  void DrawTreeBox();
  void DrawDestination();
  void DrawAlbumPlaces();
  void DrawTree(const RestoreFolderNode& node);
  void DrawList(ImVec2 size);
  void DrawProgress();

  RestoreBrowserHost* const host_;
  const std::shared_ptr<BackupPresenter> presenter_;
  std::string state_;
  std::string target_;
  RestoreBrowserModel model_;
  std::vector<RestoreFolderNode> tree_;
  std::shared_ptr<ui::Entry> search_;
  RestoreSummary summary_;
  std::vector<std::string> album_places_;
  ui::ModalButton confirm_;
  std::string text_;
  ui::ProgressBar bar_;
  std::optional<ui::LoadingBar> loading_;
  Context::CancelFunc cancel_;          // ends the catalog load under way
  Context::CancelFunc restore_cancel_;  // ends the restore under way
  std::vector<std::string> run_;
  models::BackupRestoreStats stats_;
  Error err_;
  std::map<size_t, DrawnRect> drawn_checks_;      // by list position, last frame
  std::map<std::string, DrawnRect> drawn_nodes_;  // by node id, last frame
  std::map<std::string, DrawnRect> drawn_labels_;
  DrawnRect tree_box_{};
  bool tree_scroll_bar_ = false;
  // A control's change, applied after the frame that reported it, so that
  // the list and tree are never rebuilt while being drawn.
  std::function<void()> deferred_;
};

// Opens the browser for the section: forgets the presenter's catalog and
// loads one for the section's default folder. Null without a presenter.
std::shared_ptr<RestoreBrowser> ShowRestoreBrowser(RestoreBrowserHost* host,
                                                   std::shared_ptr<BackupPresenter> presenter);

}  // namespace hollvane::features::cloud_backup
