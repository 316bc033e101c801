/*
 * Connects the desktop backup section to its presenter: it words failures, runs the browser
 * sign-in for two providers and turns the presenter's view into a drawable description. A connect
 * starts on the UI thread, waits in a background task and comes back through a post that ends in
 * Finish or, for Google Drive, in one retry. The connecting flags and cancel functions belong to
 * the UI thread. Background code reaches the section through a weakly held Alive block, which the
 * destructor clears before it stops the flows.
 */
#include "services/desktop/features/cloud_backup/backup_setting.h"

#include <future>
#include <utility>

#include "core/data/adapters/account/oauth_adapter.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/backup/backup_failure_cause.h"
#include "core/usecases/backup/backup_other_account.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/lib/i18n/translations.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/open_url.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::cloud_backup {
namespace {

using ui::ToastLevel;

// Stands in as the reconcile error when Dropbox has connected but the presenter gives no
// multi-provider storage, so the user gets a warning instead of a plain success.
const Error kMultiStorageMissing = errors::New("backup: multi-provider storage is not configured");

// How often a waiting connect flow looks at its context besides the queue.
constexpr auto kConnectPoll = std::chrono::milliseconds(50);

}  // namespace

// The first matching test wins, so the order decides the message when an error matches several of
// them. A new, narrower case has to go above the broader one that would also catch it.
std::string ExplainFailure(const Error& err) {
  using namespace consts;  // NOLINT: the error values
  // The cause is worked out once but tested at three places below, between the checks for single
  // error values.
  const usecases::BackupFailureCause cause = usecases::BackupFailureCauseOf(err);
  if (errors::Is(err, ErrBackupAlreadyRunning)) return ui::Tr("backup_already_running");
  if (const auto* large = errors::As<SnapshotTooLargeError>(err)) {
    return FillBackupText("backup_snapshot_too_large_fmt",
                          {lib::FileSize(large->Size), std::to_string(large->Files), lib::FileSize(large->Limit)});
  }
  // The cause can be no-space without a RestoreNoSpaceError in the chain, so the typed details may
  // be null. A negative Free counts as not known and also gets the plain message; a Free of 0
  // still gets the detailed one.
  if (cause == usecases::BackupFailureCause::kNoSpace) {
    const auto* full = errors::As<RestoreNoSpaceError>(err);
    if (!full || full->Free < 0) return ui::Tr("backup_no_space");
    return FillBackupText("backup_restore_no_space_fmt",
                          {full->Folder, lib::FileSize(full->Needed), lib::FileSize(full->Free)});
  }
  if (cause == usecases::BackupFailureCause::kPermission) return ui::Tr("backup_permission_denied");
  // A photo edited after its scan: the run stops before any copy of it
  // completes, and goes on once a scan has recorded the file as it is.
  if (errors::Is(err, adapters::fs_errors::ErrFileChangedWhileRead)) return ui::Tr("backup_file_changed");
  if (errors::Is(err, ErrBackupUnsafeDestination)) return ui::Tr("restore_browser_destination_error_detail");
  if (errors::Is(err, ErrAccountLocked) || errors::Is(err, ErrLibraryAccessClosed)) return ui::Tr("backup_keys_required");
  if (errors::Is(err, ErrBackupKeysChangedElsewhere)) return ui::Tr("backup_keys_changed_elsewhere");
  if (errors::Is(err, ErrBackupKeysUnconfirmed)) return ui::Tr("backup_other_account_keys_unconfirmed");
  // Tested after the account and key errors, so an error that matches one of those keeps its own
  // message even if its cause is unreachable.
  if (cause == usecases::BackupFailureCause::kUnreachable) return ui::Tr("backup_unreachable");
  if (errors::Is(err, ErrGoogleClientChanged)) return ui::Tr("backup_google_client_changed");
  if (errors::Is(err, ErrBackupQuotaExceeded)) return ui::Tr("backup_storage_full");
  if (errors::Is(err, ErrBackupRateLimited)) return ui::Tr("backup_rate_limited");
  if (errors::Is(err, ErrBackupProviderUnavailable)) return ui::Tr("backup_provider_unavailable");
  if (errors::Is(err, ErrBackupProviderRefused)) return ui::Tr("backup_provider_refused");
  if (errors::Is(err, usecases::ErrBackupSnapshotDamaged)) return ui::Tr("backup_snapshot_damaged");
  if (errors::Is(err, ErrBackupOtherAccount)) return ui::Tr("backup_other_account");
  if (errors::Is(err, ErrBackupDecryption) || errors::Is(err, ErrBackupCorrupted)) return ui::Tr("backup_copy_unreadable");
  if (errors::Is(err, ErrBackupSequenceRollback)) return ui::Tr("backup_rollback_error");
  // Whatever matched nothing above ends here with the general text.
  return ui::Tr("backup_operation_failed");
}

