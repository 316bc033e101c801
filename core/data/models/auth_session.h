// The session of the account service, the OPAQUE credential metadata and the
// service's receipt of a committed change.
//
// JSON forms (members in this order):
//
//   AuthSession (the keyring item "session")
//     access              string  access token text (43 characters)
//     refresh             string  refresh token text
//     account_id          int64   left out when 0
//     auth_revision       int64   left out when 0
//     access_expires_at   int64   Unix seconds; left out when 0
//     refresh_expires_at  int64   Unix seconds; left out when 0
//
//   OpaqueMetadata: profile_id (uint16), credential_id (bytes),
//                   auth_key_id (uint16), ksf_salt (bytes)
//   CredentialChangeResult: account_id, auth_revision, keys_revision,
//                   recovery_generation (int64 each)
//
// AuthSession holds credentials and prints only as
// "models.AuthSession(redacted)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/data/models/bytes.h"
#include "core/data/models/redacted.h"
#include "core/lib/result.h"

namespace hollvane::models {

struct AuthSession {
  std::string Access;   // SessionToken text form
  std::string Refresh;  // SessionToken text form
  int64_t AccountID = 0;
  int64_t AuthRevision = 0;
  int64_t AccessExpiresAt = 0;  // 0 when unknown
  int64_t RefreshExpiresAt = 0;

  // The access token is known to expire and lasts at least 330 more seconds.
  bool LastsForAction(int64_t now) const;

  friend bool operator==(const AuthSession&, const AuthSession&) = default;

  Result<std::string> MarshalJSON() const;
  // Changes nothing on failure.
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);

  HV_REDACTED_TEXT(AuthSession)
};

struct OpaqueMetadata {
  uint16_t ProfileID = 0;
  Bytes CredentialID;
  uint16_t AuthKeyID = 0;  // the service key the credential authenticates with
  Bytes KSFSalt;           // salt of the key-stretching function

  // Profile 1, a non-zero key id, a 32-byte credential id and a 16-byte salt.
  bool Valid() const;
  bool Equal(const OpaqueMetadata& other) const;

  Result<std::string> MarshalJSON() const;
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);
};

struct CredentialChangeResult {
  int64_t AccountID = 0;
  int64_t AuthRevision = 0;
  int64_t KeysRevision = 0;
  int64_t RecoveryGeneration = 0;

  friend bool operator==(const CredentialChangeResult&, const CredentialChangeResult&) = default;

  Result<std::string> MarshalJSON() const;
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);
};

}  // namespace hollvane::models
