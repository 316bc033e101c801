/*
 * Drives one modal dialog through loading, choosing, restoring and reporting, with state_ naming
 * the stage. Load reads a catalog in the background and Loaded turns the outcome into either
 * Notice or Render; Begin starts the restore, Progressed follows it and Restored ends it in
 * ShowResult. Stages reach the screen through ShowModal, whose drawing closures read the members
 * as they stand when drawn. Changes to folder, filter or ticks go to model_ and then through
 * UpdateSummary, which refreshes the cached texts and the confirm button. Clicks met while drawing
 * are parked in deferred_ until the frame's walk is over.
 */
#include "services/desktop/features/cloud_backup/restore_browser.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/usecases/backup/backup_restore_use_case.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::cloud_backup {
namespace {

// The tree and the list share this width: 912 less 190 for the tree and 12 of padding leaves the
// list 710.
constexpr float kBlockWidth = 912;
constexpr float kBlockHeight = 288;
constexpr float kTreeWidth = 190;
// Serves both as the height told to the list clipper and as the step below a row's start in
// DrawList, so the two stay in agreement.
constexpr float kRowHeight = 56;
constexpr float kRowSizeWidth = 170;

}  // namespace

RestoreBrowser::RestoreBrowser(RestoreBrowserHost* host, std::shared_ptr<BackupPresenter> presenter, std::string target)
    : host_(host), presenter_(std::move(presenter)), target_(std::move(target)) {}

std::shared_ptr<RestoreBrowser> ShowRestoreBrowser(RestoreBrowserHost* host,
                                                   std::shared_ptr<BackupPresenter> presenter) {
  if (!presenter) return nullptr;
  presenter->ResetCatalog();
  const std::string target = host->DefaultRestoreFolder();
  // Load is called after construction, not inside it: it uses weak_from_this, which yields an
  // empty pointer until a shared_ptr owns the browser.
  auto browser = std::make_shared<RestoreBrowser>(host, std::move(presenter), target);
  browser->Load(target, false);
  return browser;
}

// --- Catalog loads ----------------------------------------------------------------

void RestoreBrowser::Load(const std::string& target, bool keep_selection) {
  CancelLoad();
  // Raising the attempt makes the result of an earlier load stale, even one that finished before
  // its cancel took hold; Loaded compares the numbers.
  const uint64_t attempt = host_->RaiseRestoreAttempt();
  auto [ctx, cancel] = Context::Background().WithTimeout(kLoadTimeout);
  cancel_ = cancel;
  std::vector<std::string> selected;
  // The ticks are taken as ids now, because Loaded replaces the whole model and positions in the
  // old list would mean nothing in the new one.
  if (keep_selection) selected = model_.SelectedIDs();
  // The retry handlers pass target_ itself as `target`, so this may be a self-assignment, which
  // std::string allows. The background task below captures its own copy.
  target_ = target;
  state_ = "loading";
  // Comes after state_ is set, since the notice picks its text and buttons by the state.
  Notice();

  lib::StartInBackground([w = weak_from_this(), presenter = presenter_, ctx = ctx, cancel = cancel, target, attempt,
                          keep_selection, selected = std::move(selected)] {
    // Held through a shared pointer so that the closure below copies a pointer and not the
    // catalog, and can still move the result out although its own captures are const.
    auto got = std::make_shared<hollvane::Result<models::BackupRestoreCatalog>>(presenter->PrepareCatalog(ctx, target));
    // The read is over, failed or not, so its context is ended here and not left to run into the
    // timeout.
    cancel();
    ui::RunOnUiThread([w, attempt, keep_selection, selected, got] {
      if (auto b = w.lock()) b->Loaded(attempt, keep_selection, selected, std::move(*got));
    });
  });
}

void RestoreBrowser::CancelLoad() {
  if (!cancel_) return;
  cancel_();
  // Cleared so that a second call does nothing. Cancelling alone does not raise the attempt; Load
  // does that itself right after.
  cancel_ = nullptr;
}

void RestoreBrowser::CancelRestore() {
  // Not cleared here: the restore is still winding down, and Restored drops the function when the
  // outcome arrives.
  if (restore_cancel_) restore_cancel_();
  presenter_->CancelBackup();
}

