/*
 * Renews the stored session: its refresh token goes to the service, the answer is checked against
 * the session it was asked for, and the result replaces that session in the keyring. Refresh turns
 * a bare token into the stored session and hands it to Execute. Execute reads the keyring again
 * under mu_, since the session may have changed before the lock was free.
 */
#include "core/usecases/account/account_refresh_use_case.h"

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/models/record_json.h"

namespace hollvane::usecases {

namespace {

// The renewed session is accepted only for the same account and credential
// state, with live tokens whose access part expires first and in the future.
bool AcceptableRenewal(const adapters::AuthSessionGrant& grant, const models::AuthSession& current, int64_t now) {
  // A default-constructed token counts as no token. With now at 1000, an access expiry of 1000 is
  // refused and 1001 passes, even if the refresh token expires at 1001 too.
  const models::SessionToken zero;
  return grant.AccountID == current.AccountID && grant.AuthRevision == current.AuthRevision &&
         !(grant.Access == zero) && !(grant.Refresh == zero) && grant.AccessExpiresAt > now &&
         grant.AccessExpiresAt <= grant.RefreshExpiresAt;
}

}  // namespace

std::string RefreshIdempotencyKey(const models::SessionToken& refresh) {
  const models::Bytes32 digest = refresh.Hash();
  return "refresh-v1-" + models::record_json::Base64Url(digest);
}

Result<models::AuthSession> AccountRefreshUseCase::Refresh(const Context& ctx, std::string_view refresh) {
  std::optional<models::AuthSession> current = keyring_->Session();
  if (!current || current->Refresh != refresh) return consts::ErrAccountChangedDuringKeyChange;
  return Execute(ctx, *current);
}

Result<models::AuthSession> AccountRefreshUseCase::Execute(const Context& ctx, const models::AuthSession& given) {
  std::lock_guard<std::mutex> renewing(mu_);
  std::optional<models::AuthSession> current = keyring_->Session();
  if (!current) return consts::ErrSignInRequired;
  // Another renewal got here first; a session that differs in other fields
  // only is renewed all the same.
  if (*current != given && current->Refresh != given.Refresh) return *current;

  HV_ASSIGN_OR_RETURN(models::SessionToken refresh, models::NewSessionToken(current->Refresh));
  HV_ASSIGN_OR_RETURN(std::string body, adapters::AuthRefreshBody(current->Refresh));
  const adapters::ClientRequest request =
      adapters::AuthRequest("POST", "/session/refresh", "", RefreshIdempotencyKey(refresh), std::move(body));
  Result<adapters::AuthSessionGrant> grant =
      adapters::AuthSessionResponse(send_->Execute(ctx, request, models::AccountAuthResponseCancelable));
  if (!grant.ok()) {
    // Other errors keep the session, so a later call can send the same token again under the same
    // idempotency key.
    if (errors::Is(grant.error(), consts::ErrSignInRequired)) keyring_->DropSession(keyring_->Ref(*current));
    return grant.error();
  }
  if (!AcceptableRenewal(*grant, *current, UnixSeconds(clock_->Now()))) return consts::ErrSessionInvalid;

  models::AuthSession renewed;
  renewed.Access = grant->Access.Encode();
  renewed.Refresh = grant->Refresh.Encode();
  renewed.AccountID = grant->AccountID;
  renewed.AuthRevision = grant->AuthRevision;
  renewed.AccessExpiresAt = grant->AccessExpiresAt;
  renewed.RefreshExpiresAt = grant->RefreshExpiresAt;

  HV_ASSIGN_OR_RETURN(GateRelease release, operation_->Inspect());
  GateHold held(std::move(release));
  // Checked once the gate is held, so a call cancelled during the request leaves the keyring as it
  // was.
  HV_RETURN_IF_ERROR(ctx.Err());
  // mu_ covers renewals only, so other code may have changed the session during the request; the
  // new tokens are then not stored.
  if (!keyring_->ReplaceSession(*current, renewed)) return consts::ErrAccountChangedDuringKeyChange;
  return renewed;
}

}  // namespace hollvane::usecases
