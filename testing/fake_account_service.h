// A fake account service on 127.0.0.1 for tests: the authentication
// protocol's sign-up, sign-in and session endpoints under "/auth/v2", the
// account and key reads and the client policy, with an OPAQUE server of its
// own (testing/opaque_server.h) and everything kept in memory.
//
// Served paths (below "/auth/v2" unless noted):
//   GET  /handles/{handle}   POST /register/start   POST /register/finish
//   POST /login/start        POST /login/finish     POST /session/refresh
//   POST /session/logout     POST /session/logout-all
//   GET  /account            GET  /account/keys     GET /client-policy (no prefix)
//   POST /credentials/prepare  POST /actions/prepare  POST /reauth/start  POST /reauth/finish
//   POST /credentials/commit   PUT /account/recovery  POST /account/start-over
//   DELETE /account            POST /credentials/rotate-keys
//   POST /recovery/start       POST /recovery/proof   GET /recovery/keys
// A password recovery prepares its credential and commits (purpose 2) under
// the recovery grant.
// Action bindings carry the digests the client computes (action_codec_adapter.h);
// a commit must present the grant of a finished reauthentication of its action.
// A commit whose account moved since the action was prepared is refused 409:
// "keys-changed" when the keys revision moved, else "auth-changed" when the
// auth revision did. A rotation and a start over raise the auth revision too.
// Failures are problem documents ("application/problem+json") whose type is
// the build's problems base and a slug, as the real service sends them.
// Requests that carry an Idempotency-Key are answered once and replayed:
// the same key on the same endpoint gets the first answer again.
//
// Fault switches act on the next request to a path (full path, prefix
// included), once each unless `times` says otherwise.
//
// Thread safety: every method may be called from any thread while the
// service runs; its state is guarded by one lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data/models/action_target.h"
#include "core/data/models/auth_requests.h"
#include "core/data/models/bytes.h"
#include "testing/fake_http_server.h"
#include "testing/opaque_server.h"

namespace hollvane::testing {

inline constexpr const char* kFakeAuthPrefix = "/auth/v2";

struct FakeAccount {
  int64_t ID = 0;
  std::string Handle;
  models::Bytes CredentialID;  // 32 bytes
  models::Bytes KSFSalt;       // 16 bytes
  models::Bytes Record;        // 192 bytes
  uint32_t KeyEpoch = 0;
  int64_t AuthRevision = 1;
  int64_t KeysRevision = 1;
  int64_t RecoveryGeneration = 1;
  models::Bytes PublicKey, PasswordWrap, RecoveryWrap, SecretsWrap, RecoveryPublicKey;
  models::Bytes PreviousMasterWrap;  // set by a key rotation; empty before the first
};

enum class FakeFault {
  kStatus,            // answer `status` with the problem `slug` and Retry-After
  kDropAfterCommit,   // do the work, then close the connection without an answer
  kStallBeforeHeader, // hold the request until ReleaseStalls
  kStallMidBody,      // send the header and half the answer, then hold
  kOversize,          // a 200 answer one byte over 4 MiB
  kRedirect,          // 302 to the same path on another port
  kOlderKeyEpoch,     // the account's key epoch one lower in the answer
  kWrongAccount,      // another account id in the answer
  kTamperKE2,         // one byte of KE2's server MAC flipped
  kReplayKE2,         // the KE2 of the previous login start instead of a fresh one
};

struct FakeFaultSpec {
  FakeFaultSpec(FakeFault kind = FakeFault::kStatus, int status = 503, std::string slug = {},
                std::string retry_after = {}, int times = 1)
      : Kind(kind), Status(status), Slug(std::move(slug)), RetryAfter(std::move(retry_after)), Times(times) {}
  FakeFault Kind;
  int Status;
  std::string Slug;        // problem slug for kStatus; "" for no problem document
  std::string RetryAfter;  // sent when not empty
  int Times;
};

class FakeAccountService {
 public:
  FakeAccountService();
  ~FakeAccountService();

