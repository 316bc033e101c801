/*
 * Runs cloud backups and keeps the one BackupView that listeners read. Refresh rebuilds the view
 * from the providers, the run record and the newest snapshot. A run takes the presenter's single
 * run slot, then the operation hold, loads its inputs, syncs media, creates a snapshot and records
 * the result. The view, the listener list and the cancel function share mu_, which is released
 * before listeners are called, so a listener can read the view again. A snapshot the account's
 * keys cannot open is not written over: it is offered for replacement, and only after the keys
 * have been confirmed as current.
 */
#include "services/desktop/features/cloud_backup/model/backup_presenter.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "core/data/adapters/storage/manifest_ids.h"
#include "core/data/consts/errors.h"
#include "core/lib/error.h"
#include "core/data/adapters/e2e/stream.h"
#include "core/usecases/backup/backup_fingerprint.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_other_account.h"
#include "core/usecases/backup/backup_oauth_keyring_key.h"
#include "core/usecases/backup/backup_own_snapshots.h"
#include "services/desktop/features/cloud_backup/model/backup_run_record.h"
#include "services/desktop/shared/lib/text.h"

namespace hollvane::features::cloud_backup {

const Error ErrBackupUseCasesMissing = errors::New("backup use cases not configured");
const Error ErrBackupAlreadyRunning = errors::New("backup already running");
const Error ErrBackupStateMissing = errors::New("backup state not configured");
const Error ErrNoGoogleOAuth = errors::New("no google oauth configured");
const Error ErrNoDropboxOAuth = errors::New("no dropbox oauth configured");
const Error ErrBackupKeysUnconfirmed = errors::New("backup: the account's current keys are not confirmed here");
const Error ErrBackupKeysChangedElsewhere = errors::New("backup: the account's keys were changed on another computer");

using ProviderList = std::vector<std::shared_ptr<adapters::ICloudStorageProvider>>;

// What LoadBackupInputs hands to RunBackupSteps. Which fields are filled depends on the way out:
// with no stored manifest only keys and sequence are set, and with `unchanged` set the manifest
// was never opened, so objects and previous are empty.
struct BackupPresenter::RunInputs {
  // The sequence the run builds on; a new snapshot gets this plus one.
  int64_t sequence = 0;
  std::map<std::string, models::BackupObjectRecord> objects;
  // Set only for an automatic run that opened the newest manifest; a manual run leaves it empty so
  // that its snapshot is not skipped.
  std::optional<models::BackupManifest> previous;
  usecases::BackupKeys keys;
  // The newest stored manifest's sealed bytes, by their digest; zero when
  // none is stored.
  adapters::primitives::Sha256Digest sealed{};
  // An automatic run that found the library as the newest snapshot holds
  // it: nothing is synced or written.
  std::optional<usecases::BackupUnchangedResult> unchanged;
  // The connected providers that do not hold the newest stored snapshot,
  // with its sequence and, when there are any, its sealed bytes.
  ProviderList lacking_newest;
  int64_t newest_sequence = 0;
  // Filled only when lacking_newest is not empty, to spare a copy of the manifest otherwise.
  models::Bytes newest_sealed;
};

// The run's mark in app_state, from the moment the run knows its account
// to its end on any way out; only a run that is killed leaves it. Written
// outside the run's context, which a cancelled run has ended already.
class BackupPresenter::RunMark {
 public:
  // A mark that cannot be written is logged and the run goes on, since the record only serves the
  // view. The mark keeps a reference to the presenter, which must therefore outlive it.
  RunMark(const BackupPresenter& presenter, int64_t account) : p_(presenter), account_(account) {
    if (p_.d_.access.State)
      p_.LogRecordFailure(MarkBackupRunStarted(Context::Background(), *p_.d_.access.State, account_, Now()));
  }
  RunMark(const RunMark&) = delete;
  RunMark& operator=(const RunMark&) = delete;
  // Runs on every return from RunBackupSteps after the mark was made. finished_ is still empty
  // when the run failed or was cancelled, so the record's end is written without a completion
  // time.
  ~RunMark() {
    if (p_.d_.access.State)
      p_.LogRecordFailure(MarkBackupRunEnded(Context::Background(), *p_.d_.access.State, account_, finished_));
  }
  // The run completed at `at`.
  void Finished(Time at) { finished_ = at; }
  static Time Now() { return std::chrono::system_clock::now(); }