// Steps are compared by number. With current at 3, steps 1 and 2 get the tick, step 3 the filled
// dot and step 4 the hollow one.
StepLine BackupStepText(int step, int current, const std::string& label) {
  if (current == 0) current = BackupStepUpload;
  if (step < current) return {"✓ " + label, ui::ColorTextMuted};
  if (step == current) return {"● " + label, ui::ColorAccent};
  return {"○ " + label, ui::ColorTextFaint};
}

BackupSetting::BackupSetting(ui::OverlayStack* window, std::shared_ptr<BackupPresenter> presenter,
                             std::shared_ptr<usecases::IClientPolicyRefreshUseCase> policyRefresh)
    : window_(window),
      presenter_(std::move(presenter)),
      policyRefresh_(std::move(policyRefresh)),
      modal_(ui::Tr("restore_browser_title"), window) {
  // The result of the post is dropped on purpose: a task that could not be queued is not reported
  // or tried again here.
  PostToUi = [](std::function<void()> task) { (void)ui::RunOnUiThread(std::move(task)); };
  OpenBrowser = [](std::string_view url) { return ui::OpenURL(url); };
  modal_.OnDismiss = [this] { DismissModal(); };
  // Set before the listener is registered, because a listener that finds self null does nothing.
  alive_->self = this;
  if (presenter_) {
    // The presenter calls its listeners on the task that made the change;
    // the rebuild belongs on the UI thread.
    presenter_->OnChanged([weak = std::weak_ptr<Alive>(alive_)] {
      const std::shared_ptr<Alive> alive = weak.lock();
      if (!alive) return;
      // The lock is held across the PostToUi call below. The destructor takes the same lock to
      // clear self, so the section cannot go away while this task is using it.
      std::lock_guard lock(alive->mu);
      if (alive->self == nullptr) return;
      alive->self->PostToUi([weak] {
        // Checked a second time because the section may be destroyed between the post and its run.
        // No lock is taken: self is written in the constructor and destructor, which run on this
        // same UI thread.
        if (const std::shared_ptr<Alive> now = weak.lock(); now && now->self) now->self->OnChanged();
      });
    });
  }
}

BackupSetting::~BackupSetting() {
  {
    // Clearing self under the lock waits for a listener that is just posting and turns later ones
    // away. The inner scope releases the lock before Stop runs.
    std::lock_guard lock(alive_->mu);
    alive_->self = nullptr;
  }
  Stop();
}

// Cancels the browser's load and restore as well as both sign-ins. The connecting flags are not
// reset here; a waiter notices its ended context and posts a silent Finish, which resets them
// while the section is alive.
void BackupSetting::Stop() {
  if (browser_) {
    browser_->CancelLoad();
    browser_->CancelRestore();
  }
  if (driveCancel_) driveCancel_();
  if (dropboxCancel_) dropboxCancel_();
  driveCancel_ = nullptr;
  dropboxCancel_ = nullptr;
}