  // "http://127.0.0.1:<port>": the base URL and the OPAQUE server identity.
  std::string Origin() const { return http_.URL(""); }
  FakeHttpServer& Http() { return http_; }
  std::vector<RecordedRequest> Requests() const { return http_.Requests(); }
  // The requests to one full path, in order.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;

  void Inject(const std::string& method, const std::string& path, FakeFaultSpec fault);
  // Lets every held request go on.
  void ReleaseStalls();

  std::optional<FakeAccount> Account(const std::string& handle) const;
  // Test set-up without the OPAQUE exchanges: stores `account` as registered
  // (an ID of 0 gets the next one) and returns it as stored.
  FakeAccount AddAccount(FakeAccount account);
  // Replaces the stored account of the same handle, as changes made on
  // another device do.
  void UpdateAccount(const FakeAccount& account);
  // The account is gone; reads with its sessions answer 404 account-missing.
  void RemoveAccount(const std::string& handle);
  // A new session of the account, as a sign-in issues it.
  models::AuthSession IssueSession(const std::string& handle);
  // The access token is no longer accepted, as when it expires: answered
  // 401 without a problem type. Its refresh token still renews.
  void ExpireAccess(const std::string& access);
  // The access tokens that later renewals issue expire `seconds` after the
  // service's clock (900 by default).
  void RenewedAccessLifetime(int64_t seconds);
  // The recovery grants that later proofs issue expire `seconds` after the
  // service's clock (600 by default).
  void RecoveryGrantLifetime(int64_t seconds);
  size_t SessionCount() const;
  // Whether `access` is a live access token.
  bool SessionLive(const std::string& access) const;
  // The body that GET /client-policy answers from now on.
  void SetClientPolicy(std::string body);
  // The storage providers' token exchanges (POST /oauth/google/token and
  // /oauth/dropbox/token) grant these access tokens, with the refresh tokens
  // "drive-refresh" and "dbx-refresh".
  void GrantProviderTokens(const std::string& drive_access, const std::string& dbx_access);

  // Scripted changes (fake_account_scripted.cpp), for clients that resend a
  // request they already hold the proof for: from now on `method` `path`
  // (full path) applies `after` to the stored account of its handle, with no
  // grant checked, and answers its receipt; nothing for `after` removes the
  // bearer's account and answers 200 with {}. A request with a bearer token must
  // carry a live one. Faults and idempotent replay apply as on every route.
  void ScriptChange(const std::string& method, const std::string& path, std::optional<FakeAccount> after);

 private:
  struct Answer {
    Answer(int status = 200, std::string body = {}, std::string content_type = "application/json")
        : status(status), body(std::move(body)), content_type(std::move(content_type)) {}
    int status;
    std::string body;
    std::string content_type;
    std::string retry_after;
  };
  // A started OPAQUE exchange (registration, sign-in, reauthentication) or
  // recovery challenge.
  struct Attempt {
    bool login = false;
    bool recovery = false;
    models::RecoveryChallenge challenge;  // recovery
    std::string action;                   // reauthentication: the action id (base64)
    std::string handle;
    models::Bytes credential_id;
    models::Bytes ksf_salt;
    OpaqueServerLogin state;
  };
  // A prepared credential.
  struct Operation {
    std::string handle;
    uint8_t purpose = 0;
    models::RecoveryChallenge challenge;  // what a recovery commit's signature answers
    models::Bytes credential_id;
    models::Bytes ksf_salt;
  };
  // A prepared action.
  struct Action {
    models::ActionBinding binding;
    models::ActionTarget target;
    std::string access;  // the session that prepared it
    std::string grant;   // set once the reauthentication finished
  };
  using Route = Answer (FakeAccountService::*)(const httplib::Request&);

  void Serve(const std::string& method, const std::string& path, Route route);
  void Respond(const httplib::Request& req, httplib::Response& res, const std::string& method,
               const std::string& path, Route route);
  std::optional<FakeFaultSpec> TakeFault(const std::string& method, const std::string& path);

