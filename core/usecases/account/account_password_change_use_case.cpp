/*
 * Changes the account password in one pass: local checks of the input, an operation from the gate,
 * a fresh account snapshot, the master key, the credential preparation, the proof with the current
 * password, and the staged commit. The exchanges up to the proof run under the operation's
 * context, so a newer operation stops them. One action target, holding the new password wrap,
 * feeds both the proof and the commit body, so what is proven is what is committed.
 */
#include "core/usecases/account/account_password_change_use_case.h"

#include <algorithm>

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/models/action_target.h"
#include "core/data/models/secret_bytes.h"
#include "core/usecases/account/account_rules.h"

namespace hollvane::usecases {

namespace {

// Kept without the /auth/v2 prefix under which the service receives it.
constexpr char kPasswordCommitPath[] = "/credentials/commit";

models::ActionTarget PasswordChangeTarget(const models::NativeAccount& account,
                                          const models::AccountCredentialPreparation& preparation,
                                          models::Bytes wrap) {
  models::ActionTarget target = account.ActionTarget(models::ActionPasswordChange);
  auto part = std::make_shared<models::ActionPasswordTarget>();
  // Copies only as many bytes as the shorter of the two ids has, so a difference in length can
  // neither read nor write past an end.
  std::copy_n(preparation.OperationID.begin(), std::min(preparation.OperationID.size(), part->OperationID.size()),
              part->OperationID.begin());
  part->Metadata = preparation.Metadata();
  part->Record = preparation.Record;
  part->PasswordWrap = std::move(wrap);
  target.Password = std::move(part);
  return target;
}

// The account as it is once the change applies: the new password wrap, one
// more keys revision and auth revision, everything else as it was.
models::NativeAccount PasswordChanged(models::NativeAccount account, const models::Bytes& wrap) {
  // Works on its by-value copy, so the caller's snapshot keeps its revisions: keys revision 4 and
  // auth revision 7 become 5 and 8 in the result only.
  account.Password = wrap;
  ++account.KeysRevision;
  ++account.AuthRevision;
  return account;
}

}  // namespace

Error AccountPasswordChangeUseCase::Execute(const Context& ctx, int64_t account_id,
                                            const std::string& current_password, const std::string& new_password,
                                            const std::string& handle) {
  // The current password is not used until the proof, so without this check an empty one would
  // surface only after a credential had been prepared.
  if (current_password.empty()) return consts::ErrReauthenticationRequired;
  HV_ASSIGN_OR_RETURN(std::string canonical, CanonicalAccountHandle(handle));
  // Comes before the operation starts, so a weak password does not cancel whatever account
  // operation is current.
  HV_RETURN_IF_ERROR(RequireStrongAccountPassword(ctx, *state_, *password_, new_password, canonical));

  HV_ASSIGN_OR_RETURN(models::AccountOperation op, operation_->Execute(ctx));
  const Context& run = op.Context;
  HV_RETURN_IF_ERROR(RequireNoAccountPending(run, *repository_));
  HV_ASSIGN_OR_RETURN(models::AccountAuthSnapshot snapshot,
                      snapshot_->Execute(run, models::AccountAuthSnapshotRequest{models::AccountAuthSnapshotFresh, {}}));
  const models::NativeAccount& account = snapshot.Account;
  // The id gets no exemption for 0, unlike in the recovery: a view that shows no account is
  // refused like one that shows another.
  if (account.AccountID != account_id) return consts::ErrAccountChangedDuringKeyChange;
  // models::Key wipes itself, so the master key is gone on every way out.
  HV_ASSIGN_OR_RETURN(models::MasterKey master, master_->Execute(account.KeySet(), op.Library.Generation));

  const std::string request_key = idempotency_->New();
  models::AccountCredentialPrepareRequest prepare;
  prepare.Account = account;
  prepare.Purpose = models::CredentialChangePassword;
  prepare.Token = snapshot.Session.Access;
  prepare.RequestKey = request_key;
  prepare.Handle = canonical;
  prepare.Password = new_password;
  Result<models::AccountCredentialPreparation> preparation = prepare_->Execute(run, prepare);
  // Wiped before the result is looked at, so the failure return leaves no password in the request
  // either. The caller's string is still needed for the wrap and the continuation.
  models::WipeBuffer(prepare.Password);
  if (!preparation.ok()) return preparation.error();

  // The key and its epoch are the ones just opened; only the password that wraps them is new.
  HV_ASSIGN_OR_RETURN(models::Bytes wrap, kek_->WrapMasterWithPassword(master.Key, master.Epoch, new_password));
  const models::ActionTarget target = PasswordChangeTarget(account, *preparation, wrap);

  models::AccountActionProofRequest proof_request;
  proof_request.Snapshot = snapshot;
  proof_request.Handle = canonical;
  proof_request.Password = current_password;
  proof_request.RequestKey = request_key;
  proof_request.Target = target;
  Result<models::AccountActionProof> proof = prove_->Execute(run, proof_request);
  models::WipeBuffer(proof_request.Password);
  if (!proof.ok()) return proof.error();
  Result<std::string> encoded = adapters::AuthActionCommitBody(proof->ActionID, proof->Grant, target);
  // The encoded body already carries the grant, and wiping before the encoding error is checked
  // covers that way out too.
  models::WipeBuffer(proof->Grant);
  HV_ASSIGN_OR_RETURN(std::string body, std::move(encoded));

  // The state the account should have once the commit applies; the pending record takes its raised
  // auth revision from here.
  const models::NativeAccount expected = PasswordChanged(account, wrap);
  models::AccountPending pending = AccountCredentialPending(
      expected.AuthRevision, snapshot.Session.Access, request_key, canonical, "POST",
      {op, expected, kPasswordCommitPath, models::ActionPasswordChange, models::BytesOf(body), *idempotency_,
       *clock_});
  models::WipeBuffer(body);
  // The plain record carries the action grant: its copies live only for this call.
  models::AccountPendingStageRequest stage{op, pending, master};
  models::AccountPendingContinueRequest request{op, std::move(pending), new_password};
  // Errors are collected in err instead of returned, so both ways reach the wipes below. Continue
  // runs only if the record was stored.
  Error err = pending_->Stage(stage);
  if (!err) err = pending_->Continue(request, nullptr).Err;
  models::WipeBuffer(stage.Pending.Body);
  models::WipeBuffer(request.Pending.Body);
  models::WipeBuffer(request.Password);
  return err;
}

}  // namespace hollvane::usecases
