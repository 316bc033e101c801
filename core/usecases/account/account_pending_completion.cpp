// Completion of a stored account request: the resume check, the continuation
// after staging or at sign-in, and the deletion's own path
// (account_pending_use_case.h).
//
// Endings:
//   change in place          published, record cleared
//   committed, local failure AccountCommitPendingError, record kept
//   refusal ending it        the refusal, record cleared
//   answer lost              the send's error, record kept
//   service moved on, newer  published with ErrAccountKeysChanged, cleared
//   service older            ErrRegistrationAnswerUnknown, record kept
//   deletion settled         account forgotten here, record cleared
#include "core/usecases/account/account_pending_use_case.h"

#include <optional>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/library_access.h"
#include "core/usecases/account/account_read_use_case.h"

namespace hollvane::usecases {

namespace {

// Brings a stored account request to an end. The password opens the record, the request is sent
// again if needed, a sign-in fetches the service's keys, and these are published here before the
// record is cleared. If the password does not open the record, or the service holds other keys,
// the service's state is taken over, provided it is not older than the record. Deletions branch
// off early, since they end in local cleanup and not in new keys. Failures after the service took
// the change are marked as commit-pending once, and an error already marked passes unchanged.
Error CommitPendingAround(const Error& err) {
  if (!err || errors::As<consts::AccountCommitPendingError>(err) != nullptr) return err;
  return errors::Make(consts::AccountCommitPendingError{err});
}

}  // namespace

// From here on the operation's own context is used, not the caller's. An empty store gives
// ErrOperationExpired, and the run carries no sign-in attempt.
AccountInfoOutcome AccountPendingUseCase::Execute(const Context& ctx, const std::string& password) {
  Result<models::AccountOperation> op = operation_->Execute(ctx);
  if (!op.ok()) return {{}, op.error()};
  Result<std::optional<models::AccountPending>> stored = repository_->Pending(op->Context);
  if (!stored.ok()) return {{}, stored.error()};
  if (!stored->has_value()) return {{}, consts::ErrOperationExpired};
  return Complete(PendingRun{password, *op, nullptr}, **stored);
}

// The caller hands over the record and the running operation, so neither the store nor the gate is
// asked again. The attempt goes along to the sign-in and the publication.
AccountInfoOutcome AccountPendingUseCase::Continue(const models::AccountPendingContinueRequest& request,
                                                   AccountSignInAttempt* attempt) {
  return Complete(PendingRun{request.Password, request.Operation, attempt}, request.Pending);
}

// The first sending of a deletion. The master key is at hand, so the record need not be unwrapped
// with the password as in CompleteDelete, but the result goes through PendingResult in the same
// way.
AccountInfoOutcome AccountPendingUseCase::SendDelete(const models::AccountPendingStageRequest& request,
                                                     const std::string& password) {
  AccountInfoOutcome out =
      SendDelete(PendingRun{password, request.Operation, nullptr}, request.Pending, request.Master);
  return PendingResult(request.Operation.Context, request.Pending.ID, out.Err, std::move(out.Info));
}

AccountInfoOutcome AccountPendingUseCase::Complete(const PendingRun& run, const models::AccountPending& record) {
  const Context& ctx = run.Operation.Context;
  std::optional<GateHold> backup;  // released on every way out
  if (record.Purpose == models::ActionRotateKeys) {
    // No backup run may read manifests sealed under the old key while the
    // rotation is being accepted and the backup re-keyed.
    Result<adapters::UnlockFunc> locked = backup_operation_->Lock(ctx);
    if (!locked.ok()) return {{}, locked.error()};
    // The hold lives until this function returns, so it also covers the backup re-key that
    // CompleteOpened runs after publishing.
    backup.emplace(std::move(*locked));
  }
  // A deletion carries its own key wrap and has no new key set to compare, so it must leave before
  // the record's keys are opened.
  if (record.Purpose == models::ActionDelete) {
    AccountInfoOutcome out = CompleteDelete(run, record);
    return PendingResult(ctx, record.ID, out.Err, std::move(out.Info));
  }

  Result<models::MasterKey> master = OpenAccountPassword(*kek_, *check_, run.Password, record.Keys);
  // The password may belong to a later key set than the record's, for example after another change
  // elsewhere. Signing in with it decides that, so this is not yet reported as a wrong password.
  if (!master.ok()) return ReconcilePending(run, record);
  Result<models::AccountPending> plain = Open(record, *master);
  if (!plain.ok()) return {{}, plain.error()};
  // The last place to stop before the request goes out again.
  if (Error err = ctx.Err()) return {{}, err};

  // Set inside CompleteOpened as soon as the resend has answered, so it is right even when that
  // function returns early with an error.
  bool committed = false;
  AccountInfoOutcome out = CompleteOpened(run, *std::move(plain), *master, committed);
  // Once the service holds the change only the local side can be missing,
  // unless the new keys were already accepted here.
  if (committed && !out.Info.Status.Unlocked) out.Err = CommitPendingAround(out.Err);
  return PendingResult(ctx, record.ID, out.Err, std::move(out.Info));
}

// The session is passed in because the callers have just earned it by signing in and have not
// published it yet.
Result<models::AccountAuthSnapshot> AccountPendingUseCase::ReadServiceKeys(const Context& ctx,
                                                                           const models::AuthSession& session) {
  return snapshot_->Execute(ctx, models::AccountAuthSnapshotRequest{models::AccountAuthSnapshotGiven, session});
}

// The record is taken by value because its account ID may be filled in on the way. The order
// matters: resend, sign in, read the service's keys, compare, publish, and only then clear.
AccountInfoOutcome AccountPendingUseCase::CompleteOpened(const PendingRun& run, models::AccountPending plain,
                                                         const models::MasterKey& master, bool& committed) {
  const Context& ctx = run.Operation.Context;
  AccountResendOutcome sent = Resend(ctx, plain, master);
  // Copied before the error is looked at, because the caller must know that the service holds the
  // change even when the resend also reports an error.
  committed = sent.Committed;
  if (sent.Err) return {{}, sent.Err};
  if (committed) {
    // The receipt names the account, which the record may not know yet. It is filled in before the
    // key versions are noted, so that they are noted for the right account.
    plain.Keys.AccountID = sent.Receipt.AccountID;
    if (Error err = repository_->Observe(ctx, plain.Keys)) return {{}, err};
  }

  Result<models::AuthSession> session =
      login_->Execute(ctx, models::AccountLoginRequest{plain.Handle, run.Password}, run.Attempt);
  if (!session.ok()) return {{}, session.error()};
  ReportSignInProgress(run.Attempt, models::AccountSignInReadingKeys);
  Result<models::AccountAuthSnapshot> snapshot = ReadServiceKeys(ctx, *session);
  if (!snapshot.ok()) return {{}, snapshot.error()};

  // Without a commit in this call, the revisions stored in the record are the ones expected; a
  // receipt replaces them with what the service actually assigned.
  int64_t auth_revision = plain.AuthRevision;
  int64_t recovery_generation = plain.RecoveryGeneration;
  if (committed) {
    auth_revision = sent.Receipt.AuthRevision;
    recovery_generation = sent.Receipt.RecoveryGeneration;
  } else if (plain.Keys.AccountID == 0) {
    // The record had no account ID, so the signed-in account's is used; otherwise the comparison
    // below would be made against 0.
    plain.Keys.AccountID = session->AccountID;
  }
  ReportSignInProgress(run.Attempt, models::AccountSignInCheckingKeys);

  const models::NativeAccount& service = snapshot->Account;
  const models::AccountKeySet keys = service.KeySet();
  // All three must match. After a password recovery the record's keys revision, the receipt's auth
  // revision and its recovery generation may be 2, 2 and 1, and the service has to show the same.
  // Another password change in between would raise its revisions and fail the match.
  const bool in_place = keys.Equal(plain.Keys) && auth_revision == service.AuthRevision &&
                        recovery_generation == service.RecoveryGeneration;
  if (!in_place) {
    // With a committed keys revision of 2 and a service at 3, a newer change has replaced ours and
    // is taken over. Without a commit the conflict path does its own check of age.
    if (!committed || plain.Keys.KeysRevision < keys.KeysRevision) {
      return AcceptPendingConflict(run, plain, *session, *snapshot, consts::ErrAccountKeysChanged);
    }
    // Committed, yet the service shows different keys that are not newer. Nothing is published
    // from such a state.
    return {{}, consts::ErrAccountKeysChanged};
  }

  const models::LibraryAccess& library = run.Operation.Library;
  // The library has changed since the request was staged. That is accepted only when it is already
  // protected by exactly these keys, as after an earlier run that published them but did not get
  // to clear the record.
  if (library.Generation != plain.LibraryGeneration &&
      !(library.Mode == models::LibraryModeProtected && library.Keys.Equal(plain.Keys))) {
    return {{}, consts::ErrLibraryAccessChanged};
  }
  AccountInfoOutcome out = publish_->Execute(
      models::AccountPublishRequest{run.Operation, *session, keys, master, plain.Handle}, run.Attempt);
  if (out.Err) return out;
  // The re-key needs the new keys in place, so it follows the publication. Its error is marked
  // here because Complete leaves errors alone once the account is unlocked.
  if (plain.Purpose == models::ActionRotateKeys && backup_rekey_ != nullptr) {
    // The record stays, so the next resume check repeats the re-key.
    if (Error err = backup_rekey_->Execute(ctx, keys, master)) return {out.Info, CommitPendingAround(err)};
  }

  // The change is published, so a cancel must no longer keep the record from being cleared.
  const Context detached = ctx.WithoutCancel();
  Error cleared = repository_->Clear(detached, plain.ID);
  Error signature;
  // An empty signature means the request brought none, and the stored one is left as it is.
  if (!plain.Signature.empty()) {
    signature = state_->Set(detached, kAccountSignatureKey, plain.Signature);
    out.Info.Status.Signature = plain.Signature;
  }
  // The account's info is returned even when the clearing or the signature failed; both errors are
  // reported together.
  return {out.Info, errors::Join(cleared, signature)};
}

// Works without opening the record: the handle, ID and key set are readable while the body stays
// sealed. Nothing is sent again here; the service's present state settles the matter.
AccountInfoOutcome AccountPendingUseCase::ReconcilePending(const PendingRun& run,
                                                           const models::AccountPending& record) {
  const Context& ctx = run.Operation.Context;
  Result<models::AuthSession> session =
      login_->Execute(ctx, models::AccountLoginRequest{record.Handle, run.Password}, run.Attempt);
  if (!session.ok()) return {{}, session.error()};
  ReportSignInProgress(run.Attempt, models::AccountSignInReadingKeys);
  Result<models::AccountAuthSnapshot> snapshot = ReadServiceKeys(ctx, *session);
  if (!snapshot.ok()) return {{}, snapshot.error()};
  return AcceptPendingConflict(run, record, *session, *snapshot, consts::ErrAccountKeysChanged);
}

// Takes over the service's keys in place of the record's. Even success returns an error, the given
// report, next to the account's info, so callers must not read an error as a sign that nothing was
// published.
AccountInfoOutcome AccountPendingUseCase::AcceptPendingConflict(const PendingRun& run,
                                                                const models::AccountPending& record,
                                                                const models::AuthSession& session,
                                                                const models::AccountAuthSnapshot& snapshot,
                                                                const Error& report) {
  const models::AccountKeySet keys = snapshot.Account.KeySet();
  // A state older than the one the request expected may be the request not
  // applied yet: nothing is decided from it.
  const bool at_least_as_new = (record.Keys.AccountID == 0 || record.Keys.AccountID == keys.AccountID) &&
                               keys.KeysRevision >= record.Keys.KeysRevision &&
                               snapshot.Account.AuthRevision >= record.AuthRevision &&
                               keys.KeyEpoch >= record.Keys.KeyEpoch;
  // If the record expects keys revision 2 and the service still shows 1, the request may yet be
  // applied, so the record has to stay. With 2 or 3 the state can be used, if the auth revision
  // and key epoch are not behind either. A record with account ID 0 matches any account.
  if (!at_least_as_new) return {{}, consts::ErrRegistrationAnswerUnknown};
  ReportSignInProgress(run.Attempt, models::AccountSignInCheckingKeys);
  // The service's keys are opened, not the record's, because a newer change may have brought
  // another master key or password wrap.
  Result<models::MasterKey> master = OpenAccountPassword(*kek_, *check_, run.Password, keys);
  if (!master.ok()) return {{}, master.error()};
  AccountInfoOutcome out = publish_->Execute(
      models::AccountPublishRequest{run.Operation, session, keys, *std::move(master), record.Handle}, run.Attempt);
  if (out.Err) return out;
  // Cleared after the publication, so a failed publication leaves the record to be tried again.
  Error cleared = repository_->Clear(run.Operation.Context.WithoutCancel(), record.ID);
  return {out.Info, errors::Join(report, cleared)};
}

AccountInfoOutcome AccountPendingUseCase::CompleteDelete(const PendingRun& run, const models::AccountPending& record) {
  // The wrap inside the record is used, so this needs no sign-in, which may be impossible once the
  // account is gone. Any failure to unwrap is reported as a wrong password.
  Result<adapters::e2e::PasswordUnwrap> unwrapped = kek_->UnwrapMasterWithPassword(record.KeyWrap, run.Password);
  if (!unwrapped.ok()) return {{}, consts::ErrEncryptionPasswordWrong};
  const models::MasterKey key{std::move(unwrapped->Master), unwrapped->Epoch};
  Result<models::AccountPending> plain = Open(record, key);
  if (!plain.ok()) return {{}, plain.error()};
  // A stored receipt means that an earlier run got the deletion through and only the cleanup here
  // is left, so the request is not sent again.
  if (plain->Receipt) return SettleDeleted(run.Operation, *plain);
  return SendDelete(run, *plain, key);
}

AccountInfoOutcome AccountPendingUseCase::SendDelete(const PendingRun& run, const models::AccountPending& plain,
                                                     const models::MasterKey& master) {
  const Context& ctx = run.Operation.Context;
  std::optional<std::string> body;
  // A record without a body sends no body at all, which is kept distinct from sending an empty
  // one.
  if (!plain.Body.empty()) body.emplace(plain.Body.begin(), plain.Body.end());
  Error err = SendAccountRequest(ctx, *send_, plain.Method, plain.Path, models::AccountAuthResponseDurable,
                                 plain.Token, plain.IdempotencyKey, std::move(body));
  if (err) {
    // When the outcome can no longer be learned by sending again, a sign-in finds out whether the
    // account still exists. Other errors are handled as refusals.
    if (plain.Unresolved(err, UnixSeconds(clock_->Now()))) return SettleExpiredDelete(run, plain, err);
    return {{}, MutationRefusal(ctx, plain, err)};
  }
  // The receipt is stored before anything is removed locally. If the cleanup then fails, the next
  // check finds the receipt and goes straight to it.
  AccountPendingCommitOutcome recorded = Committed(ctx, plain, plain.ExpectedReceipt(), master);
  if (recorded.Err) return {{}, CommitPendingAround(recorded.Err)};
  return SettleDeleted(run.Operation, recorded.Pending);
}

AccountInfoOutcome AccountPendingUseCase::SettleExpiredDelete(const PendingRun& run,
                                                              const models::AccountPending& plain,
                                                              const Error& send_err) {
  const Context& ctx = run.Operation.Context;
  Result<models::AuthSession> session =
      login_->Execute(ctx, models::AccountLoginRequest{plain.Handle, run.Password}, run.Attempt);
  // A sign-in that reaches a different account ID, or is refused for its credentials, counts as
  // gone. Other errors, such as a lost connection, prove nothing about the account.
  const bool gone = session.ok() ? session->AccountID != plain.Keys.AccountID
                                 : errors::Is(session.error(), consts::ErrOpaqueCredentialsInvalid);
  if (gone) {
    // The password no longer signs this account in: either it was deleted or
    // the handle now names another account. Either way it is not ours here.
    return {{}, errors::Join(consts::ErrAccountDeletionUnknown, Deleted(run.Operation, plain))};
  }
  // Both errors are returned, and the local state of the account is left untouched.
  if (!session.ok()) return {{}, errors::Join(send_err, session.error())};
  ReportSignInProgress(run.Attempt, models::AccountSignInReadingKeys);
  Result<models::AccountAuthSnapshot> snapshot = ReadServiceKeys(ctx, *session);
  if (!snapshot.ok()) return {{}, snapshot.error()};
  // The account still exists, so its keys are published here again and the caller is told that it
  // was not deleted.
  return AcceptPendingConflict(run, plain, *session, *snapshot, consts::ErrAccountNotDeleted);
}

// The info stays empty because no account is signed in afterwards. If the cleanup had no error,
// none is returned.
AccountInfoOutcome AccountPendingUseCase::SettleDeleted(const models::AccountOperation& op,
                                                        const models::AccountPending& plain) {
  return {{}, CommitPendingAround(Deleted(op, plain))};
}

Error AccountPendingUseCase::Deleted(const models::AccountOperation& op, const models::AccountPending& plain) {
  const int64_t account_id = plain.Keys.AccountID;
  Error joined;
  {
    // A refused admission returns from the function here, before any local state is changed.
    HV_ASSIGN_OR_RETURN(GateRelease release, operation_->Admit(op, AccountAdmissionFinal));
    // The hold ends with this block, so the deleted_ callback below runs with the gate released.
    GateHold held(std::move(release));
    const Context detached = op.Context.WithoutCancel();
    // Each step runs even if one before it failed, so as much as possible of the account is
    // removed, and the errors are gathered into one.
    joined = errors::Join({repository_->Intent(detached, false).error(), keyring_->DeleteSession(),
                           keyring_->DeleteMaster(account_id), state_->Set(detached, kAccountCurrentKey, ""),
                           state_->Set(detached, kAccountSignatureKey, ""),
                           // Else every later unlock would try to sign the deleted account in.
                           state_->Set(detached, kAccountNativeHandleKey, ""),
                           RecordAccountDeleted(detached, *state_, account_id)});
    // The record goes last and only after a full cleanup; otherwise it stays so that the next
    // check can repeat the steps. An empty ID means there is no record to clear.
    if (!joined && !plain.ID.empty()) joined = repository_->Clear(detached, plain.ID);
  }
  // The service no longer has the account, whatever failed here.
  if (deleted_) deleted_(account_id, plain.Handle);
  return joined;
}

}  // namespace hollvane::usecases