void RestoreBrowser::Loaded(uint64_t attempt, bool keep_selection, const std::vector<std::string>& selected,
                            hollvane::Result<models::BackupRestoreCatalog> catalog) {
  // Another load, or a dismissal, came after this one began.
  if (host_->RestoreAttempt() != attempt) return;
  // Must stay below the attempt check. A stale result that cleared cancel_ would take away the
  // means to cancel the newer load.
  cancel_ = nullptr;
  if (!catalog.ok()) {
    err_ = catalog.error();
    // The old model is left in place on failure, so ticks made earlier survive: picking another
    // folder from the notice carries them over, while its retry button loads without them.
    state_ = RestoreNoticeState(err_);
    Notice();
    return;
  }
  // The folder shown is saved across the replacement of the model, so a reload leaves the user at
  // the same place in the tree.
  const std::string folder = model_.Folder();
  model_ = RestoreBrowserModel(std::move(*catalog));
  model_.SetFolder(folder);
  if (keep_selection) {
    model_.CarrySelection(selected);
    // A folder the user chose and that can be restored into is offered
    // again the next time the browser opens.
    host_->KeepRestoreFolder(target_);
  } else {
    model_.ProposeWhatIsLost();
  }
  err_ = {};
  // Set before Render, because UpdateSummary copies the summary into text_ only in the "ready"
  // state.
  state_ = "ready";
  Render();
}

RestoreStorage RestoreBrowser::Storage() const {
  const BackupView view = presenter_->View();
  return RestoreStorage{view.Connected, view.DropboxConnected};
}

void RestoreBrowser::Notice() {
  text_ = RestoreNoticeText(state_, err_, Storage());
  RestoreBrowserHost* host = host_;
  // Handlers hold the browser weakly, since a modal that was replaced may outlive it. The host is
  // held as a plain pointer because the section outlives the browser.
  std::weak_ptr<RestoreBrowser> w = weak_from_this();
  std::vector<ui::ModalAction> actions{
      {RestoreText("cancel"), ui::Importance::Medium, 0, false, [host] { host->DismissModal(); }}};
  // Starts out as a retry button; the branches below disable it or give it the text and action
  // that fit the state.
  ui::ModalAction second{RestoreText("retry"), ui::Importance::High, 0, false, {}};
  if (state_ == "loading") {
    second.Disabled = true;
  } else if (state_ == "error") {
    second.OnTapped = [w] {
      if (auto b = w.lock()) {
        b->presenter_->ResetCatalog();
        b->Load(b->target_, false);
      }
    };
  } else if (state_ == "empty" || state_ == "other-account") {
    second.Text = RestoreText("close");
    second.OnTapped = [host] { host->DismissModal(); };
  } else if (state_ == "disconnected") {
    second.Text = RestoreText("connect");
    second.OnTapped = [host] {
      host->DismissModal();
      host->StartGoogleDriveConnect();
    };
  } else if (state_ == "destination-error" || state_ == "destination-album") {
    second.Text = RestoreText("choose_folder");
    second.OnTapped = [w] {
      if (auto b = w.lock()) b->ChooseTarget();
    };
  }
  actions.push_back(std::move(second));
  ShowModal(
      [w] {
        if (auto b = w.lock()) b->DrawNotice();
      },
      std::move(actions));
  // Has to follow ShowModal, which discards any loading bar. Made earlier, the new bar would be
  // gone before the first frame.
  if (state_ == "loading") {
    loading_.emplace(0);
    loading_->Start();
  }
}

std::vector<ui::ModalButton> RestoreBrowser::ShowModal(ui::Body content, std::vector<ui::ModalAction> actions) {
  if (loading_) loading_->Stop();
  loading_.reset();
  auto modal = std::make_unique<ui::Modal>(ui::Tr("restore_browser_title"), host_->Window());
  modal->SetWidth(kWidth);
  RestoreBrowserHost* host = host_;
  // Closing the dialog takes the same path as its cancel button, so while a restore runs it
  // cancels the restore and leaves the modal up.
  modal->OnDismiss = [host] { host->DismissModal(); };
  std::vector<ui::ModalButton> buttons = modal->SetContent(std::move(content), std::move(actions));
  // Ownership goes to the host here and `modal` is empty afterwards, hence the pointer it returns
  // is used from now on.
  ui::Modal* shown = host_->ReplaceModal(std::move(modal));
  shown->Show();
  shown->Refit();
  return buttons;
}

