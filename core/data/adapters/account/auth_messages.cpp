// Member order of every request (wire order, as written):
//
//   RegisterStartRequest      handle, registration_request
//   RegisterFinishRequest     attempt_id, key_epoch, password_wrap, [previous_master_wrap: never
//                             at registration], public_key, record, recovery_public_key,
//                             recovery_wrap, secrets_wrap
//   LoginStartRequest         handle, ke1
//   LoginFinishRequest        attempt_id, ke3
//   SessionRefreshRequest     refresh
//   CredentialsPrepareRequest account_id, auth_revision, keys_revision, purpose, registration_request
//   RecoveryStartRequest      handle
//   RecoveryProofRequest      attempt_id, signature
//   RecoveryCommitRequest     account_id, auth_revision, keys_revision, operation_id, purpose (2),
//                             signature, target (TargetRequest)
//   TargetRequest             credential_id, key_epoch, ksf_salt, password_wrap,
//                             previous_master_wrap (left out when empty), profile_id, public_key,
//                             record, recovery_generation, recovery_public_key, recovery_wrap,
//                             secrets_wrap
//   ReauthStartRequest        action_id, ke1
//   ReauthFinishRequest       action_id, attempt_id, ke3
//   ActionPrepareRequest      account_id, auth_revision, expected_recovery_generation,
//                             keys_revision, purpose, target (the purpose payload, an object)
//   ActionKeySetRequest       credential_id, key_epoch, ksf_salt, password_wrap, profile_id,
//                             public_key, record, recovery_generation, recovery_public_key,
//                             recovery_wrap, secrets_wrap
//
// Purpose payloads: 1 operation_id, password_wrap, record; 3 recovery_generation,
// recovery_public_key, recovery_wrap; 4 confirm_handle, key_set, operation_id;
// 5 confirm_handle; 6 confirm_handle, expected_epoch, password_wrap,
// previous_master_wrap (null when empty), public_key, recovery_wrap, secrets_wrap.
//
// Commit records ("account_id", "auth_revision", "keys_revision" from the target):
//   1 account_id, action_grant, action_id, auth_revision, keys_revision, operation_id,
//     password_wrap, purpose, record
//   3 account_id, action_grant, action_id, auth_revision, keys_revision, purpose,
//     recovery_generation, recovery_public_key, recovery_wrap
//   4 account_id, action_grant, action_id, auth_revision, confirm_handle, keys_revision,
//     operation_id, purpose, target (ActionKeySetRequest)
//   5 account_id, action_grant, action_id, auth_revision, confirm_handle, keys_revision, purpose
//   6 account_id, action_grant, action_id, auth_revision, confirm_handle, expected_epoch,
//     keys_revision, password_wrap, previous_master_wrap (null when empty), public_key,
//     purpose, recovery_wrap, secrets_wrap
#include "core/data/adapters/account/auth_messages.h"

#include <limits>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/record_json.h"

