/*
 * Pairs a session with the key set read under it. The session comes from the keyring or from the
 * caller, Read fetches and checks the key set, and a refused or short-lived access token leads to
 * a renewal. Each renewal replaces the local session, so the snapshot carries the newest one.
 */
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"

namespace hollvane::usecases {

Result<models::NativeAccount> AccountAuthSnapshotReadUseCase::Read(const Context& ctx,
                                                                   const models::AuthSession& session) {
  const adapters::ClientRequest request = adapters::AuthRequest("GET", "/account/keys", session.Access, "", std::nullopt);
  HV_ASSIGN_OR_RETURN(models::NativeAccount account, adapters::AuthKeysResponse(send_->Execute(
                                                         ctx, request, models::AccountAuthResponseCancelable)));
  // The answer must match the session in both account and credential revision; the remaining tests
  // refuse unset counters and a recovery key that is not 32 bytes long.
  if (account.AccountID != session.AccountID || account.AuthRevision != session.AuthRevision ||
      account.AuthRevision <= 0 || account.RecoveryGeneration <= 0 || account.RecoveryPublicKey.size() != 32) {
    return consts::ErrAccountChangedDuringKeyChange;
  }
  // Check has to come before Observe: a key set older than one already seen must be refused before
  // its versions are recorded.
  HV_RETURN_IF_ERROR(repository_->Check(ctx, account.KeySet()));
  HV_RETURN_IF_ERROR(repository_->Observe(ctx, account.KeySet()));
  return account;
}

Result<models::AccountAuthSnapshot> AccountAuthSnapshotReadUseCase::Execute(
    const Context& ctx, const models::AccountAuthSnapshotRequest& request) {
  HV_RETURN_IF_ERROR(models::CheckMode(request.Mode));
  // A session given by the caller is used as it is: both renewals below are closed to that mode.
  const bool stored = request.Mode != models::AccountAuthSnapshotGiven;
  models::AuthSession session;
  if (stored) {
    std::optional<models::AuthSession> kept = keyring_->Session();
    if (!kept) return consts::ErrSignInRequired;
    session = *kept;
  } else {
    session = request.Session;
  }
  if (session.AccountID <= 0) return consts::ErrSignInRequired;

  Result<models::NativeAccount> account = Read(ctx, session);
  // Only a plain refusal of the access token is worth a renewal; a token the
  // service declared invalid stays refused.
  if (stored && !account.ok() && account.error() == consts::ErrSignInRequired) {
    HV_ASSIGN_OR_RETURN(session, refresh_->Execute(ctx, session));
    // The second read's result is final; another refusal is returned without a further renewal.
    account = Read(ctx, session);
  }
  if (!account.ok()) return account.error();

  if (request.Mode == models::AccountAuthSnapshotFresh && !session.LastsForAction(UnixSeconds(clock_->Now()))) {
    HV_ASSIGN_OR_RETURN(session, refresh_->Execute(ctx, session));
    // Tested again because a renewed token may still be too short for an action; the caller then
    // has to sign in instead of failing midway.
    if (!session.LastsForAction(UnixSeconds(clock_->Now()))) return consts::ErrSignInRequired;
  }
  return models::AccountAuthSnapshot{session, *std::move(account)};
}

}  // namespace hollvane::usecases