// --- The file browser ---------------------------------------------------------------

void RestoreBrowser::Render() {
  std::weak_ptr<RestoreBrowser> w = weak_from_this();
  search_ = ui::Entry::New(RestoreText("search"));
  search_->OnChanged = [w](std::string_view text) {
    if (auto b = w.lock()) {
      b->model_.SetSearch(std::string(text));
      b->UpdateSummary();
    }
  };
  tree_ = RestoreFolderTree(model_.Catalog());
  RestoreBrowserHost* host = host_;
  std::vector<ui::ModalButton> buttons = ShowModal(
      [w] {
        if (auto b = w.lock()) b->DrawBrowser();
      },
      {{RestoreText("cancel"), ui::Importance::Medium, 0, false, [host] { host->DismissModal(); }},
       {RestoreText("restore"), ui::Importance::High, 0, false, [w] {
          if (auto b = w.lock()) b->Begin();
        }}});
  // Index 1 is the restore button, second in the action list above; reordering the actions means
  // changing this too. It must be set before ChooseNode, whose UpdateSummary gives the button its
  // label and enabled state.
  confirm_ = buttons.at(1);
  // The new search entry is empty, so the model's filter is emptied to match.
  model_.SetSearch("");
  // Chooses the folder already chosen, for the sake of the summary refresh that comes with it.
  ChooseNode(model_.Folder());
}

void RestoreBrowser::SetSearch(std::string text) {
  // Once the entry exists the text goes through it, so that the field and the model's filter
  // cannot disagree. Before the first Render there is no entry and the model is set directly.
  if (search_) {
    search_->SetText(text);  // its change handler filters
    return;
  }
  model_.SetSearch(std::move(text));
  UpdateSummary();
}

void RestoreBrowser::ChooseNode(const std::string& id) {
  model_.SetFolder(id);
  UpdateSummary();
}

// `position` counts within the rows now visible, not within the catalog, so it holds only until
// the folder or filter changes.
void RestoreBrowser::SetChecked(size_t position, bool checked) {
  model_.SetChecked(position, checked);
  UpdateSummary();
}

void RestoreBrowser::SelectShown() {
  model_.SelectShown();
  UpdateSummary();
}

void RestoreBrowser::ClearAll() {
  model_.ClearAll();
  UpdateSummary();
}

// To be called after each change to the model's folder, filter or ticks. The results are cached in
// members, so drawing a frame does not compute them again.
void RestoreBrowser::UpdateSummary() {
  summary_ = model_.Summary(target_);
  album_places_ = model_.AlbumPlaces();
  // In other states text_ holds a notice, progress or result, which must not be overwritten.
  if (state_ == "ready") text_ = summary_.Text;
  // Empty before the first Render and from Begin until the next Render.
  if (!confirm_) return;
  confirm_->text = summary_.Confirm;
  confirm_->disabled = !summary_.CanRestore;
}

void RestoreBrowser::ChooseTarget() {
  host_->ChooseFolder(target_, [w = weak_from_this()](hollvane::Result<std::optional<std::string>> chosen) {
    auto b = w.lock();
    if (!b) return;
    // A cancelled or failed dialog leaves the browser as it is; a failure
    // is said, so the button never seems to do nothing.
    if (!chosen.ok()) {
      b->host_->EmitToast(ui::ToastLevel::Error, RestoreText("choose_failed"));
      return;
    }
    // An empty optional means the dialog was cancelled. A new folder needs a fresh catalog, since
    // PrepareCatalog is given the target, but the ticks are kept.
    if (chosen->has_value()) b->Load(**chosen, true);
  });
}

// --- The restore ----------------------------------------------------------------------