// Exactly one listener hears a toast: the one with a level if it is set, else the plain one, which
// loses the level.
void BackupSetting::EmitToast(ToastLevel level, const std::string& text) {
  if (OnToastLevel) {
    OnToastLevel(level, text);
  } else if (OnToast) {
    OnToast(text);
  }
}

void BackupSetting::DismissModal() {
  if (restoring) {
    // The browser's own cancel also ends a restore whose task has not yet
    // registered with the presenter.
    if (browser_) browser_->CancelRestore();
    // Returns without hiding anything, so restoring stays as it is and the modal remains open for
    // the outcome.
    if (presenter_) presenter_->CancelBackup();
    return;
  }
  if (browser_) browser_->CancelLoad();
  ++restoreAttempt;
  // Hide has to come before the move below: Modal() picks shown_ while it is set and would fall
  // back to modal_ once it is empty.
  Modal().Hide();
  retired_ = std::move(shown_);
}

void BackupSetting::ShowRestoreBrowser() {
  if (restoring) return;
  if (ShowRestoreBrowserHook) {
    ShowRestoreBrowserHook();
    return;
  }
  // The host is made on the first opening and reused, while browser_ is replaced on each opening.
  if (!host_) host_ = NewBrowserHost();
  // The qualified name is needed, since the member function of the same name hides the free one
  // inside this class.
  browser_ = features::cloud_backup::ShowRestoreBrowser(host_.get(), presenter_);
}

void BackupSetting::StartGoogleDriveConnect(bool retried) {
  if (!presenter_) return;
  // The time limit covers both asking the presenter for a flow and the later wait for the
  // browser's answer.
  auto [ctx, cancel] = Context::Background().WithTimeout(ConnectLimit);
  Result<adapters::OAuthFlow> flow = presenter_->Connect(ctx);
  Error failed;
  if (!flow.ok()) {
    failed = flow.error();
  } else if (Error bad = ui::ValidateWebUrl(flow->URL)) {
    failed = bad;
  }
  if (failed) {
    cancel();
    // The first attempt's flag would otherwise stay set with no flow left.
    if (retried && connecting_) {
      connecting_ = false;
      OnChanged();
    }
    // A missing client setup gets its own translated text; other failures show the error's message
    // as it is.
    EmitToast(ToastLevel::Error, errors::Is(failed, adapters::ErrOAuthClientNotConfigured)
                                     ? ui::Tr("backup_client_id_missing")
                                     : failed.Message());
    return;
  }
  if (Error err = OpenBrowser(flow->URL)) {
    cancel();
    EmitToast(ToastLevel::Error, err.Message());
    return;
  }
  EmitToast(ToastLevel::Info, ui::Tr("backup_auth_browser_opened"));
  connecting_ = true;
  if (driveCancel_) driveCancel_();
  driveCancel_ = cancel;
  OnChanged();
  Wait(Provider::kDrive, retried, ctx, cancel, std::move(flow).value());
}

void BackupSetting::StartDropboxConnect() {
  if (!presenter_) return;
  auto [ctx, cancel] = Context::Background().WithTimeout(ConnectLimit);
  Result<adapters::OAuthFlow> flow = presenter_->ConnectDropbox(ctx);
  Error failed;
  if (!flow.ok()) {
    failed = flow.error();
  } else if (Error bad = ui::ValidateWebUrl(flow->URL)) {
    failed = bad;
  }
  // Opens the browser only if the flow and its address passed, and puts a failure to open on the
  // same error path as theirs.
  if (!failed) failed = OpenBrowser(flow->URL);
  if (failed) {
    cancel();
    EmitToast(ToastLevel::Error, errors::Is(failed, adapters::ErrOAuthClientNotConfigured)
                                     ? ui::Tr("backup_dropbox_key_missing")
                                     : failed.Message());
    return;
  }
  EmitToast(ToastLevel::Info, ui::Tr("backup_auth_browser_opened"));
  dropboxConnecting_ = true;
  if (dropboxCancel_) dropboxCancel_();
  dropboxCancel_ = cancel;
  OnChanged();
  // Passes false for retried, though Wait repeats a sign-in for Google Drive alone.
  Wait(Provider::kDropbox, false, ctx, cancel, std::move(flow).value());
}

