#include "core/usecases/account/account_sessions_revoke_use_case.h"

#include <optional>

#include "core/usecases/account/account_pending_use_case.h"

namespace hollvane::usecases {

Error AccountSessionsRevokeUseCase::Execute(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(models::AccountOperation op, operation_->Execute(ctx));
  models::AccountAuthSnapshotRequest request;
  request.Mode = models::AccountAuthSnapshotStored;
  HV_ASSIGN_OR_RETURN(models::AccountAuthSnapshot snapshot, snapshot_->Execute(op.Context, request));
  HV_RETURN_IF_ERROR(SendAccountRequest(op.Context, *send_, "POST", "/session/logout-all",
                                        models::AccountAuthResponseCancelable, snapshot.Session.Access, "",
                                        std::nullopt));
  // From here the sessions are gone at the service; a failed admission
  // leaves the local one, which the next account read finds refused.
  HV_ASSIGN_OR_RETURN(GateRelease release, operation_->Admit(op, AccountAdmissionFinal));
  GateHold hold(std::move(release));
  // The revocation happened: its record must not depend on a dialog that
  // closes now.
  Error intent = repository_->Intent(op.Context.WithoutCancel(), false).error();
  std::optional<models::AuthSession> held = keyring_->Session();
  // Another computer may have signed this one in to another account since
  // the snapshot; that session was not revoked and stays.
  if (held && held->AccountID == snapshot.Session.AccountID) keyring_->DropSession(keyring_->Ref(*held));
  return intent;
}

}  // namespace hollvane::usecases