void RestoreBrowser::Begin() {
  // The state is checked besides the button because confirm_ still holds the old button while a
  // reload is under way.
  if (host_->Restoring() || state_ != "ready" || !confirm_ || confirm_->disabled) return;
  // A fixed copy of the ids: the background task works from it, and ShowResult later counts the
  // files left against its size.
  run_ = model_.SelectedIDs();
  if (run_.empty()) return;
  // Raised before the progress modal appears, so that its cancel button reaches the host while
  // Restoring is true and cancels the restore instead of hiding the modal.
  host_->SetRestoring(true);
  state_ = "progress";
  stats_ = {};
  err_ = {};
  host_->OnChanged();

  text_ = FillBackupText("restore_browser_progress_detail", {"0", std::to_string(run_.size())});
  bar_ = ui::ProgressBar();
  bar_.SetTrackHeight(8);
  // The progress modal has no confirm button, and without one another Begin returns at its first
  // check.
  confirm_.reset();
  std::weak_ptr<RestoreBrowser> w = weak_from_this();
  RestoreBrowserHost* host = host_;
  ShowModal(
      [w] {
        if (auto b = w.lock()) b->DrawProgress();
      },
      {{RestoreText("cancel"), ui::Importance::Medium, 0, false, [host] { host->DismissModal(); }}});

  auto [run_ctx, run_cancel] = Context::Background().WithCancel();
  restore_cancel_ = run_cancel;
  lib::StartInBackground([w, presenter = presenter_, ids = run_, run_ctx = run_ctx] {
    auto out = std::make_shared<usecases::BackupRestoreOutcome>(
        presenter->RestoreFiles(run_ctx, ids, [w](const models::BackupProgress& p) {
          ui::RunOnUiThread([w, p] {
            if (auto b = w.lock()) b->Progressed(p);
          });
        }));
    ui::RunOnUiThread([w, out] {
      if (auto b = w.lock()) b->Restored(std::move(*out));
    });
  });
}

void RestoreBrowser::Progressed(const models::BackupProgress& p) {
  // A report that arrives once the restore has ended must not overwrite the result text.
  if (state_ != "progress") return;
  text_ = FillBackupText("restore_browser_progress_detail",
                         {std::to_string(p.SuccessfulFiles), std::to_string(p.TotalFiles)}) +
          "\n" + p.CurrentFile;
  // The bar follows bytes while the text counts files, so the two may differ: 30 of 120 bytes sets
  // 0.25 even if no file is finished. With a total of zero the bar keeps its value, which avoids a
  // division by zero.
  if (p.TotalBytes > 0) bar_.SetValue(static_cast<double>(p.ProcessedBytes) / static_cast<double>(p.TotalBytes));
}

void RestoreBrowser::Restored(usecases::BackupRestoreOutcome out) {
  if (restore_cancel_) restore_cancel_();
  restore_cancel_ = nullptr;
  // Lowered before ShowResult, or the result's close button would be taken as a request to cancel
  // the restore.
  host_->SetRestoring(false);
  stats_ = std::move(out.Stats);
  err_ = out.Err;
  // Done before the result is shown, as the result text reads the model's catalog and its retry
  // button reads the model's selection. The stats are read from stats_, since out.Stats has been
  // moved from.
  model_.MarkRestored(stats_);
  if (!err_) {
    state_ = "complete";
  } else {
    // A cancelled restore also carries an error, so it too gets the error toast below; only
    // "failed" puts the explanation into the result text as well.
    state_ = errors::Is(err_, context_errors::ErrCanceled) ? "cancelled" : "failed";
  }
  ShowResult();
  if (err_) {
    host_->EmitToast(ui::ToastLevel::Error, host_->ExplainFailure(err_));
  } else {
    host_->EmitToast(ui::ToastLevel::Success, ui::Tr("restore_toast_success"));
  }
  const models::BackupRestoreStats& s = stats_;
  // Judged by what was added, not by success: a restore cancelled after 3 downloaded files sums to
  // at least 3, and the host still hears of them.
  if (s.RestoredAlbums + s.RestoredPhotos + s.RestoredPeople + s.UpdatedPeople + s.RestoredFaces +
          s.RestoredFaceRejections + s.DownloadedFiles >
      0)
    host_->OnRestored(stats_);
  host_->OnChanged();
}

