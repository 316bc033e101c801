/*
 * Runs one login as two exchanges and turns the final grant into a session. LoginStart makes the
 * opening message from the handle and password, the start answer feeds Finish, and the message
 * from Finish goes out with the attempt ID the service gave. The order is fixed, because each step
 * needs what the one before it produced.
 */
#include "core/usecases/account/account_login_use_case.h"

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/models/bytes.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/time.h"

namespace hollvane::usecases {

namespace {

// Clears the exchange's client state however the login ends.
class LoginStateGuard {
 public:
  explicit LoginStateGuard(adapters::opaque::ILogin* login) : login_(login) {}
  ~LoginStateGuard() {
    if (login_ != nullptr) login_->Clear();
  }
  LoginStateGuard(const LoginStateGuard&) = delete;
  LoginStateGuard& operator=(const LoginStateGuard&) = delete;

 private:
  adapters::opaque::ILogin* login_;
};

// The comparisons are strict and chained, so the refresh expiry is later than now as well. With
// now at 1000, expiries of 1900 and 5000 pass, while an access expiry of 1000, or two equal
// expiries, are refused.
bool UsableLoginSession(const adapters::AuthSessionGrant& grant, int64_t now) {
  const models::SessionToken zero;
  return grant.AccountID > 0 && grant.AuthRevision > 0 && !(grant.Access == zero) && !(grant.Refresh == zero) &&
         grant.AccessExpiresAt > now && grant.AccessExpiresAt < grant.RefreshExpiresAt;
}

}  // namespace

Result<models::AuthSession> AccountLoginUseCase::Execute(const Context& ctx, const models::AccountLoginRequest& request,
                                                         AccountSignInAttempt* attempt) {
  if (Error err = ctx.Err()) return err;
  ReportSignInProgress(attempt, models::AccountSignInAuthenticating);
  if (opaque_ == nullptr) return consts::ErrSignInUnavailable;

  models::SecretBytes password(request.Password);
  HV_ASSIGN_OR_RETURN(auto started, opaque_->LoginStart(request.Handle, password.span()));
  // Cleared before the first request, so this buffer is not held through the network waits.
  password.Clear();
  // Declared after `started`, so it is destroyed first, while the login object it clears still
  // exists.
  LoginStateGuard clear(started.first.get());

  HV_ASSIGN_OR_RETURN(std::string start_body, adapters::AuthLoginStartBody(request.Handle, started.second));
  HV_ASSIGN_OR_RETURN(adapters::AuthAttempt answer,
                      adapters::AuthLoginStartResponse(send_->Execute(
                          ctx, adapters::AuthRequest("POST", "/login/start", "", "", std::move(start_body)),
                          models::AccountAuthResponseCancelable)));
  // Checked before Finish, so a malformed answer costs no key stretching.
  if (answer.AttemptID.size() != 16 || answer.Metadata.CredentialID.size() != 32 || answer.Metadata.AuthKeyID == 0) {
    return consts::ErrRequestInvalid;
  }

  Result<models::Bytes> ke3 =
      started.first->Finish(ctx, answer.Metadata.ProfileID, answer.Metadata.KSFSalt, answer.Message);
  if (!ke3.ok()) return ke3.error();
  Result<std::string> finish_body = adapters::AuthLoginFinishBody(answer.AttemptID, *ke3);
  // Wiped before the body's result is looked at, so the error return is covered too.
  models::WipeBuffer(*ke3);
  if (!finish_body.ok()) return finish_body.error();
  adapters::SentAnswer sent = send_->Execute(ctx, adapters::AuthRequest("POST", "/login/finish", "", "", *finish_body),
                                             models::AccountAuthResponseCancelable);
  // The body carries KE3 as well, and reading the answer below can return early.
  models::WipeBuffer(*finish_body);

  HV_ASSIGN_OR_RETURN(adapters::AuthSessionGrant grant, adapters::AuthSessionResponse(sent));
  if (!UsableLoginSession(grant, UnixSeconds(clock_->Now()))) return consts::ErrSessionInvalid;
  models::AuthSession session;
  session.Access = grant.Access.Encode();
  session.Refresh = grant.Refresh.Encode();
  session.AccountID = grant.AccountID;
  session.AuthRevision = grant.AuthRevision;
  session.AccessExpiresAt = grant.AccessExpiresAt;
  session.RefreshExpiresAt = grant.RefreshExpiresAt;
  return session;
}

}  // namespace hollvane::usecases