void BackupSetting::Wait(Provider provider, bool retried, Context ctx, Context::CancelFunc cancel,
                         adapters::OAuthFlow flow) {
  // The task touches the section only through posts that find it alive.
  auto post = [weak = std::weak_ptr<Alive>(alive_), this, to_ui = PostToUi](std::function<void(BackupSetting&)> task) {
    // The weak pointer is tested when the task runs on the UI thread, not when it is posted, and
    // this is used only after that test. PostToUi was copied beforehand, so the waiter never reads
    // the member from its own thread.
    to_ui([weak, this, task = std::move(task)] {
      if (weak.lock()) task(*this);
    });
  };
  // The presenter and the policy use case are captured as shared pointers, which keeps them alive
  // for the task even if the section is destroyed meanwhile.
  lib::StartInBackground([post, provider, retried, ctx, cancel, flow = std::move(flow), presenter = presenter_,
                          policy = policyRefresh_] {
    // Whichever comes first: the browser's answer or the end of the flow.
    std::optional<Error> answer;
    while (!ctx.Done()) {
      // A flow without a valid future has nothing to wait for. The empty Error counts as an answer
      // without failure, so it takes the success path.
      if (!flow.Result.valid()) {
        answer = Error();
        break;
      }
      // Waits in slices of 50 ms, so a cancelled or timed-out context is noticed within about that
      // time even if the browser never answers.
      if (flow.Result.wait_for(kConnectPoll) == std::future_status::ready) {
        answer = flow.Result.get();
        break;
      }
    }
    // A flow that ran out of time or was stopped ends silently, whatever
    // the adapter reported as it gave up.
    const bool ended = !answer.has_value() || (*answer && ctx.Done());
    // A success that arrives just as the time runs out still counts, because only an error
    // together with an ended context is treated as an ended flow.
    if (ended) {
      cancel();
      post([provider](BackupSetting& s) { s.Finish(provider, ToastLevel::Info, "", false); });
      return;
    }
    const Error err = *answer;
    if (!err) {
      // This call and the reconcile below use a background context, so the connect limit does not
      // cut them short.
      presenter->Refresh(Context::Background());
      Error copied;
      if (provider == Provider::kDropbox) {
        auto multi = presenter->Multi();
        copied = multi ? multi->ReconcileAllObjects(Context::Background()) : kMultiStorageMissing;
      }
      cancel();
      // The sign-in itself worked, so a failed reconcile is a warning that carries its reason, not
      // an error.
      if (copied) {
        const std::string text = ui::Tr("backup_replication_backfill_failed") + ": " + copied.Message();
        post([provider, text](BackupSetting& s) { s.Finish(provider, ToastLevel::Warning, text, true); });
      } else {
        const std::string text = ui::Tr("backup_auth_success");
        post([provider, text](BackupSetting& s) { s.Finish(provider, ToastLevel::Success, text, true); });
      }
      return;
    }
    // The order matters, as Execute does the policy refresh: it runs only for a first Google Drive
    // attempt whose client identifier was rejected. It returns an Error, so the negation means
    // that the refresh succeeded.
    if (provider == Provider::kDrive && !retried && policy && errors::Is(err, consts::ErrGoogleClientIDRejected) &&
        !policy->Execute(Context::Background())) {
      cancel();
      // One more attempt with the refreshed policy's client identifier; the
      // row keeps showing the connecting state meanwhile.
      post([](BackupSetting& s) { s.StartGoogleDriveConnect(true); });
      return;
    }
    cancel();
    const std::string text = ui::Tr("backup_auth_failed") + ": " + err.Message();
    post([provider, text](BackupSetting& s) { s.Finish(provider, ToastLevel::Error, text, true); });
  });
}