void RestoreBrowser::ShowResult() {
  // With 10 files chosen and 7 completed, 3 are left: close becomes the lesser button and a retry
  // is offered. With none left, close stands alone as the main button.
  const int64_t left = static_cast<int64_t>(run_.size()) - stats_.CompletedFiles();
  text_ = RestoreResultText(state_, model_.Catalog(), stats_, run_.size(), target_,
                            state_ == "failed" ? host_->ExplainFailure(err_) : std::string());
  std::weak_ptr<RestoreBrowser> w = weak_from_this();
  RestoreBrowserHost* host = host_;
  std::vector<ui::ModalAction> actions;
  // Files left can be chosen again; the user may as well just close.
  actions.push_back(
      {RestoreText("close"), left > 0 ? ui::Importance::Medium : ui::Importance::High, 0, false, [host] {
         host->DismissModal();
       }});
  if (left > 0) {
    // Read afresh: the first go may have made an album's copy, which the
    // second fills, and what is at the destination now is known again.
    actions.push_back({RestoreText("retry_remaining"), ui::Importance::High, 0, false, [w] {
                         if (auto b = w.lock()) b->Load(b->target_, true);
                       }});
  }
  ShowModal(
      [w] {
        if (auto b = w.lock()) ui::ModalParagraph(b->text_);
      },
      std::move(actions));
}

// --- Drawing ----------------------------------------------------------------------------

void RestoreBrowser::DrawNotice() {
  ui::Col(12, {[this] { ui::ModalParagraph(text_); },
               [this] {
                 // The bar exists just for the loading stage; for other notices this slot stays
                 // empty.
                 if (loading_) loading_->Draw();
               }});
}

void RestoreBrowser::DrawProgress() {
  ui::Col(12, {[this] { ui::Paragraph(text_); }, [this] { bar_.Draw(); }});
}

std::optional<RestoreBrowser::DrawnRect> RestoreBrowser::CheckRect(size_t position) const {
  // The clipper skips rows out of view, so a row scrolled away has no entry and yields nothing.
  auto at = drawn_checks_.find(position);
  if (at == drawn_checks_.end()) return std::nullopt;
  return at->second;
}

std::optional<RestoreBrowser::DrawnRect> RestoreBrowser::NodeRect(const std::string& id) const {
  auto at = drawn_nodes_.find(id);
  if (at == drawn_nodes_.end()) return std::nullopt;
  return at->second;
}

std::optional<RestoreBrowser::DrawnRect> RestoreBrowser::NodeLabelRect(const std::string& id) const {
  auto at = drawn_labels_.find(id);
  if (at == drawn_labels_.end()) return std::nullopt;
  return at->second;
}

