// The message layer of the account service's authentication protocol,
// version 2: the request builder, one body builder per request, one decoder
// per answer, the mapping of failed answers to the program's errors, and the
// account answer read into AccountInfo. The account use cases send every
// path under "/auth/v2" and choose the order of the requests.
//
// Wire form of every message: one compact JSON object, members in the order
// the tables of auth_messages.cpp list, "<", ">", "&", U+2028 and U+2029
// escaped inside strings, byte strings as standard base64 with padding (an
// empty one as null, or left out where the table says so), integers as JSON
// numbers, times as Unix seconds.
//
// Endpoints (method, path, body builder, decoder, headers the use cases send):
//   GET    /handles/{handle}         -                        HandleAvailabilityResponse  -
//   POST   /register/start           AuthRegisterStartBody    AuthRegisterStartResponse   -
//   POST   /register/finish          AuthRegisterFinishBody   AuthReceiptResponse         Idempotency-Key
//   POST   /login/start              AuthLoginStartBody       AuthLoginStartResponse      -
//   POST   /login/finish             AuthLoginFinishBody      AuthSessionResponse         -
//   POST   /session/refresh          AuthRefreshBody          AuthSessionResponse         Idempotency-Key
//   POST   /session/logout[-all]     -                        status only                 Bearer access
//   GET    /account                  -                        ParseAccountContract        Bearer access
//   GET    /account/keys             -                        AuthKeysResponse            Bearer access
//   POST   /credentials/prepare      AuthCredentialsPrepareBody  AuthCredentialsPrepareResponse  Bearer, Idempotency-Key
//   POST   /actions/prepare          AuthActionPrepareBody    AuthActionPrepareResponse   Bearer, Idempotency-Key
//   POST   /reauth/start             AuthReauthStartBody      ReauthStartResponse         Bearer access
//   POST   /reauth/finish            AuthReauthFinishBody     ReauthFinishResponse        Bearer access
//   POST   /credentials/commit       AuthActionCommitBody (1) or AuthRecoveryCommitBody  AuthReceiptResponse
//   PUT    /account/recovery         AuthActionCommitBody (3) AuthReceiptResponse
//   POST   /account/start-over       AuthActionCommitBody (4) AuthReceiptResponse
//   DELETE /account                  AuthActionCommitBody (5) status only
//   POST   /credentials/rotate-keys  AuthActionCommitBody (6) AuthReceiptResponse
//   POST   /recovery/start           AuthRecoveryStartBody    AuthRecoveryChallengeResponse  -
//   POST   /recovery/proof           AuthRecoveryProofBody    RecoveryProofResponse       -
//   GET    /recovery/keys            -                        AuthRecoveryKeysResponse    Bearer recovery grant
// (the commits carry the Bearer token and Idempotency-Key of the pending operation).
//
// The pending-operation envelope is models::AuthPendingEncode and
// models::AuthPendingDecode (auth_pending.h).
//
// Pure functions, safe from any thread. Nothing is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/contracts/auth_contracts.h"
#include "core/data/models/account.h"
#include "core/data/models/account_key_set.h"
#include "core/data/models/action_target.h"
#include "core/data/models/auth_requests.h"
#include "core/data/models/auth_session.h"
#include "core/data/models/credential_change.h"
#include "core/data/models/recovery_target.h"
#include "core/data/models/session_token.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

// The start of an OPAQUE exchange as the service answered it.
struct AuthAttempt {
  models::OpaqueMetadata Metadata;
  models::Bytes AttemptID;
  int64_t ExpiresAt = 0;  // 0 when the answer has none
  models::Bytes Message;  // the registration response or KE2
};

// A session as the service issued it.
struct AuthSessionGrant {
  models::SessionToken Access;
  models::SessionToken Refresh;
  int64_t AccountID = 0;
  int64_t AuthRevision = 0;
  int64_t AccessExpiresAt = 0;
  int64_t RefreshExpiresAt = 0;
  HV_REDACTED_TEXT(AuthSessionGrant)
};

// The session record as the service sends it ("access", "refresh" as text).
struct NativeSession {
  std::string Access;
  int64_t AccessExpiresAt = 0;
  int64_t AccountID = 0;
  int64_t AuthRevision = 0;
  std::string Refresh;
  int64_t RefreshExpiresAt = 0;
  HV_REDACTED_TEXT(NativeSession)
};

// A request with only these headers: "Authorization: Bearer <token>" when
// the token is not empty, "Idempotency-Key" when the key is not empty,
// "Content-Type: application/json" when a body is present (even empty).
ClientRequest AuthRequest(std::string method, std::string path, std::string_view token,
                          std::string_view idempotency_key, std::optional<std::string> body);