// Reached through Wait's posts, so on the UI thread. The section is rebuilt even when toast is
// false, since the row must leave its connecting state.
void BackupSetting::Finish(Provider provider, ToastLevel level, const std::string& text, bool toast) {
  if (provider == Provider::kDrive) {
    connecting_ = false;
    driveCancel_ = nullptr;
  } else {
    dropboxConnecting_ = false;
    dropboxCancel_ = nullptr;
  }
  if (toast) EmitToast(level, text);
  OnChanged();
}

// The task holds the presenter and not the section, so it may finish after the section is gone.
void BackupSetting::Disconnect(Provider provider) {
  if (!presenter_) return;
  // No confirmation; a failed disconnect leaves the row as the view says.
  lib::StartInBackground([presenter = presenter_, provider] {
    if (provider == Provider::kDrive) {
      (void)presenter->Disconnect(Context::Background());
    } else {
      (void)presenter->DisconnectDropbox(Context::Background());
    }
  });
}

// A row in the kConnecting state matches neither branch, so tapping it does not start a second
// flow.
void BackupSetting::Tap(ProviderAction action, Provider provider) {
  if (action == ProviderAction::kDisconnect) {
    Disconnect(provider);
  } else if (action == ProviderAction::kConnect) {
    if (provider == Provider::kDrive) {
      StartGoogleDriveConnect(false);
    } else {
      StartDropboxConnect();
    }
  }
}

namespace {

// "Last backup: …" by this computer's record, else by the newest snapshot;
// "" when neither is known.
std::string LastFinished(const BackupView& view) {
  if (view.LastBackupAt > 0) return FillBackupText("backup_last_finished_fmt", {BackupLocalMinute(view.LastBackupAt)});
  if (view.LastSnapshot) return FillBackupText("backup_last_finished_fmt", {view.LastSnapshot->FormattedDate});
  return {};
}

}  // namespace

