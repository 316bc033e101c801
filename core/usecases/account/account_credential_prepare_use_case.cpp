/*
 * Opens an OPAQUE registration for the new password, sends its first message with the prepare
 * request and finishes it with the service's answer. The answer passes two checks in between, one
 * on the recovery challenge and one on the account state, so key stretching is not spent on an
 * answer that will be refused. The registration state links start and finish, and must stay alive
 * until the finish returns.
 */
#include "core/usecases/account/account_credential_prepare_use_case.h"

#include <algorithm>

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/time.h"
#include "core/usecases/account/opaque_state_guard.h"

namespace hollvane::usecases {

namespace {

// The answer is for the account state the caller read. The challenge's
// target digest is not looked at: the service sends zeros there.
bool PreparationFitsAccount(const models::AccountCredentialPreparation& p, const models::NativeAccount& account) {
  const models::RecoveryChallenge& c = p.Challenge;
  // The length is tested first because std::equal reads as many bytes from AttemptID as
  // OperationID holds; the attempt must begin with those 16 bytes.
  return p.OperationID.size() == 16 && std::equal(p.OperationID.begin(), p.OperationID.end(), c.AttemptID.begin()) &&
         c.AccountID == account.AccountID && c.AuthRevision == account.AuthRevision &&
         c.KeysRevision == account.KeysRevision && c.RecoveryGeneration == account.RecoveryGeneration &&
         p.CredentialID.size() == 32 && p.AuthKeyID != 0;
}

}  // namespace

Error CheckAccountRecoveryChallenge(const adapters::e2e::IRecoveryAdapter& recovery, std::string_view origin,
                                    int64_t now, std::string_view handle, uint8_t purpose,
                                    const models::RecoveryChallenge& challenge) {
  // The expiry second itself is already too late: a challenge with ExpiresAt 1000 passes at 999
  // and is refused at 1000.
  if (challenge.Origin != origin || challenge.Handle != handle || challenge.Purpose != purpose ||
      now >= challenge.ExpiresAt) {
    return consts::ErrRequestInvalid;
  }
  // The payload is built only for the field checks this involves; its bytes are dropped.
  Result<models::Bytes> payload = recovery.Payload(challenge);
  return payload.ok() ? Error() : payload.error();
}

Result<models::AccountCredentialPreparation> AccountCredentialPrepareUseCase::Execute(
    const Context& ctx, const models::AccountCredentialPrepareRequest& request) {
  if (Error err = ctx.Err()) return err;
  models::SecretBytes password(request.Password);
  HV_ASSIGN_OR_RETURN(auto started, opaque_->RegistrationStart(request.Handle, password.span()));
  // Cleared here and not at the end, so the copy does not stay in memory during the exchange.
  password.Clear();
  // Declared after the state it points to, so it is destroyed first and still finds that state on
  // each return below.
  OpaqueStateGuard clear(started.first.get());

  HV_ASSIGN_OR_RETURN(std::string body,
                      adapters::AuthCredentialsPrepareBody(request.Purpose, started.second, request.Account));
  HV_ASSIGN_OR_RETURN(models::AccountCredentialPreparation preparation,
                      adapters::AuthCredentialsPrepareResponse(send_->Execute(
                          ctx,
                          adapters::AuthRequest("POST", "/credentials/prepare", request.Token, request.RequestKey,
                                                std::move(body)),
                          models::AccountAuthResponseCancelable)));
  HV_RETURN_IF_ERROR(CheckAccountRecoveryChallenge(*recovery_, origin_, UnixSeconds(clock_->Now()), request.Handle,
                                                   models::CredentialChangeRecovery, preparation.Challenge));
  if (!PreparationFitsAccount(preparation, request.Account)) return consts::ErrAccountChangedDuringKeyChange;

  // The decoder leaves the service's registration response in Record; the
  // finished registration replaces it.
  Result<models::Bytes> record =
      started.first->Finish(ctx, preparation.ProfileID, preparation.KSFSalt, preparation.Record);
  // On failure the whole preparation is dropped, so a caller cannot take the service's response in
  // Record for a finished record.
  if (!record.ok()) return record.error();
  preparation.Record = std::move(*record);
  return preparation;
}

}  // namespace hollvane::usecases
