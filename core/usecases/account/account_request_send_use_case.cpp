/*
 * Sends a request for the signed-in account and gets over one expired access token. Execute needs
 * a session and a passed threshold before it sends anything; a 401 that doesn't report a
 * revocation leads to Renew, and the session from there serves one more attempt. The keyring is
 * shared with other threads and may change during any request, so Renew reads it again after
 * waiting for the lock and after the refresh.
 */
#include "core/usecases/account/account_request_send_use_case.h"

#include <charconv>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::usecases {

namespace {

// A 401 telling that every session of the account is being revoked: no
// renewal can help, the caller waits the Retry-After seconds instead.
Error SessionsRevoking(const adapters::ClientResponse& response) {
  if (response.ProblemType() != adapters::ProblemTypeURI("sessions-revoking")) return Error();
  const std::string text = response.Header.Get("Retry-After");
  int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole text must be a number: "120" gives 120, while "12s" stops after 12 and counts as 0,
  // as does a date.
  if (ec != std::errc() || end != text.data() + text.size()) seconds = 0;
  return errors::Make(consts::SessionsRevokingError{seconds});
}

}  // namespace

Error AccountRequestSendUseCase::ThresholdPassed(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue stored, state_->Get(ctx, kAccountTokensValidAfterKey));
  if (!stored.found) return Error();
  int64_t after = 0;
  const std::string& text = stored.value;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), after);
  if (ec != std::errc() || end != text.data() + text.size()) return Error();
  const int64_t now = UnixSeconds(clock_->Now());
  if (now > after) return Error();
  // The threshold second itself is still held back, hence the 1. With a threshold of 1000 and the
  // clock at 990 the wait is 11 s, and at 1001 the check passes.
  return errors::Make(consts::SessionsRevokingError{after - now + 1});
}

Result<adapters::ClientResponse> AccountRequestSendUseCase::SendAs(const Context& ctx,
                                                                   const adapters::ClientRequest& request,
                                                                   const models::AuthSession& session) {
  adapters::ClientRequest authorized = request;
  authorized.Header.Set("Authorization", "Bearer " + session.Access);
  return send_->Execute(ctx, authorized);
}

Result<AccountResponse> AccountRequestSendUseCase::Execute(const Context& ctx, const adapters::ClientRequest& request) {
  std::optional<models::AuthSession> session = keyring_->Session();
  if (!session) return consts::ErrSignInRequired;
  HV_RETURN_IF_ERROR(ThresholdPassed(ctx));

  HV_ASSIGN_OR_RETURN(adapters::ClientResponse first, SendAs(ctx, request, *session));
  // The reference is to the session this request was sent with, which may no longer be the
  // keyring's current one.
  if (first.Status != 401) return AccountResponse{std::move(first), keyring_->Ref(*session)};
  HV_RETURN_IF_ERROR(SessionsRevoking(first));

  HV_ASSIGN_OR_RETURN(models::AuthSession renewed, Renew(ctx, *session));
  HV_ASSIGN_OR_RETURN(adapters::ClientResponse second, SendAs(ctx, request, renewed));
  if (second.Status != 401) return AccountResponse{std::move(second), keyring_->Ref(renewed)};
  HV_RETURN_IF_ERROR(SessionsRevoking(second));
  keyring_->DropSession(keyring_->Ref(renewed));
  return consts::ErrSignInRequired;
}

Result<models::AuthSession> AccountRequestSendUseCase::Renew(const Context& ctx, const models::AuthSession& failed) {
  std::lock_guard<std::mutex> renewing(mu_);
  std::optional<models::AuthSession> current = keyring_->Session();
  if (!current) return consts::ErrSignInRequired;
  if (*current != failed) {
    // Renewed (or signed in again) while this request was on its way.
    if (failed.AccountID <= 0 || failed.AccountID == current->AccountID) return *current;
    // The request was meant for the account that failed, so it must not go out with another
    // account's token.
    return consts::ErrAccountChangedDuringKeyChange;
  }
  Result<models::AuthSession> renewed = refresh_->Refresh(ctx, current->Refresh);
  if (!renewed.ok()) {
    // Any other failure says nothing about the session, so it stays in the keyring for a later
    // try.
    if (!errors::Is(renewed.error(), consts::ErrSignInRequired)) return renewed.error();
    keyring_->DropSession(keyring_->Ref(*current));
    return consts::ErrSignInRequired;
  }
  std::optional<models::AuthSession> now = keyring_->Session();
  // The refresh may already have put the renewed session into the keyring, and then there is
  // nothing to replace.
  if (now && *now == *renewed) return *renewed;
  if (keyring_->ReplaceSession(*current, *renewed)) return *renewed;
  now = keyring_->Session();
  if (!now) return consts::ErrSignInRequired;
  return *now;
}

}  // namespace hollvane::usecases
