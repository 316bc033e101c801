/*
 * Leads from a typed handle and password to a published account, or to the continuation of a
 * stored request. Run does its local checks before it opens an operation, and hands that operation
 * on, so that the commit is admitted by the gate under the same one. The completion then logs in,
 * reads keys, opens the master key and publishes, each step using the result of the one before.
 */
#include "core/usecases/account/account_sign_in_use_case.h"

#include "core/data/consts/errors.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/account/account_rules.h"

namespace hollvane::usecases {

AccountInfoOutcome AccountSignInCompleteUseCase::CommitWithoutKeys(const models::AccountSignInCompleteRequest& request,
                                                                   const models::AuthSession& session,
                                                                   const Error& snapshot_err) {
  Result<GateRelease> admitted = operation_->Admit(request.Operation, AccountAdmissionCheck);
  if (!admitted.ok()) return {{}, admitted.error()};
  // Keeps the gate until return, so the intent, session and handle are written under one
  // admission.
  GateHold hold(std::move(*admitted));
  // Comes before the session: if this write fails, no session is set.
  if (Result<models::AccountClientState> intent = repository_->Intent(request.Operation.Context, true); !intent.ok()) {
    return {{}, intent.error()};
  }
  keyring_->SetSession(session);
  models::AccountInfo info;
  info.Status.SignedIn = true;
  info.Status.Kept = keyring_->Kept();
  // The session is already set, so a cancellation must not stop the handle write. Its failure is
  // joined to the snapshot's error and the result stays signed in.
  Error handle_err = state_->Set(request.Operation.Context.WithoutCancel(), kAccountNativeHandleKey, request.Handle);
  return {info, handle_err ? errors::Join(snapshot_err, handle_err) : snapshot_err};
}

AccountInfoOutcome AccountSignInCompleteUseCase::Execute(const models::AccountSignInCompleteRequest& request,
                                                         AccountSignInAttempt* attempt) {
  const Context& ctx = request.Operation.Context;
  // Checked before the login, so a refusal creates no session.
  if (Error err = RequireNoAccountPending(ctx, *repository_)) return {{}, err};
  Result<models::AuthSession> session =
      login_->Execute(ctx, models::AccountLoginRequest{request.Handle, request.Password}, attempt);
  if (!session.ok()) return {{}, session.error()};
  ReportSignInProgress(attempt, models::AccountSignInReadingKeys);

  Result<models::AccountAuthSnapshot> snapshot =
      snapshot_->Execute(ctx, models::AccountAuthSnapshotRequest{models::AccountAuthSnapshotGiven, *session});
  if (!snapshot.ok()) {
    const Error snapshot_err = snapshot.error();
    return AcceptSignInCommit(attempt, [&] { return CommitWithoutKeys(request, *session, snapshot_err); });
  }
  ReportSignInProgress(attempt, models::AccountSignInCheckingKeys);

  const models::AccountKeySet keys = snapshot->Account.KeySet();
  Result<models::MasterKey> master = OpenAccountPassword(*kek_, *check_, request.Password, keys);
  // Unlike an unreadable key set, a master key that does not open commits nothing, not even the
  // session.
  if (!master.ok()) return {{}, master.error()};
  // Key moves from here wipe their source; the request's copy dies with it.
  models::AccountPublishRequest publish{request.Operation, *session, keys, std::move(*master), request.Handle};
  return publish_->Execute(publish, attempt);
}

AccountInfoOutcome AccountSignInUseCase::Execute(const Context& ctx, const std::string& handle,
                                                 const std::string& password,
                                                 std::shared_ptr<AccountSignInAttempt> attempt) {
  if (!attempt) attempt = NewAccountSignInAttempt(ctx);
  AccountInfoOutcome reached = Run(handle, password, *attempt);
  // The answer may differ from what Run reached: after a Cancel that came first, the cancellation
  // is reported.
  return attempt->Finish(std::move(reached.Info), std::move(reached.Err));
}

AccountInfoOutcome AccountSignInUseCase::Run(const std::string& handle, const std::string& password,
                                             AccountSignInAttempt& attempt) {
  const Context& ctx = attempt.Context();
  if (Error err = ctx.Err()) return {{}, err};
  if (!Available()) return {{}, consts::ErrSignInUnavailable};
  Result<std::string> canonical = CanonicalAccountHandle(handle);
  if (!canonical.ok()) return {{}, consts::ErrHandleInvalid};

  Result<std::optional<models::AccountPending>> stored = repository_->Pending(ctx);
  if (!stored.ok()) return {{}, stored.error()};
  if (stored->has_value()) {
    // Compares canonical handles, so "@Bob.Ray" matches a stored "bob.ray".
    if ((*stored)->Handle != *canonical || pending_ == nullptr) return {{}, consts::ErrRegistrationAnswerUnknown};
    Result<models::AccountOperation> op = operation_->Execute(ctx);
    if (!op.ok()) return {{}, op.error()};
    // The first read came before the operation was opened, and the request may have gone since; it
    // is read again so that the continuation gets the current one.
    Result<std::optional<models::AccountPending>> again = repository_->Pending(op->Context);
    if (!again.ok()) return {{}, again.error()};
    if (!again->has_value()) return {{}, consts::ErrOperationExpired};
    return pending_->Continue(models::AccountPendingContinueRequest{*op, std::move(**again), password}, &attempt);
  }

  Result<models::AccountOperation> op = operation_->Execute(ctx);
  if (!op.ok()) return {{}, op.error()};
  return complete_->Execute(models::AccountSignInCompleteRequest{*op, *canonical, password}, &attempt);
}

}  // namespace hollvane::usecases
