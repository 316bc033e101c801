/*
 * Takes a confirmed key change from the typed answers to a staged record: the input is checked,
 * the account is read afresh, and the change is proven and staged. ProveAndStageKeyChange earns
 * the proof and passes it to StageProvenKeyChange, which a caller with an earlier proof uses
 * directly. Nothing here sends the commit; the caller does that with the returned record.
 */
#include "core/usecases/account/account_key_change.h"

#include <cstdint>
#include <limits>

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/models/public_name.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::usecases {

Result<std::string> CheckConfirmedKeyChange(const std::string& current, const std::string& handle,
                                            const std::string& confirm, const RecoveryWords& words,
                                            const std::array<std::string, 3>& answers) {
  if (current.empty()) return consts::ErrReauthenticationRequired;
  if (!models::NewPublicName(handle).ConfirmedBy(confirm)) return consts::ErrConfirmHandleMismatch;
  if (!words.TypedBack(answers)) return consts::ErrRecoveryWordsMismatch;
  return CanonicalAccountHandle(handle);
}

Result<models::AccountAuthSnapshot> KeyChangeSnapshot(const Context& ctx,
                                                      repositories::IAccountClientRepository& repository,
                                                      IAccountAuthSnapshotReadUseCase& snapshot, int64_t account) {
  // Comes first, so an operation still pending here ends the change before the service is asked
  // for anything.
  HV_RETURN_IF_ERROR(RequireNoAccountPending(ctx, repository));
  HV_ASSIGN_OR_RETURN(models::AccountAuthSnapshot snap, snapshot.Execute(ctx, {models::AccountAuthSnapshotFresh, {}}));
  if (snap.Account.AccountID != account) return consts::ErrAccountChangedDuringKeyChange;
  // The new epoch is the old one plus 1 in a uint32_t, so 4294967295 would wrap to 0. Callers rely
  // on this check and add without their own.
  if (snap.Account.KeyEpoch == std::numeric_limits<uint32_t>::max()) return consts::ErrKeyWrapsMismatch;
  return snap;
}

Result<models::AccountPending> ProveAndStageKeyChange(IAccountActionProveUseCase& prove,
                                                      IAccountPendingOperationUseCase& pending,
                                                      adapters::IIdempotencyKeyAdapter& idempotency,
                                                      const adapters::ITimeAdapter& clock,
                                                      const KeyChangeStage& change) {
  const models::AccountAuthSnapshot& snap = change.Snapshot;
  HV_ASSIGN_OR_RETURN(const models::AccountActionProof proof,
                      prove.Execute(change.Operation.Context,
                                    {snap, change.Handle, change.Current, change.RequestKey, change.Target}));
  return StageProvenKeyChange(pending, idempotency, clock, change, proof);
}

Result<models::AccountPending> StageProvenKeyChange(IAccountPendingOperationUseCase& pending,
                                                    adapters::IIdempotencyKeyAdapter& idempotency,
                                                    const adapters::ITimeAdapter& clock, const KeyChangeStage& change,
                                                    const models::AccountActionProof& proof) {
  const models::AccountAuthSnapshot& snap = change.Snapshot;
  HV_ASSIGN_OR_RETURN(std::string body, adapters::AuthActionCommitBody(proof.ActionID, proof.Grant, change.Target));

  models::NativeAccount next = change.Next;
  // The caller leaves the keys revision as it was before the change. From keys revision 7 and auth
  // revision 4, the record expects 8 and 5.
  next.KeysRevision = snap.Account.KeysRevision + 1;
  const models::AccountPending record = AccountCredentialPending(
      snap.Account.AuthRevision + 1, snap.Session.Access, change.RequestKey, change.Handle, "POST",
      {change.Operation, next, change.Path, change.Purpose, models::BytesOf(body), idempotency, clock});
  // The body holds the grant. It is wiped before the staging, whose failure returns at once and
  // would otherwise skip the wipe.
  models::WipeBuffer(body);
  HV_RETURN_IF_ERROR(pending.Stage({change.Operation, record, change.Master}));
  return record;
}

}  // namespace hollvane::usecases
