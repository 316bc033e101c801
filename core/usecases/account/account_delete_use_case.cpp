/*
 * Carries a deletion from the local confirmations to the service's answer. Execute checks the
 * input, opens the account operation, reads a fresh snapshot and makes the one-off key;
 * PendingDelete then proves the action and stages the record, and only after that does SendDelete
 * send it. From the gate on, the steps run under the operation's context, not the caller's. A
 * failure up to the staging returns unconfirmed, while later ones are judged by
 * AccountDeletionConfirmed.
 */
#include "core/usecases/account/account_delete_use_case.h"

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/action_target.h"
#include "core/data/models/public_name.h"
#include "core/data/models/secret_bytes.h"
#include "core/usecases/account/account_rules.h"

namespace hollvane::usecases {

namespace {

// The one-off key's epoch: it seals nothing but this record.
constexpr uint32_t kDeletionKeyEpoch = 1;

}  // namespace

bool AccountDeletionConfirmed(const Error& completion) {
  if (!completion) return true;
  // Both settle a lost answer without the service's word: the account may
  // still exist, or exists for certain.
  if (errors::Is(completion, consts::ErrAccountDeletionUnknown) ||
      errors::Is(completion, consts::ErrAccountNotDeleted)) {
    return false;
  }
  // Raised only once the service answered the deletion with success or a
  // receipt of it was recorded.
  return errors::As<consts::AccountCommitPendingError>(completion) != nullptr;
}

AccountDeleteOutcome AccountDeleteUseCase::Execute(const Context& ctx, int64_t account, const std::string& handle,
                                                   const std::string& confirm, const std::string& password) {
  // The two checks that need neither store nor service come first, so an empty password or a
  // mistyped handle costs no exchange.
  if (password.empty()) return {false, consts::ErrReauthenticationRequired};
  if (!models::NewPublicName(handle).ConfirmedBy(confirm)) return {false, consts::ErrConfirmHandleMismatch};
  Result<models::AccountOperation> op = d_.operation->Execute(ctx);
  if (!op.ok()) return {false, op.error()};
  // A record that is still waiting holds the outcome of an earlier change, so a new deletion must
  // not start over it.
  if (Error err = RequireNoAccountPending(op->Context, *d_.repository)) return {false, err};
  Result<models::AccountAuthSnapshot> snap =
      d_.snapshot->Execute(op->Context, {models::AccountAuthSnapshotFresh, {}});
  if (!snap.ok()) return {false, snap.error()};
  // The signed-in account may have changed since the screen was drawn; without this test the
  // deletion could hit an account the user did not confirm.
  if (snap->Session.AccountID != account || snap->Account.AccountID != account) {
    return {false, consts::ErrAccountChangedDuringKeyChange};
  }
  Result<std::string> canonical = CanonicalAccountHandle(handle);
  if (!canonical.ok()) return {false, canonical.error()};

  models::MasterKey key{models::Key(), kDeletionKeyEpoch};
  if (Error err = d_.random->Read(key.Key.mutable_bytes())) return {false, err};
  Result<models::AccountPending> staged = PendingDelete(*op, *snap, *canonical, password, key);
  if (!staged.ok()) return {false, staged.error()};
  AccountInfoOutcome sent = d_.pending->SendDelete({*op, *std::move(staged), key}, password);
  // The same error decides both fields: none gives confirmed without error, a pending commit gives
  // confirmed with an error, and the others give not confirmed.
  return {AccountDeletionConfirmed(sent.Err), sent.Err};
}

Result<models::AccountPending> AccountDeleteUseCase::PendingDelete(const models::AccountOperation& op,
                                                                   const models::AccountAuthSnapshot& snap,
                                                                   const std::string& handle,
                                                                   const std::string& password,
                                                                   const models::MasterKey& key) {
  const models::NativeAccount& account = snap.Account;
  // One key serves both the proof and the staged request, because the grant is earned for exactly
  // this request key; a new one for the commit would not match.
  const std::string request_key = d_.idempotency->New();
  models::ActionTarget target = account.ActionTarget(models::ActionDelete);
  target.Delete = std::make_shared<models::ActionDeleteTarget>(models::ActionDeleteTarget{handle});
  // A wrong password ends here, before a record exists. The same target goes into the proof and
  // the commit body and must not change in between.
  HV_ASSIGN_OR_RETURN(const models::AccountActionProof proof,
                      d_.prove->Execute(op.Context, {snap, handle, password, request_key, target}));
  HV_ASSIGN_OR_RETURN(std::string body, adapters::AuthActionCommitBody(proof.ActionID, proof.Grant, target));

  models::AccountPending p;
  // A second, separate key that names the local record; it is not the request's idempotency key.
  p.ID = d_.idempotency->New();
  p.Generation = op.Generation;
  p.LibraryGeneration = op.Library.Generation;
  p.Handle = handle;
  p.Method = "DELETE";
  p.Path = "/account";
  p.Token = snap.Session.Access;
  p.IdempotencyKey = request_key;
  p.Body = models::BytesOf(body);
  // The text holds the action grant, so it is wiped once its bytes are in the record.
  models::WipeBuffer(body);
  p.Keys.AccountID = account.AccountID;
  p.Keys.KeysRevision = account.KeysRevision;
  p.AuthRevision = account.AuthRevision;
  p.RecoveryGeneration = account.RecoveryGeneration;
  p.Purpose = models::ActionDelete;
  p.Phase = std::string(models::PendingPhaseReadyToSend);
  p.StagedAt = UnixSeconds(d_.clock->Now());
  // A later resume opens the record with the deletion's password alone.
  HV_ASSIGN_OR_RETURN(p.KeyWrap, d_.kek->WrapMasterWithPassword(key.Key, key.Epoch, password));
  // Staging comes last, when the record already has its wrapped key; if wrapping or staging fails,
  // the error keeps Execute from sending anything.
  HV_RETURN_IF_ERROR(d_.pending->Stage({op, p, key}));
  return p;
}

}  // namespace hollvane::usecases