  Answer Problem(int status, const std::string& slug);
  Answer Handles(const httplib::Request& req);
  Answer RegisterStart(const httplib::Request& req);
  Answer RegisterFinish(const httplib::Request& req);
  Answer LoginStart(const httplib::Request& req);
  Answer LoginFinish(const httplib::Request& req);
  Answer Refresh(const httplib::Request& req);
  Answer Logout(const httplib::Request& req);
  Answer LogoutAll(const httplib::Request& req);
  Answer GetAccount(const httplib::Request& req);
  Answer GetKeys(const httplib::Request& req);
  Answer Policy(const httplib::Request& req);
  Answer CredentialsPrepare(const httplib::Request& req);
  Answer ActionsPrepare(const httplib::Request& req);
  Answer ReauthStart(const httplib::Request& req);
  Answer ReauthFinish(const httplib::Request& req);
  Answer CredentialsCommit(const httplib::Request& req);
  Answer ReplaceRecovery(const httplib::Request& req);
  Answer StartOver(const httplib::Request& req);
  Answer DeleteAccount(const httplib::Request& req);
  Answer RotateKeys(const httplib::Request& req);
  Answer RecoveryStart(const httplib::Request& req);
  Answer RecoveryProof(const httplib::Request& req);
  Answer RecoveryKeys(const httplib::Request& req);
  void ServeActions();
  // The action the commit's grant finished, checked against the request
  // (mu_ held); null with `refusal` set otherwise.
  Action* GrantedAction(const httplib::Request& req, uint8_t purpose, Answer& refusal);
  Answer Receipt(const FakeAccount& account);
  // A password recovery: the new credential and keys, proven by the recovery
  // key's signature over the preparation's challenge (mu_ held).
  Answer RecoveryCommit(const httplib::Request& req);
  // The account of the request's bearer access token or recovery grant (mu_ held).
  FakeAccount* BearerOrRecovery(const httplib::Request& req);
  // The key set answer (mu_ held), members in wire order.
  nlohmann::json KeysJson(const FakeAccount& account, bool with_recovery_public_key) const;
  // Issues a new session for `account` (mu_ held).
  Answer NewSession(const FakeAccount& account);
  // The account of the request's bearer access token (mu_ held).
  FakeAccount* Bearer(const httplib::Request& req);
  Answer ScriptedChange(const httplib::Request& req);

  FakeHttpServer http_;
  const OpaqueServerKeys keys_;  // constant after construction
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, FakeAccount> accounts_;  // by handle
  std::map<std::string, std::unique_ptr<Attempt>> attempts_;  // by attempt id (base64)
  std::map<std::string, std::string> access_;   // access token -> handle
  std::map<std::string, std::string> refresh_;  // refresh token -> handle
  std::map<std::string, std::pair<std::string, Answer>> idempotent_;  // "method path key" -> (request body, first answer)
  std::map<std::pair<std::string, std::string>, std::vector<FakeFaultSpec>> faults_;
  std::string last_ke2_;
  std::map<std::string, std::unique_ptr<Operation>> operations_;  // by operation id (base64)
  std::map<std::string, std::unique_ptr<Action>> actions_;        // by action id (base64)
  std::map<std::string, std::string> recovery_grants_;           // grant -> handle
  int64_t next_id_ = 1;
  int64_t mismatch_offset_ = 0;  // set while a kWrongAccount/kOlderKeyEpoch answer is built
  bool older_epoch_ = false;
  bool tamper_ke2_ = false;
  bool replay_ke2_ = false;
  int64_t access_lifetime_ = 900;
  int64_t recovery_grant_lifetime_ = 600;
  std::map<std::string, std::string> gone_;  // access token -> handle of a removed account
  std::set<std::string> expired_;            // access tokens
  std::string client_policy_ = R"({"schema":1,"revision":1,"min":"0.1.0","planned":[]})";
  std::atomic<uint64_t> releases_{0};
  std::map<std::pair<std::string, std::string>, std::optional<FakeAccount>> scripted_;  // guarded by mu_
};

}  // namespace hollvane::testing