 private:
  const BackupPresenter& p_;
  const int64_t account_;
  std::optional<Time> finished_;
};

// Takes the result of a record write as it comes: an empty error logs nothing, so callers need no
// check of their own.
void BackupPresenter::LogRecordFailure(const Error& err) const {
  if (err && d_.log) d_.log->Warn("backup presenter: run record", {{"err", err}});
}

// --- View and listeners -------------------------------------------------------

BackupView BackupPresenter::View() const {
  std::shared_lock lock(mu_);
  return view_;
}

void BackupPresenter::OnChanged(std::function<void()> listener) {
  std::unique_lock lock(mu_);
  onChanged_.push_back(std::move(listener));
}

bool BackupPresenter::HasConnectedProvider() const {
  std::shared_lock lock(mu_);
  return view_.Connected || view_.DropboxConnected;
}

void BackupPresenter::SetProgress(BackupStep step, std::string text, double fraction) {
  {
    std::unique_lock lock(mu_);
    view_.ProgressStep = step;
    view_.ProgressFraction = fraction;
    view_.ActiveStepText = std::move(text);
  }
  Notify();
}

// Copies the listeners under the lock and calls them after it is released. A listener that calls
// View() or OnChanged() would otherwise lock mu_ a second time on the same thread. Callers must
// not hold mu_ either.
void BackupPresenter::Notify() const {
  std::vector<std::function<void()>> listeners;
  {
    std::shared_lock lock(mu_);
    listeners = onChanged_;
  }
  for (const auto& listener : listeners)
    if (listener) listener();
}

// The combined storage takes precedence over the single one when both are configured; the result
// is null when neither is, which callers check.
std::shared_ptr<adapters::IBackupStorageAdapter> BackupPresenter::ListingStorage() const {
  if (d_.access.Multi) return d_.access.Multi;
  return d_.storage;
}

bool BackupPresenter::IsAnyProviderConnected(const Context& ctx) const {
  if (d_.access.Multi) return !d_.access.Multi->ActiveProviders(ctx).empty();
  return (d_.storage && d_.storage->IsConnected(ctx)) ||
         (d_.access.DropboxOAuth && d_.access.DropboxOAuth->IsConnected(ctx)) ||
         (d_.access.Dropbox && d_.access.Dropbox->IsConnected(ctx));
}

// --- Refresh --------------------------------------------------------------------

BackupPresenter::ProviderState BackupPresenter::RefreshProvider(const Context& ctx, adapters::IOAuthAdapter* oauth,
                                                                adapters::ICloudStorageProvider* provider,
                                                                const char* failure) const {
  // Starts as not connected with no address. A provider whose address cannot be read still comes
  // back as connected, with an empty address, so a failed lookup does not look like a sign-out.
  ProviderState out;
  Error err;
  if (oauth) {
    if (!oauth->IsConnected(ctx)) return out;
    out.connected = true;
    Result<std::string> email = oauth->AccountEmail(ctx);
    if (email.ok()) return {true, *email};
    err = email.error();
    if (provider) {
      // The adapter may not have learnt the address yet; the provider's
      // account answer is kept so that the next refresh needs no request.
      Result<std::string> asked = provider->GetAccountEmail(ctx);
      if (asked.ok() && !asked->empty()) {
        out.email = *asked;
        if (Error stored = oauth->SetAccountEmail(*asked); stored && d_.log) d_.log->Warn(failure, {{"err", stored}});
        return out;
      }
      // When the provider answers with an empty address, the OAuth adapter's error is kept and
      // logged; when it fails as well, its own error replaces that one.
      if (!asked.ok()) err = asked.error();
    }
  } else if (provider) {
    if (!provider->IsConnected(ctx)) return out;
    out.connected = true;
    Result<std::string> email = provider->GetAccountEmail(ctx);
    if (email.ok()) return {true, *email};
    err = email.error();
  } else {
    return out;
  }
  if (err && d_.log) d_.log->Warn(failure, {{"err", err}});
  return out;
}

// An empty result means the record could not be read, for instance because the keys are not
// available; Refresh then leaves the last backup time and the interrupted flag as they were.
std::optional<BackupRunRecord> BackupPresenter::ReadRunRecord(const Context& ctx) const {
  if (!d_.access.Keys || !d_.access.State) return std::nullopt;
  Result<usecases::BackupKeys> keys = d_.access.Keys->Execute(ctx);
  if (!keys.ok()) return std::nullopt;
  Result<BackupRunRecord> record = ReadBackupRunRecord(ctx, *d_.access.State, keys->AccountID);
  if (!record.ok()) {
    LogRecordFailure(record.error());
    return std::nullopt;
  }
  return *record;
}

// Opens the newest manifest and returns it only if it is the one the listing named. `others` is an
// extra result: it is filled when the manifest belongs to another account and ExamineUnopened
// agrees, and in that case the function itself still returns nothing.
std::optional<models::BackupManifest> BackupPresenter::LoadVerifiedSnapshot(
    const Context& ctx, int64_t sequence, std::optional<OtherAccountBackup>& others) const {
  if (sequence <= 0 || !d_.access.Keys || !d_.access.Manifest) return std::nullopt;
  Result<usecases::BackupKeys> keys = d_.access.Keys->Execute(ctx);
  if (!keys.ok()) return std::nullopt;
  Result<int64_t> trusted = Sequence(ctx, keys->AccountID);
  if (!trusted.ok()) return std::nullopt;
  usecases::BackupRestoreManifestLoadRequest req;
  req.AccountID = keys->AccountID;
  req.Keys = keys->Epochs;
  req.CurrentSequence = *trusted;
  Result<models::BackupManifest> m = d_.access.Manifest->Execute(ctx, req);
  if (!m.ok() && errors::Is(m.error(), consts::ErrBackupOtherAccount)) {
    // Offered only once the account's current keys are confirmed held here.
    if (Result<OtherAccountBackup> found = ExamineUnopened(ctx, *keys); found.ok()) others = *std::move(found);
  }
  // Another computer may write a snapshot between the listing and this load. If the listing said
  // 12 and the manifest opened is 13, the size listed for 12 would be shown with the contents of
  // 13, so the result is dropped.
  if (!m.ok() || m->Sequence != sequence) return std::nullopt;
  return std::move(*m);
}

std::vector<std::shared_ptr<adapters::ICloudStorageProvider>> BackupPresenter::ConnectedProviders(
    const Context& ctx) const {
  if (d_.access.Multi) return d_.access.Multi->ActiveProviders(ctx);
  if (d_.storage && d_.storage->IsConnected(ctx)) return {d_.storage};
  return {};
}

Result<std::set<std::string>> BackupPresenter::OwnMarks(const Context& ctx, int64_t account_id) const {
  if (!d_.access.State) return std::set<std::string>{};
  return usecases::OwnSnapshotMarks(ctx, *d_.access.State, account_id);
}

void BackupPresenter::RememberOwn(const Context& ctx, int64_t account_id, std::span<const uint8_t> sealed) const {
  if (!d_.access.State) return;
  // Only what a later damaged copy is known by depends on it.
  if (Error err = usecases::RememberOwnSnapshot(ctx, *d_.access.State, account_id, sealed); err && d_.log)
    d_.log->Warn("backup presenter: remember own snapshot", {{"err", err}});
}

// Sorts the manifests that the keys do not open into another account's and damaged ones. The key
// check comes first: with outdated keys, the account's own newer snapshots would fail to open too
// and could be offered for replacement.
Result<OtherAccountBackup> BackupPresenter::ExamineUnopened(const Context& ctx, const usecases::BackupKeys& keys) const {
  if (!d_.confirmKeys) return ErrBackupKeysUnconfirmed;
  HV_RETURN_IF_ERROR(d_.confirmKeys(ctx, keys));
  HV_ASSIGN_OR_RETURN(std::set<std::string> own, OwnMarks(ctx, keys.AccountID));
  const usecases::UnopenedManifests found = usecases::FindUnopenedManifests(
      ctx, ConnectedProviders(ctx), *d_.access.Manifest, keys.AccountID, keys.Epochs, std::move(own));
  // With nothing of another account found there is nothing to offer, so the answer is an error:
  // the damaged-snapshot one if damaged manifests were found, the plain decryption one if not.
  if (found.Others.empty()) return found.Damaged.empty() ? consts::ErrBackupDecryption : usecases::ErrBackupSnapshotDamaged;
  if (!found.Damaged.empty() && d_.log)
    d_.log->Warn("backup presenter: damaged snapshots kept", {{"files", static_cast<int64_t>(found.Damaged.size())}});
  OtherAccountBackup out;
  for (const usecases::OtherAccountManifest& m : found.Others) {
    const std::string id = m.Provider->ProviderID();
    // A provider is named once however many manifests it holds, while Files gets an entry for
    // each. Two manifests on one provider give one name and two files.
    if (std::find(out.Providers.begin(), out.Providers.end(), id) == out.Providers.end()) out.Providers.push_back(id);
    out.LatestAt = std::max(out.LatestAt, m.Info.UpdatedAt);
    // These pairs of provider and file are what the user confirms; RemoveOtherBackup later passes
    // exactly this list to the deletion.
    out.Files.emplace_back(id, m.Info.ID);
  }
  return out;
}

// Turns a failed open into the answer for the user. `err` is returned unchanged when another
// account's backup was found and is now shown for a decision. If the examination fails, its more
// exact error is returned and an offer shown earlier is withdrawn.
Error BackupPresenter::RefuseUnopened(const Context& ctx, const Error& err) {
  Result<usecases::BackupKeys> keys = d_.access.Keys->Execute(ctx);
  if (!keys.ok()) return err;
  Result<OtherAccountBackup> found = ExamineUnopened(ctx, *keys);
  if (!found.ok()) {
    ShowOtherBackup(std::nullopt);
    return found.error();
  }
  ShowOtherBackup(*std::move(found));
  return err;
}

void BackupPresenter::ShowOtherBackup(std::optional<OtherAccountBackup> others) {
  {
    std::unique_lock lock(mu_);
    view_.OtherBackup = std::move(others);
    // The newest snapshot stored is not this account's to show.
    if (view_.OtherBackup) view_.LastSnapshot.reset();
  }
  Notify();
}

// Asks the providers, the record and the listing first and takes mu_ only to store the answers, so
// that slow requests do not block readers of the view.
void BackupPresenter::Refresh(const Context& ctx) {
  const ProviderState google =
      RefreshProvider(ctx, d_.access.GoogleOAuth.get(), d_.storage.get(), "backup presenter: get email");
  // Without its OAuth adapter Dropbox counts as not connected.
  const ProviderState dropbox =
      d_.access.DropboxOAuth ? RefreshProvider(ctx, d_.access.DropboxOAuth.get(), d_.access.Dropbox.get(),
                                               "backup presenter: get dropbox email")
                             : ProviderState{};
  const bool any = google.connected || dropbox.connected;
  const std::optional<BackupRunRecord> record = ReadRunRecord(ctx);

  bool listed = false;
  // Zero doubles as "no snapshot": the loop accepts only sequences above it, so an empty listing
  // and one without a positive sequence both clear the snapshot shown.
  int64_t highest = 0, listed_size = 0;
  std::optional<models::BackupManifest> checked;
  std::optional<OtherAccountBackup> others;
  std::string client_before;
  if (std::shared_ptr<adapters::IBackupStorageAdapter> storage = ListingStorage(); any && storage) {
    std::vector<adapters::BackupManifestInfo> infos;
    Error list_err = storage->ListManifests(ctx, infos);
    client_before = GoogleClientBefore(ctx, list_err);
    if (!list_err) {
      listed = true;
      for (const adapters::BackupManifestInfo& info : infos) {
        // Strictly greater, so of several entries with the same sequence the first one's size is
        // kept: sizes 10 and 11 listed for sequence 7 give 10.
        if (info.Sequence > highest) {
          highest = info.Sequence;
          listed_size = info.Size;
        }
      }
      checked = LoadVerifiedSnapshot(ctx, highest, others);
    }
  }

  {
    std::unique_lock lock(mu_);
    view_.Connected = google.connected;
    view_.AccountEmail = google.email;
    view_.DropboxConnected = dropbox.connected;
    view_.DropboxEmail = dropbox.email;
    view_.GoogleClientBefore = client_before;
    if (record) {
      view_.LastBackupAt = record->FinishedAt;
      // The mark of a run under way here is that run's own.
      view_.LastRunInterrupted = record->Unfinished && view_.State != BackupStateRunning;
    }
    if (!any) {
      view_.State = BackupStateNoProvider;
      view_.LastSnapshot.reset();
      view_.OtherBackup.reset();
    } else {
      // Only the no-provider state is lifted here; a running or finished state must survive a
      // refresh made meanwhile.
      if (view_.State == BackupStateNoProvider) view_.State = BackupStateReady;
      // Replaced even by an empty value after a successful listing, which withdraws an outdated
      // offer. When the listing failed, the offer and the snapshot shown both stay, because
      // nothing new is known about them.
      if (listed) view_.OtherBackup = others;
      if (others) {
        view_.LastSnapshot.reset();
      } else if (listed && highest == 0) {
        view_.LastSnapshot.reset();
      } else if (listed && checked) {
        view_.LastSnapshot = BackupSnapshotStatsOf(listed_size, *checked);
      } else if (listed && (!view_.LastSnapshot || view_.LastSnapshot->Sequence != highest)) {
        // The manifest could not be verified, so only what the listing tells is shown: sequence 12
        // appears as "#12" with its size. Details already shown for the same sequence are better
        // and are kept by the condition above.
        view_.LastSnapshot =
            BackupSnapshotStats{highest, "#" + std::to_string(highest), "", lib::FileSize(listed_size)};
      }
    }
  }
  Notify();
}

// --- Connections ----------------------------------------------------------------

Result<adapters::OAuthFlow> BackupPresenter::Connect(const Context& ctx) {
  if (!d_.access.GoogleOAuth) return ErrNoGoogleOAuth;
  return d_.access.GoogleOAuth->StartAuthFlow(ctx);
}

Result<adapters::OAuthFlow> BackupPresenter::ConnectDropbox(const Context& ctx) {
  if (!d_.access.DropboxOAuth) return ErrNoDropboxOAuth;
  return d_.access.DropboxOAuth->StartAuthFlow(ctx);
}

Error BackupPresenter::Disconnect(const Context& ctx) { return DisconnectOAuth(ctx, d_.access.GoogleOAuth.get(), true); }

Error BackupPresenter::DisconnectDropbox(const Context& ctx) {
  return DisconnectOAuth(ctx, d_.access.DropboxOAuth.get(), false);
}

// Shared by both providers; `google` selects the view fields and whether the stored client is
// forgotten. A missing adapter counts as already disconnected. If the adapter's Disconnect fails,
// the view is left as it was.
Error BackupPresenter::DisconnectOAuth(const Context& ctx, adapters::IOAuthAdapter* oauth, bool google) {
  if (!oauth) return {};
  HV_RETURN_IF_ERROR(oauth->Disconnect(ctx));
  // Disconnecting is how the user leaves a backup of an earlier client
  // behind: the next connection's backup records its own client.
  if (google && d_.access.State) {
    if (Error err = d_.access.State->Set(ctx, usecases::kGoogleDriveBackupClientKey, ""); err && d_.log)
      d_.log->Warn("backup presenter: forget google client", {{"err", err}});
  }
  {
    std::unique_lock lock(mu_);
    if (google) {
      view_.Connected = false;
      view_.AccountEmail.clear();
      view_.GoogleClientBefore.clear();
    } else {
      view_.DropboxConnected = false;
      view_.DropboxEmail.clear();
    }
    // Checked after the flags above have changed: the state falls back to no provider only when
    // the other provider is disconnected as well.
    if (!view_.Connected && !view_.DropboxConnected) view_.State = BackupStateNoProvider;
  }
  Notify();
  return {};
}

// --- Backup runs -----------------------------------------------------------------

void BackupPresenter::CancelBackup() {
  {
    std::unique_lock lock(mu_);
    if (cancelFunc_) {
      // Only asks the run to stop. cancelFunc_ stays set and the state stays running until Run has
      // seen its steps return, so a new run cannot start while the cancelled one is still
      // unwinding.
      cancelFunc_();
    } else if (view_.State != BackupStateNoProvider) {
      // Clears a finished run's state; without a provider there is nothing
      // to be ready for.
      view_.State = BackupStateReady;
    }
  }
  Notify();
}

Result<BackupRunOutcome> BackupPresenter::RunBackup(const Context& ctx, const std::string& version, bool automatic) {
  return Run(ctx, version, automatic, nullptr);
}

Result<BackupRunOutcome> BackupPresenter::ReplaceOtherBackup(const Context& ctx, const std::string& version,
                                                             const OtherAccountBackup& confirmed) {
  return Run(ctx, version, false, &confirmed);
}

// The frame around each run: it takes the slot, resets the view, calls RunBackupSteps and puts the
// view in order whatever the result. Errors found before the slot is taken return without touching
// the view.
Result<BackupRunOutcome> BackupPresenter::Run(const Context& ctx, const std::string& version, bool automatic,
                                              const OtherAccountBackup* replace) {
  if (!d_.mediaSync || !d_.snapshotCreate || !d_.access.Keys || !d_.access.Manifest) return ErrBackupUseCasesMissing;
  // A manual run skips this check and meets a missing provider in LoadBackupInputs, after the view
  // has shown it starting; an automatic one ends here without a change on screen.
  if (automatic && !IsAnyProviderConnected(ctx)) return consts::ErrBackupNotConnected;

  auto [run_ctx, cancel] = ctx.WithCancel();
  {
    std::unique_lock lock(mu_);
    // A set cancelFunc_ is the sign of a run under way. Test and assignment happen under one
    // exclusive lock, so of two simultaneous calls exactly one gets the slot.
    if (cancelFunc_) {
      lock.unlock();
      // The context was derived before the slot was known to be free, so the refused call ends its
      // own; the running backup's context is not affected.
      cancel();
      // The press that met it is answered with this; the log says so too.
      if (d_.log) d_.log->Info("backup presenter: run refused", {{"err", ErrBackupAlreadyRunning}, {"background", automatic}});
      return ErrBackupAlreadyRunning;
    }
    cancelFunc_ = cancel;
    view_.Error.clear();
    view_.UnreadableFiles = 0;
    view_.LastRunInterrupted = false;
    view_.State = BackupStateRunning;
    view_.ProgressStep = BackupStepScan;
    view_.ProgressFraction = 0.05;
    view_.AutoBackupRunning = automatic;
  }
  Notify();

  Result<BackupRunOutcome> out = RunBackupSteps(run_ctx, version, automatic, replace);

  if (!out.ok() && d_.log)
    d_.log->Error("backup presenter: start backup", {{"err", out.error()}, {"background", automatic}});
  cancel();
  // The page tells a failure until a run completes, long after its toast
  // has gone; a cancelled run was stopped on purpose.
  const bool failed = !out.ok() && !errors::Is(out.error(), context_errors::ErrCanceled);
  {
    std::unique_lock lock(mu_);
    // Frees the slot. It must come after RunBackupSteps has returned, when the operation hold and
    // the run mark have already been destroyed.
    cancelFunc_ = nullptr;
    view_.AutoBackupRunning = false;
    // Only a state still marked running is changed: the steps may have set it to done, and a
    // disconnect during the run may have set it to no provider.
    if (view_.State == BackupStateRunning) view_.State = BackupStateReady;
    if (out.ok()) {
      view_.LastFailure = Error();
      view_.LastFailedAt = 0;
    } else if (failed) {
      // A cancelled run reaches neither branch, so the failure of an earlier run stays on the
      // page.
      view_.LastFailure = out.error();
      view_.LastFailedAt = UnixSeconds(RunMark::Now());
    }
  }
  Notify();
  return out;
}

// The order matters: the hold comes first, so that removing another account's backup, reading the
// newest manifest and writing the next one are covered by the same lock. Being declared before the
// mark, the hold is also destroyed after it, so the end of the run is recorded while the operation
// is still held.
Result<BackupRunOutcome> BackupPresenter::RunBackupSteps(const Context& ctx, const std::string& version,
                                                         bool automatic, const OtherAccountBackup* replace) {
  HV_ASSIGN_OR_RETURN(const OperationHold hold, HoldOperation(ctx));
  if (replace) HV_RETURN_IF_ERROR(RemoveOtherBackup(ctx, *replace));

  Result<RunInputs> inputs = LoadBackupInputs(ctx, automatic);
  if (!inputs.ok()) {
    // Never written over: the user is shown what is there and decides.
    if (errors::Is(inputs.error(), consts::ErrBackupOtherAccount)) return RefuseUnopened(ctx, inputs.error());
    return inputs.error();
  }
  RunInputs in = std::move(inputs).value();
  // Made only now because the record belongs to an account and the keys name it. A run that fails
  // while loading its inputs leaves no mark.
  RunMark mark(*this, in.keys.AccountID);
  if (in.unchanged) {
    // Even with an unchanged library, the newest snapshot is first copied to the connected
    // providers that lack it; if that fails, the run fails and is not counted as finished.
    HV_RETURN_IF_ERROR(StoreNewestWhereMissing(ctx, in));
    return FinishSkippedRun(mark, in.unchanged->UnreadableFiles);
  }

  usecases::BackupMediaSyncRequest sync;
  sync.Keys = in.keys;
  sync.NK = in.keys.Name;
  sync.ExistingObjects = std::move(in.objects);
  sync.Progress = MediaSyncProgressCallback();
  Result<usecases::BackupMediaSyncResult> synced = d_.mediaSync->Execute(ctx, sync);
  if (!synced.ok()) {
    FailBackupRun(synced.error());
    return synced.error();
  }

  // Media sync reports between 0.1 and 0.8, so the bar moves on from there to 0.85 and then 0.95
  // for the manifest.
  SetProgress(BackupStepSnapshot, "", 0.85);
  usecases::BackupSnapshotCreateRequest snap;
  // With the newest snapshot at 12 this one becomes 13. With none stored, in.sequence is the
  // trusted sequence, so the count goes on from there and does not restart at 1.
  snap.Sequence = in.sequence + 1;
  snap.AppVersion = version;
  snap.KeyEpoch = in.keys.Master.Epoch;
  snap.MK = in.keys.Master.Key;
  snap.AccountID = in.keys.AccountID;
  snap.Objects = std::move(synced->Objects);
  snap.PreviousManifest = std::move(in.previous);
  Result<usecases::BackupSnapshotCreateResult> made = d_.snapshotCreate->Execute(ctx, std::move(snap));
  if (!made.ok()) {
    FailBackupRun(made.error());
    return made.error();
  }

  const BackupRunOutcome outcome{made->Skipped, synced->UnreadableFiles};
  if (made->Skipped) {
    // Nothing new was written, so the newest stored snapshot is still the current one and the
    // providers lacking it are served as in an unchanged run. The digest remembered below is
    // therefore that of the sealed bytes read at the start.
    HV_RETURN_IF_ERROR(StoreNewestWhereMissing(ctx, in));
    RememberSnapshot(ctx, in.keys, made->Manifest, in.sealed);
    return FinishSkippedRun(mark, outcome.UnreadableFiles);
  }

  // Comes before the run counts as finished: if the trusted sequence cannot be stored, the run
  // returns the error and the mark ends without a completion time. The two calls after it only log
  // their failures.
  HV_RETURN_IF_ERROR(RememberSequence(ctx, in.keys.AccountID, made->Manifest.Sequence));
  RememberOwn(ctx, in.keys.AccountID, made->SealedStart);
  RememberSnapshot(ctx, in.keys, made->Manifest, made->SealedSha256);
  SetProgress(BackupStepManifest, "", 0.95);
  // Taken once, so that the stored record and the view give the same completion time.
  const Time done = RunMark::Now();
  mark.Finished(done);
  {
    std::unique_lock lock(mu_);
    view_.LastBackupAt = UnixSeconds(done);
    view_.State = BackupStateDone;
    view_.ProgressStep = BackupStepNone;
    view_.ProgressFraction = 1;
    view_.LastSnapshot = BackupSnapshotStatsOf(made->SealedBytesLen, made->Manifest);
    view_.UnreadableFiles = outcome.UnreadableFiles;
    view_.OtherBackup.reset();
  }
  Notify();
  return outcome;
}

BackupRunOutcome BackupPresenter::FinishSkippedRun(RunMark& mark, int64_t unreadable_files) {
  const Time done = RunMark::Now();
  mark.Finished(done);
  {
    std::unique_lock lock(mu_);
    view_.LastBackupAt = UnixSeconds(done);
    view_.ProgressStep = BackupStepNone;
    view_.ProgressFraction = 1;
    // Done is shown together with the snapshot's details; if the view has none, for example
    // because no refresh has read them yet, the state is only ready.
    view_.State = view_.LastSnapshot ? BackupStateDone : BackupStateReady;
    view_.UnreadableFiles = unreadable_files;
    view_.OtherBackup.reset();
  }
  Notify();
  return BackupRunOutcome{true, unreadable_files};
}

// Copies the sealed bytes as they are, under their existing sequence, so nothing is encrypted
// again. The first provider that fails ends the run, and those after it in the list are not tried.
Error BackupPresenter::StoreNewestWhereMissing(const Context& ctx, const RunInputs& in) {
  if (in.lacking_newest.empty()) return {};
  SetProgress(BackupStepManifest, "", 0.95);
  for (const auto& provider : in.lacking_newest) {
    // A fresh reader for each provider, since saving reads it through to the end.
    adapters::e2e::SpanSource reader(in.newest_sealed);
    if (Error err = provider->SaveManifest(ctx, in.newest_sequence, reader,
                                           static_cast<int64_t>(in.newest_sealed.size()))) {
      err = errors::Wrap(err, "backup: save manifest in " + provider->ProviderID());
      FailBackupRun(err);
      return err;
    }
  }
  return {};
}

void BackupPresenter::RememberSnapshot(const Context& ctx, const usecases::BackupKeys& keys,
                                       const models::BackupManifest& m,
                                       const adapters::primitives::Sha256Digest& sealed) const {
  if (!d_.unchanged) return;
  // Only the next unchanged run's speed depends on it: a failure is no
  // failure of this run, which is complete.
  if (Error err = d_.unchanged->Remember(ctx, keys, m, sealed); err && d_.log)
    d_.log->Warn("backup presenter: remember snapshot", {{"err", err}});
}

// Deletes only from the list the user confirmed, after checking the keys again. Its errors end the
// run before any input is loaded, so nothing is uploaded unless the removal succeeded.
Error BackupPresenter::RemoveOtherBackup(const Context& ctx, const OtherAccountBackup& confirmed) {
  HV_ASSIGN_OR_RETURN(const usecases::BackupKeys keys, d_.access.Keys->Execute(ctx));
  // Read now, under the lock: a view of the account from before a key
  // change elsewhere would take the account's own re-sealed snapshots for
  // another account's.
  if (!d_.confirmKeys) return ErrBackupKeysUnconfirmed;
  if (Error err = d_.confirmKeys(ctx, keys)) {
    // The offer rested on keys that are no longer confirmed, so it is withdrawn along with the
    // refusal.
    ShowOtherBackup(std::nullopt);
    return err;
  }
  HV_ASSIGN_OR_RETURN(std::set<std::string> own, OwnMarks(ctx, keys.AccountID));
  Result<int> deleted = usecases::DeleteOtherAccountManifests(ctx, ConnectedProviders(ctx), *d_.access.Manifest,
                                                              keys.AccountID, keys.Epochs, std::move(own),
                                                              confirmed.Files);
  if (!deleted.ok()) return deleted.error();
  if (d_.log) d_.log->Info("backup presenter: replaced another account's backup", {{"files", *deleted}});
  ShowOtherBackup(std::nullopt);
  return {};
}

// Reads the newest manifest once and uses the same bytes for the digest, for the copy to lacking
// providers and for opening it, so all three describe one snapshot even if a newer one is stored
// meanwhile.
Result<BackupPresenter::RunInputs> BackupPresenter::LoadBackupInputs(const Context& ctx, bool automatic) const {
  RunInputs in;
  HV_ASSIGN_OR_RETURN(in.keys, d_.access.Keys->Execute(ctx));
  HV_ASSIGN_OR_RETURN(const int64_t trusted, Sequence(ctx, in.keys.AccountID));
  std::shared_ptr<adapters::IBackupStorageAdapter> storage = ListingStorage();
  if (!storage) return consts::ErrBackupNotConnected;
  std::vector<adapters::BackupManifestInfo> infos;
  HV_RETURN_IF_ERROR(storage->ListManifests(ctx, infos));
  if (infos.empty()) {
    // A first backup, or one after the stored snapshots were removed. No known objects are passed
    // on, and the trusted sequence keeps the numbering rising: 12 leads to snapshot 13.
    in.sequence = trusted;
    return in;
  }
  HV_ASSIGN_OR_RETURN(adapters::LatestManifest newest, storage->GetLatestManifest(ctx));
  if (!newest.Stream) return consts::ErrBackupManifestNotFound;
  HV_ASSIGN_OR_RETURN(const models::Bytes sealed, usecases::ReadSealedManifest(*newest.Stream));
  // The bytes are in memory now, so the stream is let go before the longer steps below.
  newest.Stream.reset();
  in.sealed = usecases::SealedManifestDigest(sealed);
  // A run that finds nothing to write is complete only where the newest
  // snapshot is: a provider connected after it was written, or whose save
  // of it failed, would otherwise hold the photos and never a snapshot.
  in.newest_sequence = newest.Sequence;
  if (d_.access.Multi) {
    std::optional<std::map<std::string, std::string>> holders;
    for (const adapters::BackupManifestInfo& info : infos)
      if (info.Sequence == newest.Sequence) holders = adapters::DecodeManifestIDs(info.ID);
    // If no listed entry matches the newest sequence, or its ID yields no holders, the set is
    // unknown and no provider counts as lacking. With two providers active and only one named as
    // holder, the other is added to lacking_newest.
    for (auto& provider : holders ? d_.access.Multi->ActiveProviders(ctx) : ProviderList())
      if (!holders->count(provider->ProviderID())) in.lacking_newest.push_back(std::move(provider));
    if (!in.lacking_newest.empty()) in.newest_sealed = sealed;
  }
  if (automatic && d_.unchanged) {
    usecases::BackupUnchangedRequest check;
    check.Keys = in.keys;
    check.TrustedSequence = trusted;
    check.NewestSequence = newest.Sequence;
    check.NewestSealed = in.sealed;
    Result<usecases::BackupUnchangedResult> unchanged = d_.unchanged->Execute(ctx, check);
    // A check cut short by cancellation must end the run here; it would otherwise be taken for a
    // failed check and fall through to the full run.
    HV_RETURN_IF_ERROR(ctx.Err());
    if (unchanged.ok() && unchanged->Unchanged) {
      in.sequence = newest.Sequence;
      in.unchanged = *unchanged;
      return in;
    }
    // The full run meets the same fault, where it is reported.
    if (!unchanged.ok() && d_.log) d_.log->Warn("backup presenter: unchanged check", {{"err", unchanged.error()}});
  }
  adapters::e2e::SpanSource reader(sealed);
  usecases::BackupRestoreManifestLoadRequest req;
  req.AccountID = in.keys.AccountID;
  req.Keys = in.keys.Epochs;
  req.CurrentSequence = trusted;
  req.ManifestReader = &reader;
  HV_ASSIGN_OR_RETURN(models::BackupManifest latest, d_.access.Manifest->Execute(ctx, req));
  // Opened: this account's, whichever of its computers sealed it.
  RememberOwn(ctx, in.keys.AccountID, sealed);
  // Objects and sequence are taken out before `latest` may be moved into in.previous below. Should
  // an ID occur twice, the later record wins.
  for (const models::BackupObjectRecord& o : latest.Objects) in.objects[o.ID] = o;
  in.sequence = latest.Sequence;
  // A manual run always writes a snapshot; only an automatic one may find
  // the library unchanged and skip it.
  if (automatic) in.previous = std::move(latest);
  return in;
}

// Turns sync reports into view updates. The returned function holds a plain pointer to the
// presenter, so it must not be called after the presenter is gone.
std::function<void(const models::BackupProgress&)> BackupPresenter::MediaSyncProgressCallback() {
  struct Last {
    std::mutex mu;
    BackupStep step = BackupStepScan;  // guarded by mu
    double fraction = 0.05;            // guarded by mu
  };
  // Shared ownership, because copies of a std::function copy its captures: all copies must compare
  // against the same last report.
  auto last = std::make_shared<Last>();
  return [this, last](const models::BackupProgress& p) {
    const BackupStep step = p.Phase == "scanning" ? BackupStepScan : BackupStepUpload;
    // Progress covers 0.1 to 0.8, by bytes if their total is known, otherwise by files; with
    // neither total it stays at 0.1. For 300 of 1000 bytes it is 0.1 + 0.7 * 0.3 = 0.31.
    double fraction = 0.1;
    if (p.TotalBytes > 0) {
      fraction += 0.7 * static_cast<double>(p.ProcessedBytes) / static_cast<double>(p.TotalBytes);
    } else if (p.TotalFiles > 0) {
      fraction += 0.7 * static_cast<double>(p.ProcessedFiles) / static_cast<double>(p.TotalFiles);
    }
    {
      std::lock_guard<std::mutex> lock(last->mu);
      // The last file's report passes even if it adds less than a step, so the bar does not stop
      // short. Otherwise, after 0.31 a report of 0.32 is dropped and one of 0.34 shown; a lower
      // fraction in the same step is dropped too.
      const bool finished = p.TotalFiles > 0 && p.ProcessedFiles == p.TotalFiles;
      // The bar moves in steps of 2 %, so that a large library does not
      // redraw the screens for every file.
      if (step == last->step && fraction - last->fraction < 0.02 && !finished) return;
      last->step = step;
      last->fraction = fraction;
    }
    // Called after last->mu is released, since SetProgress runs the listeners.
    SetProgress(step, "", fraction);
  };
}

// Gives the recorded client only for the error that says the client changed; any other error, or
// none, gives an empty text. Refresh stores that too, which clears an old notice.
std::string BackupPresenter::GoogleClientBefore(const Context& ctx, const Error& err) const {
  if (!errors::Is(err, consts::ErrGoogleClientChanged) || !d_.access.State) return "";
  Result<repositories::AppStateValue> v = d_.access.State->Get(ctx, usecases::kGoogleDriveBackupClientKey);
  return v.ok() ? v->value : "";
}

void BackupPresenter::FailBackupRun(const Error& err) {
  // Uses the background context because the run's own may already be cancelled, and reads the
  // state before mu_ is taken.
  const std::string client_before = GoogleClientBefore(Context::Background(), err);
  {
    std::unique_lock lock(mu_);
    view_.State = BackupStateReady;
    view_.Error = err.Message();
    // An empty answer leaves the notice alone: this failure may have another cause and says
    // nothing about the client.
    if (!client_before.empty()) view_.GoogleClientBefore = client_before;
  }
  Notify();
}

Result<BackupPresenter::OperationHold> BackupPresenter::HoldOperation(const Context& ctx) const {
  // Without an operation lock configured, an empty hold is returned and the run goes on with only
  // the presenter's own slot to keep runs apart.
  if (!d_.access.Operation) return OperationHold();
  HV_ASSIGN_OR_RETURN(adapters::UnlockFunc unlock, d_.access.Operation->Lock(ctx));
  return OperationHold(std::move(unlock));
}

Result<int64_t> BackupPresenter::Sequence(const Context& ctx, int64_t account_id) const {
  if (!d_.access.State) return ErrBackupStateMissing;
  return usecases::ReadTrustedSequence(ctx, *d_.access.State, account_id);
}

// Raises the stored sequence by compare-and-set, trying again as long as others change it in
// between. With 12 stored and 13 to remember it writes 13; if another run has stored 14 meanwhile,
// the next round sees 14 and leaves it.
Error BackupPresenter::RememberSequence(const Context& ctx, int64_t account_id, int64_t sequence) const {
  if (!d_.access.State) return ErrBackupStateMissing;
  const std::string key = usecases::TrustedSequenceKey(account_id);
  for (;;) {
    // The raw value is read before the parsed one on purpose: if the entry changes between the two
    // reads, the compare-and-set against the older raw value fails and the loop starts over.
    HV_ASSIGN_OR_RETURN(repositories::AppStateValue raw, d_.access.State->Get(ctx, key));
    HV_ASSIGN_OR_RETURN(const int64_t trusted, Sequence(ctx, account_id));
    // Never lowered: another run may have raised it further meanwhile.
    if (trusted >= sequence) return {};
    HV_ASSIGN_OR_RETURN(bool set, d_.access.State->CompareAndSet(ctx, key, raw.found ? raw.value : "",
                                                                 std::to_string(sequence)));
    if (set) return {};
    // Reached only after a lost exchange, so a cancelled run does not keep retrying.
    HV_RETURN_IF_ERROR(ctx.Err());
  }
}

}  // namespace hollvane::features::cloud_backup