namespace hollvane::adapters {
namespace {

namespace rj = models::record_json;
using models::Bytes;
using Obj = rj::OrderedJson;

// The byte members of the requests go through this one function, so they all have the JSON form
// that BytesValue gives them.
Obj B(std::span<const uint8_t> bytes) { return rj::BytesValue(bytes); }

// Encoding can fail, which is why the body builders return a Result even where they check nothing
// themselves.
Result<std::string> Encode(const Obj& object) { return rj::Encode(object); }

// ActionKeySetRequest, or with `previous_master` TargetRequest, which also
// carries the previous-master wrap when there is one.
Obj KeySetRequest(const models::RecoveryTarget& t, bool previous_master = false) {
  // The object keeps the order of insertion, so the order of these assignments is the order on the
  // wire. A new member belongs at its alphabetical place, not at the end.
  Obj o = Obj::object();
  o["credential_id"] = B(t.CredentialID);
  o["key_epoch"] = t.KeyEpoch;
  o["ksf_salt"] = B(t.KSFSalt);
  o["password_wrap"] = B(t.PasswordWrap);
  // Without the flag a wrap that is present is dropped silently, as a start over has no use for
  // it. With the flag an empty wrap leaves the member out altogether.
  if (previous_master && !t.PreviousMasterWrap.empty()) o["previous_master_wrap"] = B(t.PreviousMasterWrap);
  o["profile_id"] = t.ProfileID;
  o["public_key"] = B(t.PublicKey);
  o["record"] = B(t.Record);
  o["recovery_generation"] = t.RecoveryGeneration;
  o["recovery_public_key"] = B(t.RecoveryPublicKey);
  o["recovery_wrap"] = B(t.RecoveryWrap);
  o["secrets_wrap"] = B(t.SecretsWrap);
  return o;
}

// Builds the "target" object of a prepare request. The parts are read through pointers without a
// check, so the caller must have called Valid() first, as AuthActionPrepareBody does.
Result<Obj> ActionPayload(const models::ActionTarget& target) {
  Obj o = Obj::object();
  switch (target.Purpose.Value) {
    case 1:
      o["operation_id"] = B(target.Password->OperationID);
      o["password_wrap"] = B(target.Password->PasswordWrap);
      o["record"] = B(target.Password->Record);
      return o;
    case 3:
      o["recovery_generation"] = target.Recovery->RecoveryGeneration;
      o["recovery_public_key"] = B(target.Recovery->RecoveryPublicKey);
      o["recovery_wrap"] = B(target.Recovery->RecoveryWrap);
      return o;
    case 4:
      o["confirm_handle"] = target.StartOver->ConfirmHandle;
      o["key_set"] = KeySetRequest(target.StartOver->KeySet);
      o["operation_id"] = B(target.StartOver->OperationID);
      return o;
    case 5:
      o["confirm_handle"] = target.Delete->ConfirmHandle;
      return o;
    case 6: {
      const auto& r = *target.RotateKeys;
      o["confirm_handle"] = r.ConfirmHandle;
      o["expected_epoch"] = r.ExpectedEpoch;
      o["password_wrap"] = B(r.PasswordWrap);
      // Written even when empty, unlike in KeySetRequest, so the member is present in every
      // rotation.
      o["previous_master_wrap"] = B(r.PreviousMasterWrap);
      o["public_key"] = B(r.PublicKey);
      o["recovery_wrap"] = B(r.RecoveryWrap);
      o["secrets_wrap"] = B(r.SecretsWrap);
      return o;
    }
    default:
      // Purpose 2 ends here as well: a recovery is committed with AuthRecoveryCommitBody and has
      // no action payload.
      return consts::ErrRequestInvalid;
  }
}

// The members every commit record opens with, up to "auth_revision".
Obj CommitHead(std::span<const uint8_t> action_id, std::string_view grant, const models::ActionTarget& target) {
  // These four names sort before the others of all the commit records, so they can be written
  // first for each purpose. "purpose" cannot join them, because its place depends on the members
  // around it.
  Obj o = Obj::object();
  o["account_id"] = target.AccountID;
  o["action_grant"] = std::string(grant);
  o["action_id"] = B(action_id);
  o["auth_revision"] = target.AuthRevision;
  return o;
}

// ---- Decoding ----

// Decodes `sent` with `read` into a fresh record; every failure of the body
// is ErrKeyWrapsMismatch.
template <class T>
Result<T> Decode(const SentAnswer& sent, void (*read)(rj::Reader&, T&)) {
  // An error from the transport or from AuthFailure passes through unchanged, so a caller can hand
  // the result of a send straight to a decoder and still see why the request failed.
  if (!sent.ok()) return sent.error();
  T record{};
  Error err = rj::ReadObject(sent->Body, static_cast<size_t>(kMaxAccountAnswer), "answer", false,
                             [&](rj::Reader& in) {
                               // Set before the reads it is meant to affect; member names are then
                               // matched without regard to case.
                               in.FoldCase();
                               read(in, record);
                             });
  // The reader's own error is dropped here. Callers get one error for an unusable answer, whatever
  // was wrong with it.
  if (err) return consts::ErrKeyWrapsMismatch;
  return record;
}

// The start answers carry these members at the top level next to their own, not in a nested
// object, so this reads from the same reader as its caller.
void ReadMetadata(rj::Reader& in, models::OpaqueMetadata& m) {
  in.Uint16("profile_id", m.ProfileID);
  in.Bytes("credential_id", m.CredentialID);
  in.Uint16("auth_key_id", m.AuthKeyID);
  in.Bytes("ksf_salt", m.KSFSalt);
}

void ReadRegisterStart(rj::Reader& in, AuthAttempt& a) {
  ReadMetadata(in, a.Metadata);
  in.Bytes("attempt_id", a.AttemptID);
  in.Int64("expires_at", a.ExpiresAt);
  in.Bytes("registration_response", a.Message);
}

// Shares AuthAttempt with the registration: Message holds KE2 here and the registration response
// there. No expiry is read, so ExpiresAt keeps its default after a login start.
void ReadLoginStart(rj::Reader& in, AuthAttempt& a) {
  ReadMetadata(in, a.Metadata);
  in.Bytes("attempt_id", a.AttemptID);
  in.Bytes("ke2", a.Message);
}

// The tokens are taken as plain text. AuthSessionFromContract turns them into session tokens and
// refuses those that cannot be parsed.
void ReadSession(rj::Reader& in, NativeSession& s) {
  in.String("access", s.Access);
  in.Int64("access_expires_at", s.AccessExpiresAt);
  in.Int64("account_id", s.AccountID);
  in.Int64("auth_revision", s.AuthRevision);
  in.String("refresh", s.Refresh);
  in.Int64("refresh_expires_at", s.RefreshExpiresAt);
}

// Also the first part of ReadAccountKeys. A member added here is therefore read from both answers,
// the one for a session and the one for a recovery grant.
void ReadRecoveryKeys(rj::Reader& in, models::NativeAccount& a) {
  in.Int64("account_id", a.AccountID);
  in.Int64("auth_revision", a.AuthRevision);
  in.Uint32("key_epoch", a.KeyEpoch);
  in.Int64("keys_revision", a.KeysRevision);
  in.Bytes("password_wrap", a.Password);
  in.Bytes("previous_master_wrap", a.PreviousMaster);
  in.Bytes("public_key", a.PublicKey);
  in.Int64("recovery_generation", a.RecoveryGeneration);
  in.Bytes("recovery_wrap", a.Recovery);
  in.Bytes("secrets_wrap", a.Secrets);
}

void ReadAccountKeys(rj::Reader& in, models::NativeAccount& a) {
  ReadRecoveryKeys(in, a);
  // Read for a signed-in account only. After a recovery read RecoveryPublicKey stays unset, and
  // the client has to derive it from the recovery key it holds.
  in.Bytes("recovery_public_key", a.RecoveryPublicKey);
}

// One receipt serves registration, password change, key rotation, recovery and start over, so a
// caller learns the new revisions the same way after each.
void ReadReceipt(rj::Reader& in, models::CredentialChangeResult& r) {
  in.Int64("account_id", r.AccountID);
  in.Int64("auth_revision", r.AuthRevision);
  in.Int64("keys_revision", r.KeysRevision);
  in.Int64("recovery_generation", r.RecoveryGeneration);
}

// Takes the values as sent. It is for the caller to compare TargetDigest and RequestKeyHash with
// its own before it proves the action.
void ReadBindingMembers(rj::Reader& in, models::ActionBinding& b) {
  in.Int64("account_id", b.AccountID);
  in.Bytes("action_id", b.ActionID);
  in.Uint16("auth_key_id", b.AuthKeyID);
  in.Int64("auth_revision", b.AuthRevision);
  in.Int64("auth_version", b.AuthVersion);
  in.Int64("authority_expires_at", b.AuthorityExpiresAt);
  in.Bytes("authority_hash", b.AuthorityHash);
  in.Int64("created_at", b.CreatedAt);
  in.Bytes("credential_id", b.CredentialID);
  in.Bytes("credential_operation_id", b.CredentialOperationID);
  in.Int64("expires_at", b.ExpiresAt);
  in.String("handle", b.Handle);
  in.Uint32("key_epoch", b.KeyEpoch);
  in.Int64("keys_revision", b.KeysRevision);
  in.Bytes("ksf_salt", b.KSFSalt);
  in.Bytes("nonce", b.Nonce);
  in.String("origin", b.Origin);
  in.Uint16("profile_id", b.ProfileID);
  in.Uint8("purpose", b.Purpose.Value);
  in.Int64("recovery_generation", b.RecoveryGeneration);
  in.Bytes("request_key_hash", b.RequestKeyHash);
  in.Bytes("session_family", b.SessionFamily);
  in.Bytes("target_digest", b.TargetDigest);
  in.Uint16("version", b.Version);
}

void ReadBinding(rj::Reader& in, models::ActionBinding& b) {
  // The members sit one level down, under "binding", so they need an inner reader.
  in.Object("binding", [&](rj::Reader& inner) { ReadBindingMembers(inner, b); });
}

// The challenge as sent, before its sizes are checked.
struct ChallengeWire {
  int64_t AccountID = 0;
  // Kept at whatever length was sent, like Nonce and TargetDigest, so that a wrong size can be
  // seen and refused instead of being cut or padded.
  Bytes AttemptID;
  int64_t AuthRevision = 0;
  int64_t ExpiresAt = 0;
  std::string Handle;
  int64_t KeysRevision = 0;
  Bytes Nonce;
  std::string Origin;
  uint8_t Purpose = 0;
  int64_t RecoveryGeneration = 0;
  Bytes TargetDigest;
};

// Used at the top level for a recovery start and under "challenge" for a prepared credential. Both
// callers pass the result through ChallengeFromWire.
void ReadChallenge(rj::Reader& in, ChallengeWire& c) {
  in.Int64("account_id", c.AccountID);
  in.Bytes("attempt_id", c.AttemptID);
  in.Int64("auth_revision", c.AuthRevision);
  in.Int64("expires_at", c.ExpiresAt);
  in.String("handle", c.Handle);
  in.Int64("keys_revision", c.KeysRevision);
  in.Bytes("nonce", c.Nonce);
  in.String("origin", c.Origin);
  in.Uint8("purpose", c.Purpose);
  in.Int64("recovery_generation", c.RecoveryGeneration);
  in.Bytes("target_digest", c.TargetDigest);
}

Result<models::RecoveryChallenge> ChallengeFromWire(const ChallengeWire& c) {
  // The copies below write into fixed arrays and take their length from the source, so the sizes
  // must be exact: an attempt id of 17 bytes would write past the end, and one of 15 would leave a
  // zero byte that was never sent.
  if (c.AttemptID.size() != 16 || c.Nonce.size() != 32 || c.TargetDigest.size() != 32) {
    return consts::ErrRequestInvalid;
  }
  models::RecoveryChallenge out;
  out.Purpose = c.Purpose;
  out.Origin = c.Origin;
  out.Handle = c.Handle;
  out.AccountID = c.AccountID;
  std::copy(c.AttemptID.begin(), c.AttemptID.end(), out.AttemptID.begin());
  std::copy(c.Nonce.begin(), c.Nonce.end(), out.Nonce.begin());
  out.ExpiresAt = c.ExpiresAt;
  out.AuthRevision = c.AuthRevision;
  out.KeysRevision = c.KeysRevision;
  out.RecoveryGeneration = c.RecoveryGeneration;
  std::copy(c.TargetDigest.begin(), c.TargetDigest.end(), out.TargetDigest.begin());
  return out;
}

struct PreparationWire {
  // The metadata can be used as decoded, whereas the challenge has to stay in its wire form until
  // its sizes are checked. That is why the preparation needs a record of its own.
  models::OpaqueMetadata Metadata;
  ChallengeWire Challenge;
  Bytes OperationID;
  Bytes RegistrationResponse;
};

void ReadPreparation(rj::Reader& in, PreparationWire& p) {
  in.Uint16("auth_key_id", p.Metadata.AuthKeyID);
  in.Object("challenge", [&](rj::Reader& inner) { ReadChallenge(inner, p.Challenge); });
  in.Bytes("credential_id", p.Metadata.CredentialID);
  in.Bytes("ksf_salt", p.Metadata.KSFSalt);
  in.Bytes("operation_id", p.OperationID);
  in.Uint16("profile_id", p.Metadata.ProfileID);
  in.Bytes("registration_response", p.RegistrationResponse);
}

void ReadHandleAvailability(rj::Reader& in, contracts::HandleAvailabilityResponse& r) {
  in.Bool("available", r.Available);
}

// Read by AuthAccountResponse and by ParseAccountContract, which differ in the error they return
// and in the type they produce.
void ReadAccount(rj::Reader& in, contracts::AccountResponse& r) {
  in.Int64("account_id", r.AccountID);
  in.Int64("auth_revision", r.AuthRevision);
  in.String("handle", r.Handle);
  in.Uint32("key_epoch", r.KeyEpoch);
  in.Int64("keys_revision", r.KeysRevision);
  in.Bytes("public_key", r.PublicKey);
  in.Int64("recovery_generation", r.RecoveryGeneration);
}

void ReadReauthStart(rj::Reader& in, contracts::ReauthStartResponse& r) {
  in.Bytes("action_id", r.ActionID);
  in.Bytes("attempt_id", r.AttemptID);
  in.Int64("expires_at", r.ExpiresAt);
  in.Bytes("ke2", r.KE2);
}

void ReadReauthFinish(rj::Reader& in, contracts::ReauthFinishResponse& r) {
  in.String("action_grant", r.ActionGrant);
  in.Bytes("action_id", r.ActionID);
  in.Int64("expires_at", r.ExpiresAt);
}

void ReadRecoveryProof(rj::Reader& in, contracts::RecoveryProofResponse& r) {
  in.Int64("expires_at", r.ExpiresAt);
  in.String("recovery_grant", r.RecoveryGrant);
}

// "Retry-After" as a signed decimal count of seconds, untrimmed; 0 when it is
// not one, the nearest limit when it does not fit 64 bits.
int64_t RetryAfterSeconds(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Covers the empty header as well as a lone "+" or "-", neither of which has a digit to read.
  if (i == text.size()) return 0;
  uint64_t value = 0;
  bool overflow = false;
  // The largest magnitude allowed: 2^63 for a negative number and 2^63 - 1 otherwise, since the
  // signed range reaches one further below zero.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; i < text.size(); ++i) {
    // The loop goes on after an overflow for the sake of this test: a long run of digits followed
    // by a letter is still not a number and gives 0, not the limit. A date in the header ends here
    // at its first letter.
    if (text[i] < '0' || text[i] > '9') return 0;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, so value cannot wrap. For the limit 9223372036854775807 and the
    // digit 7 the bound is 922337203685477580, and a value equal to it still fits; for the digit 8
    // the bound drops to 922337203685477579 and the same value overflows.
    if (!overflow && (value > (limit - digit) / 10)) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  // 2^63 has no positive int64_t counterpart, so it cannot be cast and then negated like the
  // smaller values. "-5" takes the ordinary way and gives -5.
  if (negative) return value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

struct SlugError {
  const char* slug;
  // Points to the shared constant, and AuthFailure returns a copy of it on a match.
  const Error* err;
};

}  // namespace

ClientRequest AuthRequest(std::string method, std::string path, std::string_view token,
                          std::string_view idempotency_key, std::optional<std::string> body) {
  ClientRequest req{std::move(method), std::move(path), {}, std::move(body)};
  // An empty token means no header at all, not an empty "Bearer". Access tokens and recovery
  // grants are both sent this way.
  if (!token.empty()) req.Header.Set("Authorization", "Bearer " + std::string(token));
  if (!idempotency_key.empty()) req.Header.Set("Idempotency-Key", std::string(idempotency_key));
  // Asks req.Body because the argument has been moved from by now. An empty string still counts as
  // a body; only nullopt leaves the header out.
  if (req.Body) req.Header.Set("Content-Type", "application/json");
  return req;
}

Result<std::string> AuthRegisterStartBody(std::string_view handle, std::span<const uint8_t> registration_request) {
  Obj o = Obj::object();
  o["handle"] = std::string(handle);
  o["registration_request"] = B(registration_request);
  return Encode(o);
}

// The key set's AccountID and KeysRevision are not sent: the account does not exist yet, and the
// receipt brings the values the service assigned.
Result<std::string> AuthRegisterFinishBody(std::span<const uint8_t> attempt_id, std::span<const uint8_t> record,
                                           std::span<const uint8_t> recovery_public_key,
                                           const models::AccountKeySet& keys) {
  // A registration has no previous master key, whatever the key set holds.
  Obj o = Obj::object();
  o["attempt_id"] = B(attempt_id);
  o["key_epoch"] = keys.KeyEpoch;
  o["password_wrap"] = B(keys.Password);
  o["public_key"] = B(keys.PublicKey);
  o["record"] = B(record);
  o["recovery_public_key"] = B(recovery_public_key);
  o["recovery_wrap"] = B(keys.Recovery);
  o["secrets_wrap"] = B(keys.Secrets);
  return Encode(o);
}

Result<std::string> AuthLoginStartBody(std::string_view handle, std::span<const uint8_t> ke1) {
  Obj o = Obj::object();
  o["handle"] = std::string(handle);
  o["ke1"] = B(ke1);
  return Encode(o);
}

Result<std::string> AuthLoginFinishBody(std::span<const uint8_t> attempt_id, std::span<const uint8_t> ke3) {
  Obj o = Obj::object();
  o["attempt_id"] = B(attempt_id);
  o["ke3"] = B(ke3);
  return Encode(o);
}

// The refresh token is sent in the body, so the request needs no Authorization header and works
// after the access token has expired.
Result<std::string> AuthRefreshBody(std::string_view refresh) {
  Obj o = Obj::object();
  o["refresh"] = std::string(refresh);
  return Encode(o);
}

// The two revisions tell the service which state of the account the client has seen. The
// registration request is the first message for the new credential, whose record follows with the
// commit.
Result<std::string> AuthCredentialsPrepareBody(uint8_t purpose, std::span<const uint8_t> registration_request,
                                               const models::NativeAccount& account) {
  Obj o = Obj::object();
  o["account_id"] = account.AccountID;
  o["auth_revision"] = account.AuthRevision;
  o["keys_revision"] = account.KeysRevision;
  // An uint8_t becomes a JSON number here, not a character: purpose 4 is written as 4.
  o["purpose"] = purpose;
  o["registration_request"] = B(registration_request);
  return Encode(o);
}

Result<std::string> AuthRecoveryStartBody(std::string_view handle) {
  Obj o = Obj::object();
  o["handle"] = std::string(handle);
  return Encode(o);
}

// The signature must be the one made over the challenge with this attempt id; the service refuses
// any other pairing.
Result<std::string> AuthRecoveryProofBody(std::span<const uint8_t> attempt_id, std::span<const uint8_t> signature) {
  Obj o = Obj::object();
  o["attempt_id"] = B(attempt_id);
  o["signature"] = B(signature);
  return Encode(o);
}

// The recovery key's signature takes the place of the action id and grant that the other commits
// carry. It has to cover the digest of this same target, so the target must not change between
// signing and this call.
Result<std::string> AuthRecoveryCommitBody(std::span<const uint8_t> operation_id, std::span<const uint8_t> signature,
                                           const models::NativeAccount& account,
                                           const models::RecoveryTarget& target) {
  Obj o = Obj::object();
  o["account_id"] = account.AccountID;
  o["auth_revision"] = account.AuthRevision;
  o["keys_revision"] = account.KeysRevision;
  o["operation_id"] = B(operation_id);
  o["purpose"] = 2;
  o["signature"] = B(signature);
  // A recovery can carry the previous master wrap, so this is the one call that asks KeySetRequest
  // for it.
  o["target"] = KeySetRequest(target, /*previous_master=*/true);
  return Encode(o);
}

Result<std::string> AuthReauthStartBody(std::span<const uint8_t> action_id, std::span<const uint8_t> ke1) {
  Obj o = Obj::object();
  o["action_id"] = B(action_id);
  o["ke1"] = B(ke1);
  return Encode(o);
}

// The action id is repeated from the start request beside the attempt id, so the finish names both
// the action being proven and the exchange that proves it.
Result<std::string> AuthReauthFinishBody(std::span<const uint8_t> action_id, std::span<const uint8_t> attempt_id,
                                         std::span<const uint8_t> ke3) {
  Obj o = Obj::object();
  o["action_id"] = B(action_id);
  o["attempt_id"] = B(attempt_id);
  o["ke3"] = B(ke3);
  return Encode(o);
}

Result<std::string> AuthActionPrepareBody(const models::ActionTarget& target) {
  // Has to come before ActionPayload, which reads through the pointer for the purpose.
  if (!target.Valid()) return consts::ErrRequestInvalid;
  HV_ASSIGN_OR_RETURN(Obj payload, ActionPayload(target));
  Obj o = Obj::object();
  o["account_id"] = target.AccountID;
  o["auth_revision"] = target.AuthRevision;
  // Sent when preparing and not repeated in the commit body.
  o["expected_recovery_generation"] = target.ExpectedRecoveryGeneration;
  o["keys_revision"] = target.KeysRevision;
  o["purpose"] = target.Purpose.Value;
  o["target"] = std::move(payload);
  return Encode(o);
}

// The target must be the one that was prepared, since the grant was given for its digest. Most
// payload members lie at the top level here, whereas the prepare body nests them under "target".
Result<std::string> AuthActionCommitBody(std::span<const uint8_t> action_id, std::string_view action_grant,
                                         const models::ActionTarget& target) {
  if (!target.Valid()) return consts::ErrRequestInvalid;
  Obj o = CommitHead(action_id, action_grant, target);
  switch (target.Purpose.Value) {
    case 1:
      o["keys_revision"] = target.KeysRevision;
      o["operation_id"] = B(target.Password->OperationID);
      o["password_wrap"] = B(target.Password->PasswordWrap);
      o["purpose"] = 1;
      o["record"] = B(target.Password->Record);
      break;
    case 3:
      o["keys_revision"] = target.KeysRevision;
      o["purpose"] = 3;
      o["recovery_generation"] = target.Recovery->RecoveryGeneration;
      o["recovery_public_key"] = B(target.Recovery->RecoveryPublicKey);
      o["recovery_wrap"] = B(target.Recovery->RecoveryWrap);
      break;
    case 4:
      o["confirm_handle"] = target.StartOver->ConfirmHandle;
      o["keys_revision"] = target.KeysRevision;
      o["operation_id"] = B(target.StartOver->OperationID);
      o["purpose"] = 4;
      // The same key set that the prepare payload calls "key_set"; in the commit record its name
      // is "target".
      o["target"] = KeySetRequest(target.StartOver->KeySet);
      break;
    case 5:
      o["confirm_handle"] = target.Delete->ConfirmHandle;
      o["keys_revision"] = target.KeysRevision;
      o["purpose"] = 5;
      break;
    case 6: {
      const auto& r = *target.RotateKeys;
      o["confirm_handle"] = r.ConfirmHandle;
      o["expected_epoch"] = r.ExpectedEpoch;
      o["keys_revision"] = target.KeysRevision;
      o["password_wrap"] = B(r.PasswordWrap);
      // Written even when empty, as in the prepare payload, so both bodies describe the rotation
      // alike.
      o["previous_master_wrap"] = B(r.PreviousMasterWrap);
      o["public_key"] = B(r.PublicKey);
      o["purpose"] = 6;
      o["recovery_wrap"] = B(r.RecoveryWrap);
      o["secrets_wrap"] = B(r.SecretsWrap);
      break;
    }
    default:
      return consts::ErrRequestInvalid;
  }
  return Encode(o);
}

Result<AuthAttempt> AuthRegisterStartResponse(const SentAnswer& sent) { return Decode(sent, ReadRegisterStart); }

Result<AuthAttempt> AuthLoginStartResponse(const SentAnswer& sent) { return Decode(sent, ReadLoginStart); }

Result<AuthSessionGrant> AuthSessionResponse(const SentAnswer& sent) {
  HV_ASSIGN_OR_RETURN(NativeSession session, Decode(sent, ReadSession));
  Result<AuthSessionGrant> grant = AuthSessionFromContract(session);
  // A token that cannot be parsed makes the answer as unusable as broken JSON, so it gets the same
  // error as in Decode. Callers of AuthSessionFromContract see the token's own error instead.
  if (!grant.ok()) return consts::ErrKeyWrapsMismatch;
  return grant;
}

Result<AuthSessionGrant> AuthSessionFromContract(const NativeSession& session) {
  // Both tokens are parsed before the grant is filled, so a bad refresh token cannot leave a grant
  // with just an access token in it.
  HV_ASSIGN_OR_RETURN(models::SessionToken access, models::NewSessionToken(session.Access));
  HV_ASSIGN_OR_RETURN(models::SessionToken refresh, models::NewSessionToken(session.Refresh));
  AuthSessionGrant grant;
  grant.Access = std::move(access);
  grant.Refresh = std::move(refresh);
  grant.AccountID = session.AccountID;
  grant.AuthRevision = session.AuthRevision;
  grant.AccessExpiresAt = session.AccessExpiresAt;
  grant.RefreshExpiresAt = session.RefreshExpiresAt;
  return grant;
}

Result<models::NativeAccount> AuthKeysResponse(const SentAnswer& sent) { return Decode(sent, ReadAccountKeys); }

Result<models::NativeAccount> AuthRecoveryKeysResponse(const SentAnswer& sent) {
  return Decode(sent, ReadRecoveryKeys);
}

Result<models::CredentialChangeResult> AuthReceiptResponse(const SentAnswer& sent) {
  return Decode(sent, ReadReceipt);
}

Result<models::ActionBinding> AuthActionPrepareResponse(const SentAnswer& sent) { return Decode(sent, ReadBinding); }

Result<models::AccountCredentialPreparation> AuthCredentialsPrepareResponse(const SentAnswer& sent) {
  HV_ASSIGN_OR_RETURN(PreparationWire wire, Decode(sent, ReadPreparation));
  // A challenge of the wrong size gives ErrRequestInvalid, while a body that cannot be read has
  // already returned ErrKeyWrapsMismatch.
  HV_ASSIGN_OR_RETURN(models::RecoveryChallenge challenge, ChallengeFromWire(wire.Challenge));
  models::AccountCredentialPreparation out;
  // The cast assigns the base part alone, which moves the four metadata members over together and
  // leaves the others to the lines below.
  static_cast<models::OpaqueMetadata&>(out) = std::move(wire.Metadata);
  out.OperationID = std::move(wire.OperationID);
  // Record holds the service's registration response at this point. The caller passes it to the
  // OPAQUE client's Finish, which returns the finished record.
  out.Record = std::move(wire.RegistrationResponse);
  out.Challenge = challenge;
  return out;
}

Result<models::RecoveryChallenge> AuthRecoveryChallengeResponse(const SentAnswer& sent) {
  HV_ASSIGN_OR_RETURN(ChallengeWire wire, Decode(sent, ReadChallenge));
  return ChallengeFromWire(wire);
}

Result<contracts::HandleAvailabilityResponse> AuthHandleAvailabilityResponse(const SentAnswer& sent) {
  return Decode(sent, ReadHandleAvailability);
}

Result<contracts::AccountResponse> AuthAccountResponse(const SentAnswer& sent) { return Decode(sent, ReadAccount); }

Result<contracts::ReauthStartResponse> AuthReauthStartResponse(const SentAnswer& sent) {
  return Decode(sent, ReadReauthStart);
}

Result<contracts::ReauthFinishResponse> AuthReauthFinishResponse(const SentAnswer& sent) {
  return Decode(sent, ReadReauthFinish);
}

Result<contracts::RecoveryProofResponse> AuthRecoveryProofResponse(const SentAnswer& sent) {
  return Decode(sent, ReadRecoveryProof);
}

// Meant for answers outside 2xx, as it returns an error for any status. The problem type is looked
// at first, because it says more than the status: a 409 may mean a taken handle or changed keys.
Error AuthFailure(const ClientResponse& response) {
  static const SlugError kSlugs[] = {
      {"auth-changed", &consts::ErrCredentialChanged},
      {"handle-taken", &consts::ErrHandleTaken},
      {"keys-changed", &consts::ErrAccountKeysChanged},
      {"token-invalid", &consts::ErrTokenInvalid},
      {"reauth-expired", &consts::ErrReauthenticationExpired},
      {"account-changed", &consts::ErrAccountChangedDuringKeyChange},
      {"account-missing", &consts::ErrAccountMissing},
      {"reauth-required", &consts::ErrReauthenticationRequired},
      {"account-deleting", &consts::ErrAccountDeleting},
      {"operation-expired", &consts::ErrOperationExpired},
      {"operation-conflict", &consts::ErrOperationRequestChanged},
      {"credentials-invalid", &consts::ErrOpaqueCredentialsInvalid},
  };
  const std::string type = response.ProblemType();
  if (!type.empty()) {
    for (const SlugError& s : kSlugs) {
      // Compares the whole type URI, so a slug that is merely contained in another type does not
      // match. An unknown type falls through to the status rules.
      if (type == ProblemTypeURI(s.slug)) return *s.err;
    }
  }
  // Reached by a 401 with no problem type or one that is not in the table.
  if (response.Status == 401) return consts::ErrSignInRequired;
  if (response.Status == 429) {
    return errors::Make(consts::TooManyRequestsError{RetryAfterSeconds(response.Header.Get("Retry-After"))});
  }
  // Built before the test for 503 because the busy error takes it as its cause. For the remaining
  // statuses it is the result itself, for example "native auth: HTTP 302".
  Error status = errors::New("native auth: HTTP " + std::to_string(response.Status));
  if (response.Status == 503) {
    return errors::Make(consts::ServiceBusyError{RetryAfterSeconds(response.Header.Get("Retry-After")), status});
  }
  return status;
}

// Reads the same members as AuthAccountResponse, but from a plain body, and returns the reader's
// own error where Decode would replace it.
Result<models::AccountInfo> ParseAccountContract(std::string_view body) {
  contracts::AccountResponse account;
  Error err = rj::ReadObject(body, static_cast<size_t>(kMaxAccountAnswer), "account", false, [&](rj::Reader& in) {
    in.FoldCase();
    ReadAccount(in, account);
  });
  if (err) return err;
  return AccountInfoFromContract(account);
}

Result<models::AccountInfo> AccountInfoFromContract(const contracts::AccountResponse& account) {
  // NewAccountInfo can refuse the values, hence the Result. The auth revision and the recovery
  // generation are not passed on, so a caller who needs them has to use the contract record.
  return models::NewAccountInfo(account.AccountID, account.Handle, account.PublicKey, account.KeyEpoch,
                                account.KeysRevision);
}

}  // namespace hollvane::adapters