// Body builders. The two action builders fail with ErrRequestInvalid for a
// target that is not valid (purpose 1, 3, 4, 5 or 6 with exactly its own part).
Result<std::string> AuthRegisterStartBody(std::string_view handle, std::span<const uint8_t> registration_request);
Result<std::string> AuthRegisterFinishBody(std::span<const uint8_t> attempt_id, std::span<const uint8_t> record,
                                           std::span<const uint8_t> recovery_public_key,
                                           const models::AccountKeySet& keys);
Result<std::string> AuthLoginStartBody(std::string_view handle, std::span<const uint8_t> ke1);
Result<std::string> AuthLoginFinishBody(std::span<const uint8_t> attempt_id, std::span<const uint8_t> ke3);
Result<std::string> AuthRefreshBody(std::string_view refresh);
Result<std::string> AuthCredentialsPrepareBody(uint8_t purpose, std::span<const uint8_t> registration_request,
                                               const models::NativeAccount& account);
Result<std::string> AuthRecoveryStartBody(std::string_view handle);
Result<std::string> AuthRecoveryProofBody(std::span<const uint8_t> attempt_id, std::span<const uint8_t> signature);
Result<std::string> AuthRecoveryCommitBody(std::span<const uint8_t> operation_id, std::span<const uint8_t> signature,
                                           const models::NativeAccount& account,
                                           const models::RecoveryTarget& target);
Result<std::string> AuthReauthStartBody(std::span<const uint8_t> action_id, std::span<const uint8_t> ke1);
Result<std::string> AuthReauthFinishBody(std::span<const uint8_t> action_id, std::span<const uint8_t> attempt_id,
                                         std::span<const uint8_t> ke3);
Result<std::string> AuthActionPrepareBody(const models::ActionTarget& target);
Result<std::string> AuthActionCommitBody(std::span<const uint8_t> action_id, std::string_view action_grant,
                                         const models::ActionTarget& target);

// Answer decoders. Each takes the answer and the error that sending gave (or
// that AuthFailure made of a failed answer): an error is returned unchanged
// without reading the body. A body that does not decode as the answer record
// gives ErrKeyWrapsMismatch. On any error the value is the zero value.
using SentAnswer = Result<ClientResponse>;
Result<AuthAttempt> AuthRegisterStartResponse(const SentAnswer& sent);
Result<AuthAttempt> AuthLoginStartResponse(const SentAnswer& sent);
// Also ErrKeyWrapsMismatch when a token is not a valid session token.
Result<AuthSessionGrant> AuthSessionResponse(const SentAnswer& sent);
Result<models::NativeAccount> AuthKeysResponse(const SentAnswer& sent);
Result<models::NativeAccount> AuthRecoveryKeysResponse(const SentAnswer& sent);
Result<models::CredentialChangeResult> AuthReceiptResponse(const SentAnswer& sent);
Result<models::ActionBinding> AuthActionPrepareResponse(const SentAnswer& sent);
// ErrRequestInvalid when the challenge's attempt id is not 16 bytes, or its
// nonce or target digest not 32.
Result<models::AccountCredentialPreparation> AuthCredentialsPrepareResponse(const SentAnswer& sent);
Result<models::RecoveryChallenge> AuthRecoveryChallengeResponse(const SentAnswer& sent);
Result<contracts::HandleAvailabilityResponse> AuthHandleAvailabilityResponse(const SentAnswer& sent);
Result<contracts::AccountResponse> AuthAccountResponse(const SentAnswer& sent);
Result<contracts::ReauthStartResponse> AuthReauthStartResponse(const SentAnswer& sent);
Result<contracts::ReauthFinishResponse> AuthReauthFinishResponse(const SentAnswer& sent);
Result<contracts::RecoveryProofResponse> AuthRecoveryProofResponse(const SentAnswer& sent);

// The session grant of a session record; ErrSessionInvalid for a token that
// is not exactly 43 canonical base64url characters of 32 bytes, not all zero.
Result<AuthSessionGrant> AuthSessionFromContract(const NativeSession& session);

// The error for an answer the caller counts as failed: the problem type's
// error when the answer carries one of the service's problem types, else
// ErrSignInRequired (401), TooManyRequestsError (429), ServiceBusyError
// (503, wrapping the status error) or "native auth: HTTP <status>".
Error AuthFailure(const ClientResponse& response);

// The account answer as AccountInfo; the JSON decoder's own error for a body
// that does not decode, "account: invalid account_id or key_epoch" for an
// account id of 0 or less.
Result<models::AccountInfo> ParseAccountContract(std::string_view body);
Result<models::AccountInfo> AccountInfoFromContract(const contracts::AccountResponse& account);

}  // namespace hollvane::adapters
