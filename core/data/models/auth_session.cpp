/*
 * Converts sessions, credential metadata and change receipts to and from JSON, and holds the
 * checks on a session's remaining life and on the form of metadata. Writers build an OrderedJson,
 * whose insertion order is the member order of the text. Readers hand a Get function to
 * account_json::UnmarshalInto, and its member names have to match those of the writer.
 */
#include "core/data/models/auth_session.h"

#include "core/data/models/account_json.h"

namespace hollvane::models {

using record_json::BytesValue;
using record_json::OrderedJson;
using record_json::Reader;

// `now` is in Unix seconds, like the expiry. The bound is inclusive: at now = 1000 an expiry of
// 1330 passes and 1329 does not. An unknown expiry, kept as 0, fails.
bool AuthSession::LastsForAction(int64_t now) const {
  // 128-bit arithmetic: the difference of two int64 values may not fit 64 bits.
  return AccessExpiresAt > 0 && static_cast<__int128>(AccessExpiresAt) - now >= 330;
}

namespace {

void GetSession(Reader& in, AuthSession& s) {
  in.String("access", s.Access);
  in.String("refresh", s.Refresh);
  in.Int64("account_id", s.AccountID);
  in.Int64("auth_revision", s.AuthRevision);
  in.Int64("access_expires_at", s.AccessExpiresAt);
  in.Int64("refresh_expires_at", s.RefreshExpiresAt);
}

}  // namespace

Result<std::string> AuthSession::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  out["access"] = Access;
  out["refresh"] = Refresh;
  // Numbers that are 0 are left out, so a session known by its tokens alone is written as just
  // access and refresh.
  if (AccountID != 0) out["account_id"] = AccountID;
  if (AuthRevision != 0) out["auth_revision"] = AuthRevision;
  if (AccessExpiresAt != 0) out["access_expires_at"] = AccessExpiresAt;
  if (RefreshExpiresAt != 0) out["refresh_expires_at"] = RefreshExpiresAt;
  return record_json::Encode(out);
}

Error AuthSession::UnmarshalJSON(std::string_view data) {
  return account_json::UnmarshalInto<AuthSession>(*this, data, "auth session", false, GetSession);
}

bool OpaqueMetadata::Valid() const {
  // Looks at ids and lengths; the bytes of the credential id and salt are not examined.
  return ProfileID == 1 && AuthKeyID != 0 && CredentialID.size() == 32 && KSFSalt.size() == 16;
}

bool OpaqueMetadata::Equal(const OpaqueMetadata& other) const {
  return ProfileID == other.ProfileID && CredentialID == other.CredentialID && AuthKeyID == other.AuthKeyID &&
         KSFSalt == other.KSFSalt;
}

namespace account_json {

// Adds to an object the caller has made, so the same four members can stand inside a larger
// record. They appear where this call falls among the caller's own assignments.
void PutMetadata(OrderedJson& out, const OpaqueMetadata& m) {
  out["profile_id"] = m.ProfileID;
  out["credential_id"] = BytesValue(m.CredentialID);
  out["auth_key_id"] = m.AuthKeyID;
  out["ksf_salt"] = BytesValue(m.KSFSalt);
}

void GetMetadata(Reader& in, OpaqueMetadata& m) {
  in.Uint16("profile_id", m.ProfileID);
  in.Bytes("credential_id", m.CredentialID);
  in.Uint16("auth_key_id", m.AuthKeyID);
  in.Bytes("ksf_salt", m.KSFSalt);
}

// Unlike the session's numbers, a receipt's are written even when 0, so its four members are
// present in each text.
void PutReceipt(OrderedJson& out, const CredentialChangeResult& r) {
  out["account_id"] = r.AccountID;
  out["auth_revision"] = r.AuthRevision;
  out["keys_revision"] = r.KeysRevision;
  out["recovery_generation"] = r.RecoveryGeneration;
}

void GetReceipt(Reader& in, CredentialChangeResult& r) {
  in.Int64("account_id", r.AccountID);
  in.Int64("auth_revision", r.AuthRevision);
  in.Int64("keys_revision", r.KeysRevision);
  in.Int64("recovery_generation", r.RecoveryGeneration);
}

}  // namespace account_json

Result<std::string> OpaqueMetadata::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  account_json::PutMetadata(out, *this);
  return record_json::Encode(out);
}

Error OpaqueMetadata::UnmarshalJSON(std::string_view data) {
  return account_json::UnmarshalInto<OpaqueMetadata>(*this, data, "opaque metadata", false,
                                                     account_json::GetMetadata);
}

Result<std::string> CredentialChangeResult::MarshalJSON() const {
  OrderedJson out = OrderedJson::object();
  account_json::PutReceipt(out, *this);
  return record_json::Encode(out);
}

Error CredentialChangeResult::UnmarshalJSON(std::string_view data) {
  return account_json::UnmarshalInto<CredentialChangeResult>(*this, data, "credential change result", false,
                                                             account_json::GetReceipt);
}

}  // namespace hollvane::models