BackupSectionLook BackupSetting::Look() const {
  // The view is taken once, so that the strip, rows and card all describe the same moment. Without
  // a presenter a default view fills the rows, and the strip stays empty.
  const BackupView view = presenter_ ? presenter_->View() : BackupView{};
  BackupSectionLook look;
  // The steps of a run; the manifest goes to every connected provider, and
  // the last step names them all.
  const std::string labels[] = {
      ui::Tr("backup_progress_step_scan"), ui::Tr("backup_progress_step_upload"),
      ui::Tr("backup_progress_step_snapshot"),
      ui::Tr(view.Connected && view.DropboxConnected ? "backup_progress_step_manifest_both"
             : view.DropboxConnected                 ? "backup_progress_step_manifest_dropbox"
                                                     : "backup_progress_step_manifest")};
  // Keeps the index into labels valid when no step is reported yet; step 3, for example, reads
  // labels[2].
  const int current = view.ProgressStep == BackupStepNone ? BackupStepUpload : view.ProgressStep;
  if (presenter_) {
    if (view.State == BackupStateRunning && !view.AutoBackupRunning) {
      // A manual run: the strip says what the run does now, the card below
      // keeps to the buttons' place.
      look.Strip = BackupStripLook{"● " + ui::Tr("backup_progress_title"), ui::ColorAccent,
                                   labels[current - 1], ui::ColorTextMuted,
                                   ui::ColorWarningSoft, ui::ColorWarningEdge};
    } else if (view.AutoBackupRunning) {
      // An automatic run is told apart from a manual one here, but both show the progress card
      // below, which goes by State alone.
      look.Strip = BackupStripLook{"● " + ui::Tr("backup_auto_running_title"), ui::ColorAccent,
                                   ui::Tr("backup_auto_running_detail"), ui::ColorTextMuted, ui::ColorWarningSoft,
                                   ui::ColorWarningEdge};
    } else if ((view.Connected || view.DropboxConnected) && view.LastFailure) {
      // The failure stays on the page after its toast has gone, with the
      // copy that is still safe beside it.
      std::string detail = FillBackupText("backup_last_failed_fmt",
                                          {BackupLocalMinute(view.LastFailedAt), ExplainFailure(view.LastFailure)});
      // The last good backup is appended only if one is known, so the separator never stands at
      // the end alone.
      if (const std::string last = LastFinished(view); !last.empty()) detail += " · " + last;
      look.Strip = BackupStripLook{"● " + ui::Tr("backup_last_failed_title"), ui::ColorError, std::move(detail),
                                   ui::ColorTextMuted, ui::ColorErrorFill, ui::ColorErrorEdge};
    } else if (view.Connected || view.DropboxConnected) {
      std::string detail = ui::Tr("backup_auto_active_detail");
      if (const std::string last = LastFinished(view); !last.empty()) detail += " · " + last;
      look.Strip = BackupStripLook{"● " + ui::Tr("backup_auto_active_title"), ui::ColorSuccess, std::move(detail),
                                   ui::ColorTextMuted, ui::ColorSuccessFill, ui::ColorSuccessEdge};
    } else {
      look.Strip = BackupStripLook{"○ " + ui::Tr("backup_auto_no_cloud_title"), ui::ColorTextMuted,
                                   ui::Tr("backup_auto_no_cloud_detail"), ui::ColorTextFaint, ui::ColorSurface,
                                   ui::ColorSeparator};
    }
  }
  look.Connected = (view.Connected ? 1 : 0) + (view.DropboxConnected ? 1 : 0);
  // A connected provider offers Disconnect even while its connecting flag is set; the flag matters
  // only for a row that is not connected.
  auto row = [](bool connected, bool flag, const std::string& email, const char* name, const char* desc) {
    ProviderRowLook r;
    r.Name = ui::Tr(name);
    if (connected) {
      r.Status = email.empty() ? ui::Tr("backup_provider_connected_status") : email;
      r.Action = ProviderAction::kDisconnect;
    } else {
      r.Status = ui::Tr(desc);
      r.Action = flag ? ProviderAction::kConnecting : ProviderAction::kConnect;
    }
    return r;
  };
  look.Drive = row(view.Connected, connecting_, view.AccountEmail, "backup_provider_gdrive", "backup_provider_gdrive_desc");
  look.Dropbox = row(view.DropboxConnected, dropboxConnecting_, view.DropboxEmail, "backup_provider_dropbox",
                     "backup_provider_dropbox_desc");
  // There is no default branch: a state not listed leaves Manual empty, and no card is shown.
  switch (view.State) {
    case BackupStateNoProvider:
    case BackupStateReady:
    case BackupStateDone: {
      ManualCardLook card;
      // A file restore also blocks a new run, even when the state is otherwise ready.
      card.RunEnabled = view.State != BackupStateNoProvider && !restoring;
      if (view.UnreadableFiles > 0) card.Warning = i18n::Plural("backup_toast_unreadable", view.UnreadableFiles);
      if (view.OtherBackup)
        card.OtherBackup = OtherBackupSummary(*view.OtherBackup) + " " + ui::Tr("backup_other_account_detail");
      if (view.LastRunInterrupted) card.Interrupted = ui::Tr("backup_last_run_interrupted");
      if (!view.GoogleClientBefore.empty())
        card.ClientChanged = FillBackupText("backup_google_client_changed_fmt", {view.GoogleClientBefore});
      look.Manual = card;
      break;
    }
    case BackupStateRunning: {
      ManualCardLook card;
      card.Progress = true;
      // A fraction of 0 or less would draw an empty bar, so 0.35 takes its place; 0.2 stays 0.2.
      card.Fraction = view.ProgressFraction > 0 ? view.ProgressFraction : 0.35;
      // The raw ProgressStep can be passed on, as BackupStepText itself reads 0 as the upload
      // step.
      for (int step = 1; step <= 4; ++step) card.Steps.push_back(BackupStepText(step, view.ProgressStep, labels[step - 1]));
      card.Current = current;
      look.Manual = card;
      break;
    }
  }
  return look;
}

}  // namespace hollvane::features::cloud_backup
