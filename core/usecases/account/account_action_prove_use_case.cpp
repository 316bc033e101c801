/*
 * Turns a password and an intended account action into a proof, which is the action's id with a
 * grant for committing it. Execute checks the access token, Prepare obtains a binding from the
 * service and compares it with the caller's own view, and only then does Reauthenticate use the
 * password, in an OPAQUE exchange over that binding. Both reauthentication answers must repeat the
 * binding's action id. The commit itself is left to the caller.
 */
#include "core/usecases/account/account_action_prove_use_case.h"

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/models/secret_bytes.h"
#include "core/data/models/session_token.h"
#include "core/usecases/account/opaque_state_guard.h"

namespace hollvane::usecases {

namespace {

models::Bytes ProofBytesOf(const models::Bytes32& digest) { return models::Bytes(digest.begin(), digest.end()); }

// The credential operation the target carries (password change or start
// over), which the binding must repeat; empty for the other purposes.
models::Bytes ProofCredentialOperation(const models::ActionTarget& target) {
  if (target.Password) return models::Bytes(target.Password->OperationID.begin(), target.Password->OperationID.end());
  if (target.StartOver) {
    return models::Bytes(target.StartOver->OperationID.begin(), target.StartOver->OperationID.end());
  }
  return {};
}

}  // namespace

Result<models::AccountActionProof> AccountActionProveUseCase::Execute(
    const Context& ctx, const models::AccountActionProofRequest& request) {
  if (Error err = ctx.Err()) return err;
  // Parsed first because Prepare needs the token's hash, and a malformed token should cost no
  // request.
  Result<models::SessionToken> access = models::NewSessionToken(request.Snapshot.Session.Access);
  if (!access.ok()) return consts::ErrSignInRequired;
  HV_ASSIGN_OR_RETURN(models::ActionBinding binding, Prepare(ctx, request, *access));
  return Reauthenticate(ctx, binding, request);
}

Result<models::ActionBinding> AccountActionProveUseCase::Prepare(const Context& ctx,
                                                                 const models::AccountActionProofRequest& request,
                                                                 const models::SessionToken& access) {
  // The key hash, digest and body are made before the send, so a bad key or target is refused
  // locally.
  HV_ASSIGN_OR_RETURN(models::Bytes32 key_hash, codec_->RequestKeyHash(request.RequestKey));
  HV_ASSIGN_OR_RETURN(models::Bytes32 target_digest, codec_->TargetDigest(request.Target));
  HV_ASSIGN_OR_RETURN(std::string body, adapters::AuthActionPrepareBody(request.Target));
  HV_ASSIGN_OR_RETURN(
      models::ActionBinding binding,
      adapters::AuthActionPrepareResponse(send_->Execute(
          ctx, adapters::AuthRequest("POST", "/actions/prepare", request.Snapshot.Session.Access, request.RequestKey,
                                     std::move(body)),
          models::AccountAuthResponseCancelable)));

  const models::NativeAccount& account = request.Snapshot.Account;
  // Filled from the request and the snapshot, never from the answer, so a binding for anything
  // else cannot match.
  models::ActionIntent intent;
  intent.Origin = origin_;
  intent.Handle = request.Handle;
  intent.AccountID = account.AccountID;
  intent.Purpose = request.Target.Purpose;
  intent.AuthRevision = account.AuthRevision;
  intent.KeysRevision = account.KeysRevision;
  intent.RecoveryGeneration = account.RecoveryGeneration;
  intent.KeyEpoch = account.KeyEpoch;
  intent.RequestKeyHash = ProofBytesOf(key_hash);
  intent.TargetDigest = ProofBytesOf(target_digest);
  intent.AuthorityHash = ProofBytesOf(access.Hash());
  intent.CredentialOperationID = ProofCredentialOperation(request.Target);
  // A token ending at second 299 refuses a binding that ends at 300.
  intent.MaxExpiresAt = request.Snapshot.Session.AccessExpiresAt;
  HV_RETURN_IF_ERROR(binding.MatchesIntent(intent));
  if (binding.ActionID.size() != 16) return consts::ErrOperationRequestChanged;
  return binding;
}

Result<models::AccountActionProof> AccountActionProveUseCase::Reauthenticate(
    const Context& ctx, const models::ActionBinding& binding, const models::AccountActionProofRequest& request) {
  const std::string& token = request.Snapshot.Session.Access;
  models::SecretBytes password(request.Password);
  HV_ASSIGN_OR_RETURN(auto started, opaque_->ReauthStart(binding, password.span()));
  // The started exchange carries on without the password, so this copy is cleared before the
  // network calls. The caller's request keeps its own.
  password.Clear();
  // Declared after started and so destroyed before it: the exchange still exists when it is
  // cleared, on every return below.
  OpaqueStateGuard clear(started.first.get());

  HV_ASSIGN_OR_RETURN(std::string start_body, adapters::AuthReauthStartBody(binding.ActionID, started.second));
  HV_ASSIGN_OR_RETURN(contracts::ReauthStartResponse start,
                      adapters::AuthReauthStartResponse(send_->Execute(
                          ctx, adapters::AuthRequest("POST", "/reauth/start", token, "", std::move(start_body)),
                          models::AccountAuthResponseCancelable)));
  if (start.ActionID != binding.ActionID || start.AttemptID.size() != 16) return consts::ErrOperationRequestChanged;

  Result<models::Bytes> ke3 = started.first->Finish(ctx, start.KE2);
  if (!ke3.ok()) return ke3.error();
  Result<std::string> finish_body = adapters::AuthReauthFinishBody(binding.ActionID, start.AttemptID, *ke3);
  // Wiped before the result of the body is checked, so it happens on failure too.
  models::WipeBuffer(*ke3);
  if (!finish_body.ok()) return finish_body.error();
  adapters::SentAnswer sent = send_->Execute(ctx, adapters::AuthRequest("POST", "/reauth/finish", token, "", *finish_body),
                                             models::AccountAuthResponseCancelable);
  // The answer is kept unparsed until here, so the body is wiped whether or not the send
  // succeeded.
  models::WipeBuffer(*finish_body);
  HV_ASSIGN_OR_RETURN(contracts::ReauthFinishResponse finish, adapters::AuthReauthFinishResponse(sent));
  if (finish.ActionID != binding.ActionID) return consts::ErrOperationRequestChanged;
  Result<models::SessionToken> grant = models::NewSessionToken(finish.ActionGrant);
  // The text is wiped even if it did not parse; the proof gets its grant from the parsed token.
  models::WipeBuffer(finish.ActionGrant);
  if (!grant.ok()) return consts::ErrKeyWrapsMismatch;

  models::AccountActionProof proof;
  proof.ActionID = binding.ActionID;
  proof.Grant = grant->Encode();
  // A duration, not a point in time: 300 seconds for a binding that expires 300 after its
  // creation.
  proof.Lifetime = std::chrono::seconds(binding.ExpiresAt - binding.CreatedAt);
  return proof;
}

}  // namespace hollvane::usecases
