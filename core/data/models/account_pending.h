// A staged account request: a request that changes the account at the
// service, kept (sealed under the master key) until its outcome is known, so
// that it is resent with the same idempotency key or settled from the
// service's receipt after a restart.
//
// JSON form (the stored record, and the "pending" member of the envelope of
// auth_pending.h): the field names are the member names, in this order:
//
//   member              type
//   Sealed              bool
//   ID                  string   1 to 128 bytes
//   Generation          int64    account client generation at staging
//   LibraryGeneration   int64    library access generation at staging
//   Handle              string   canonical
//   Signature           string
//   Method              string   "POST", "PUT" or "DELETE"
//   Path                string   below the authentication prefix
//   Token               string   empty when sealed
//   IdempotencyKey      string   empty when sealed
//   Body                bytes    standard base64, null when empty
//   Keys                object   an account key set (account_key_set.h)
//   AuthRevision        int64
//   RecoveryGeneration  int64
//   Purpose             uint8    an action purpose, or 0
//   Phase               string   "", "ready-to-send" or "server-committed"
//   StagedAt            int64    Unix seconds; 0 before staging
//   Receipt             object   a credential change result, or null
//   KeyWrap             bytes    deletion only: a password key cell
//
// Unknown members are ignored. Every record here prints only as
// "models.<Name>(redacted)".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/data/models/account.h"
#include "core/data/models/account_key_set.h"
#include "core/data/models/action_target.h"
#include "core/data/models/auth_requests.h"
#include "core/data/models/auth_session.h"
#include "core/data/models/bytes.h"
#include "core/data/models/redacted.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::models {

// Where a staged request stands: "" (described, not staged), "ready-to-send"
// (staged, no answer yet) or "server-committed" (the service's receipt is in,
// the local side still has to apply it).
using PendingPhase = std::string;
inline constexpr std::string_view PendingPhaseDescribed = "";
inline constexpr std::string_view PendingPhaseReadyToSend = "ready-to-send";
inline constexpr std::string_view PendingPhaseServerCommitted = "server-committed";

// Largest sealed body a stored request may carry (256 KiB).
inline constexpr size_t kMaxPendingBody = 262144;

struct AccountPending {
  bool Sealed = false;
  std::string ID;
  int64_t Generation = 0;
  int64_t LibraryGeneration = 0;
  std::string Handle;
  std::string Signature;
  std::string Method;
  std::string Path;
  std::string Token;
  std::string IdempotencyKey;
  Bytes Body;  // unsealed: the request's JSON body; sealed: the sealed request
  AccountKeySet Keys;
  int64_t AuthRevision = 0;
  int64_t RecoveryGeneration = 0;
  ActionPurpose Purpose;
  PendingPhase Phase;
  int64_t StagedAt = 0;
  std::optional<CredentialChangeResult> Receipt;
  Bytes KeyWrap;

  // Whether a stored (sealed) request is well formed.
  bool ValidEnvelope() const;
  // Equal descriptions; Sealed, Token, IdempotencyKey and Body are not
  // compared, so a request and its sealed form are the same envelope.
  bool SameEnvelope(const AccountPending& other) const;
  CredentialChangeResult ExpectedReceipt() const;
  bool MatchesReceipt(const CredentialChangeResult& receipt) const;

  // How the use cases read an error the service gave for the request.
  bool AuthorityLost(const Error& err, int64_t now) const;
  bool ProofRefused(const Error& err, int64_t now) const;
  bool Unresolved(const Error& err, int64_t now) const;

  Result<std::string> MarshalJSON() const;
  // Changes nothing on failure.
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);

  HV_REDACTED_TEXT(AccountPending)

 private:
  bool validPhase() const;
  bool receiptAnswers(int64_t now) const;
};

struct AccountPendingStageRequest {
  AccountOperation Operation;
  AccountPending Pending;  // unsealed
  MasterKey Master;        // the key to seal it under
  HV_REDACTED_TEXT(AccountPendingStageRequest)
};

struct AccountPendingContinueRequest {
  AccountOperation Operation;
  AccountPending Pending;  // stored, sealed
  std::string Password;    // opens the master key when it is not at hand
  HV_REDACTED_TEXT(AccountPendingContinueRequest)
};

struct AccountPendingCommitRequest {
  AccountPending Pending;
  CredentialChangeResult Receipt;
  MasterKey Master;
  HV_REDACTED_TEXT(AccountPendingCommitRequest)
};

// The account client row.
struct AccountClientState {
  int64_t Generation = 0;   // raised each time the sign-in intent changes
  bool AutoSignIn = false;  // sign in after the library is unlocked with the password
  friend bool operator==(const AccountClientState&, const AccountClientState&) = default;
};

// A context that carries `callback`; AccountSending calls it. The pending use
// case calls AccountSending right after staging, before sending; without a
// callback it does nothing.
Context WithAccountSending(const Context& ctx, std::function<void()> callback);
void AccountSending(const Context& ctx);

}  // namespace hollvane::models