void RestoreBrowser::DrawBrowser() {
  // Emptied for each frame, so that rows and nodes no longer drawn leave no old rectangles behind.
  drawn_checks_.clear();
  drawn_nodes_.clear();
  drawn_labels_.clear();
  ui::Col(8, {[this] { DrawHeader(); }, [this] { DrawSearchRow(); },
              [this] {
                ui::Fixed(ImVec2(kBlockWidth, kBlockHeight), [this] {
                  ui::Row(0, {[this] { DrawTreeBox(); },
                              [this] {
                                ui::Pad(0, 0, 12, 0,
                                        [this] { DrawList(ImVec2(kBlockWidth - kTreeWidth - 12, kBlockHeight)); });
                              }});
                });
              },
              [this] { DrawDestination(); }, [this] { DrawAlbumPlaces(); },
              [] { ui::ModalParagraph(RestoreText("metadata")); }, [this] { ui::Paragraph(summary_.Text); }});
  // Applied after the frame's drawing, so that no list is rebuilt while it
  // is being walked.
  if (deferred_) {
    std::function<void()> change = std::move(deferred_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly. Clearing
    // comes before the call, so the change runs once and may itself replace the modal.
    deferred_ = nullptr;
    change();
  }
}

void RestoreBrowser::DrawHeader() {
  ui::Col(4, {[this] { ui::ModalParagraph(RestoreSourceLine(model_.Catalog(), Storage())); },
              [] { ui::ModalParagraph(RestoreText("instruction")); },
              [this] {
                if (model_.Catalog().SkippedSources > 0) ui::ModalProblem(RestoreText("partial"));
              }});
}

void RestoreBrowser::DrawSearchRow() {
  const float text = ui::ThemeSize("text");
  const std::string shown = RestoreText("select_shown"), clear = RestoreText("clear");
  // Room for both labels, the frame padding on two sides of two buttons, and the row's two gaps of
  // 8. With labels of 80 and 40 and a padding of 4 that is 80 + 40 + 16 + 16 = 152, which leaves
  // the entry 752 of 912 after a further 8.
  const float buttons = ui::MeasureText(shown, text, false).x + ui::MeasureText(clear, text, false).x +
                        4 * ImGui::GetStyle().FramePadding.x + 16;
  ui::Row(8, {[&] { search_->Draw(std::max(ui::AvailableWidth() - buttons - 8, 120.0f)); },
              [&] {
                // The change runs after this method has returned, so it captures `this` and none
                // of the locals.
                if (ui::Button(shown, ui::Importance::Low)) deferred_ = [this] { SelectShown(); };
              },
              [&] {
                if (ui::Button(clear, ui::Importance::Low)) deferred_ = [this] { ClearAll(); };
              }});
}

void RestoreBrowser::DrawTreeBox() {
  ui::Fixed(ImVec2(kTreeWidth, kBlockHeight), [this] {
    // Deep folders reach past the box: it scrolls sideways so that every
    // name can be read whole.
    ImGui::BeginChild("##restore-tree", ImVec2(kTreeWidth, kBlockHeight), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    // Read between BeginChild and EndChild, where the current window is the tree's own box and not
    // the dialog around it.
    tree_box_ = {ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                                               ImGui::GetWindowPos().y + ImGui::GetWindowHeight())};
    tree_scroll_bar_ = ImGui::GetCurrentWindow()->ScrollbarX;
    for (size_t i = 0; i < tree_.size(); ++i) {
      // Every node uses the same "##node" id, so the index pushed at each level is what keeps
      // nodes apart, even those with equal names.
      ImGui::PushID(static_cast<int>(i));
      DrawTree(tree_[i]);
      ImGui::PopID();
    }
    ImGui::EndChild();
  });
}

void RestoreBrowser::DrawDestination() {
  const float text = ui::ThemeSize("text");
  const std::string save = RestoreText("save_to"), choose = RestoreText("choose_folder");
  const float save_w = ui::MeasureText(save, 12, true).x;
  const float choose_w = ui::MeasureText(choose, text, false).x + 2 * ImGui::GetStyle().FramePadding.x;
  // The path gets what the label, the button and two gaps of 12 leave over, but at least 40: 912 -
  // 60 - 120 - 24 gives 708. Fit then shortens the path to that width.
  const float middle = std::max(ui::AvailableWidth() - save_w - choose_w - 24, 40.0f);
  ui::Row(12, {[&] { ui::Text(save, ui::ColorTextMuted, true, 12); },
               [&] {
                 ui::Fixed(ImVec2(middle, text + 4), [&] {
                   ui::Text(ui::Fit(target_, text, false, middle), ui::ColorTextMuted, false, text);
                 });
               },
               [&] {
                 if (ui::Button(choose)) deferred_ = [this] { ChooseTarget(); };
               }});
}

void RestoreBrowser::DrawAlbumPlaces() {
  const std::vector<std::string>& lines = album_places_;
  if (lines.empty()) return;
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  ui::ModalParagraph(text);
}

void RestoreBrowser::DrawTree(const RestoreFolderNode& node) {
  const bool all = node.ID == kAllAlbumsNode;
  // An empty folder in the model stands for the node of all albums, so that node is compared by
  // emptiness and not by its id.
  const bool chosen = all ? model_.Folder().empty() : model_.Folder() == node.ID;
  // Opening on the arrow alone leaves a click on the rest of the row free to choose the folder
  // without folding it.
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_OpenOnArrow | ImGuiTreeNodeFlags_SpanAvailWidth;
  if (node.Children.empty()) flags |= ImGuiTreeNodeFlags_Leaf;
  if (chosen) flags |= ImGuiTreeNodeFlags_Selected;
  // Applies once per node: it starts open, and folding it later is respected.
  ImGui::SetNextItemOpen(true, ImGuiCond_Once);
  // The label is drawn as text, never as the node's own: a folder name may
  // hold "##" or letters the toolkit's font has not baked.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool open = ImGui::TreeNodeEx("##node", flags, "%s", "");
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float text = ImGui::GetFontSize();
  // Skips the arrow's space and centres the text in the row. With a font size of 16, a padding of
  // 4 and a row 24 high, the label starts 24 to the right and 4 down.
  const ImVec2 label(at.x + text + 2 * style.FramePadding.x, at.y + (max.y - min.y - text) / 2);
  const float label_end = label.x + ui::MeasureText(node.Label, text, false).x;
  ui::DrawText(ImGui::GetWindowDrawList(), label, node.Label, ui::ColorText, false, text);
  // The node spans only the visible width; the label's end widens what the
  // box scrolls over.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, label_end + style.FramePadding.x);
  drawn_nodes_[node.ID] = {min, max};
  drawn_labels_[node.ID] = {ImVec2(label.x, min.y), ImVec2(label_end, max.y)};
  // ImGui answers these for the last item submitted, so no other item may come between the node
  // and this test. A click on the arrow only folds. The id is copied because the change runs
  // later.
  if (ImGui::IsItemClicked() && !ImGui::IsItemToggledOpen()) deferred_ = [this, id = node.ID] { ChooseNode(id); };
  // A closed node has pushed nothing, so it must return before TreePop. An open leaf has pushed
  // and needs the pop although it has no children.
  if (!open) return;
  for (size_t i = 0; i < node.Children.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    DrawTree(node.Children[i]);
    ImGui::PopID();
  }
  ImGui::TreePop();
}

void RestoreBrowser::DrawList(ImVec2 size) {
  ImGui::BeginChild("##restore-files", size, false);
  const float text = ui::ThemeSize("text");
  const float width = ImGui::GetContentRegionAvail().x;
  ImGuiListClipper clipper;
  // With a fixed row height the clipper can work out which rows are in view, so a long list costs
  // only about as much as the rows on screen.
  clipper.Begin(static_cast<int>(model_.Visible().size()), kRowHeight);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      std::optional<RestoreFileRow> row = model_.Row(static_cast<size_t>(i));
      if (!row) continue;
      ImGui::PushID(i);
      const ImVec2 at = ImGui::GetCursorPos();
      // The name is drawn as text, never as a widget label: a file name may
      // hold "##", which the toolkit would read as part of an id.
      ImGui::BeginDisabled(!row->Enabled);
      bool checked = row->Checked;
      if (ImGui::Checkbox("##check", &checked))
        deferred_ = [this, i, checked] { SetChecked(static_cast<size_t>(i), checked); };
      drawn_checks_[static_cast<size_t>(i)] = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
      ImGui::EndDisabled();
      ImGui::SameLine();
      // The name ends where the size column begins: with a width of 710 and the cursor at 30, it
      // gets 510. The floor of 40 keeps the width from reaching zero or below.
      const float left = std::max(width - kRowSizeWidth - ImGui::GetCursorPosX(), 40.0f);
      ui::Text(ui::Fit(row->Check, text, false, left), ui::ColorText, false, text);
      ImGui::SetCursorPos(ImVec2(at.x, at.y + text + 12));
      ui::Text(ui::Fit(row->Detail, text - 1, false, width - kRowSizeWidth), ui::ColorTextMuted, false, text - 1);
      // The size and status, aligned to the trailing edge of their box.
      float y = at.y + 8;
      // Size holds two lines parted by a newline: the part before it is drawn above, the part
      // after it below. The views point into `row`, which lives until the end of the iteration.
      for (std::string_view line : {std::string_view(row->Size).substr(0, row->Size.find('\n')),
                                    std::string_view(row->Size).substr(row->Size.find('\n') + 1)}) {
        const float w = ui::MeasureText(line, text - 1, false).x;
        ImGui::SetCursorPos(ImVec2(at.x + width - std::min(w, kRowSizeWidth), y));
        ui::Text(ui::Fit(line, text - 1, false, kRowSizeWidth), ui::ColorTextMuted, false, text - 1);
        y += text + 4;
      }
      // Puts the cursor a fixed step below the row's start, wherever the texts above left it. The
      // empty item that follows makes ImGui count that spot as content, which moving the cursor
      // alone does not.
      ImGui::SetCursorPos(ImVec2(at.x, at.y + kRowHeight));
      ImGui::Dummy(ImVec2(0, 0));
      ImGui::PopID();
    }
  }
  // ImGui requires EndChild after every BeginChild, whatever BeginChild returned.
  ImGui::EndChild();
}

}  // namespace hollvane::features::cloud_backup
