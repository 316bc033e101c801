/*
 * Runs an HTTP service over in-memory maps that answers registration, OPAQUE login, token renewal
 * and account reads, and can be told to fail in chosen ways. Routes added with Serve go through
 * Respond, which takes at most one queued fault, refuses expired tokens, replays remembered
 * answers and otherwise runs the handler. A start call leaves an attempt for the matching finish
 * call, and a finished login maps new tokens to the account's handle. The handlers lock mu_
 * themselves, so Respond must not hold it when it calls them, while NewSession, Bearer and
 * KeysJson rely on their caller holding it.
 */
#include "testing/fake_account_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/data/adapters/primitives/random.h"
#include "testing/fake_account_internal.h"
#include "core/data/models/record_json.h"
#include "hollvane/build_config.h"

namespace hollvane::testing {
namespace {

using namespace fake_account;
using namespace std::chrono_literals;

}  // namespace

FakeAccountService::FakeAccountService() : keys_(NewOpaqueServerKeys()) {
  const std::string p = kFakeAuthPrefix;
  // A handle lookup carries the handle in its path, so no fixed route can match it. The full
  // request path is passed on, so a fault for such a lookup has to be injected under the whole
  // path, handle included.
  http_.Fallback([this](const httplib::Request& req, httplib::Response& res) {
    const std::string handles = std::string(kFakeAuthPrefix) + "/handles/";
    if (req.method == "GET" && req.path.rfind(handles, 0) == 0) {
      Respond(req, res, "GET", req.path, &FakeAccountService::Handles);
      return;
    }
    res.status = 404;
    res.set_content("no route", "text/plain");
  });
  Serve("POST", p + "/register/start", &FakeAccountService::RegisterStart);
  Serve("POST", p + "/register/finish", &FakeAccountService::RegisterFinish);
  Serve("POST", p + "/login/start", &FakeAccountService::LoginStart);
  Serve("POST", p + "/login/finish", &FakeAccountService::LoginFinish);
  Serve("POST", p + "/session/refresh", &FakeAccountService::Refresh);
  Serve("POST", p + "/session/logout", &FakeAccountService::Logout);
  Serve("POST", p + "/session/logout-all", &FakeAccountService::LogoutAll);
  Serve("GET", p + "/account", &FakeAccountService::GetAccount);
  Serve("GET", p + "/account/keys", &FakeAccountService::GetKeys);
  Serve("GET", "/client-policy", &FakeAccountService::Policy);
  ServeActions();
}

FakeAccountService::~FakeAccountService() {
  // Held requests go on into the routes, which use this object's state.
  ReleaseStalls();
  http_.Stop();
}

// A stalled request waits until releases_ differs from the value it first saw. The increment
// therefore frees those waiting now, while a stall that begins later waits for the next call.
void FakeAccountService::ReleaseStalls() {
  ++releases_;
  http_.ReleaseStalls();
}

std::vector<RecordedRequest> FakeAccountService::RequestsTo(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : http_.Requests()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// Queues one copy per use: Times 2 hits the next two requests to this method and path, and zero or
// less queues nothing. Later injections wait behind earlier ones.
void FakeAccountService::Inject(const std::string& method, const std::string& path, FakeFaultSpec fault) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& list = faults_[{method, path}];
  for (int i = 0; i < fault.Times; ++i) list.push_back(fault);
}

std::optional<FakeFaultSpec> FakeAccountService::TakeFault(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = faults_.find({method, path});
  // A used-up list stays in the map, so finding the entry does not mean a fault is left, and
  // front() needs a non-empty list.
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  FakeFaultSpec f = it->second.front();
  it->second.erase(it->second.begin());
  return f;
}

// Hands out a copy, so the caller can read it after the lock is gone while requests go on changing
// the stored account.
std::optional<FakeAccount> FakeAccountService::Account(const std::string& handle) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(handle);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

FakeAccount FakeAccountService::AddAccount(FakeAccount account) {
  std::lock_guard<std::mutex> lock(mu_);
  if (account.ID == 0) account.ID = next_id_++;
  // Keeps the counter above each ID added here, so a later automatic ID cannot collide with it.
  // With next_id_ at 5, adding ID 9 moves it to 10, while adding ID 3 leaves it at 5.
  next_id_ = std::max(next_id_, account.ID + 1);
  accounts_[account.Handle] = account;
  return account;
}

// Replaces the whole account stored under this handle, or adds it if there is none. Tokens map to
// handles, so live sessions see the new values at their next request.
void FakeAccountService::UpdateAccount(const FakeAccount& account) {
  std::lock_guard<std::mutex> lock(mu_);
  accounts_[account.Handle] = account;
}

void FakeAccountService::RemoveAccount(const std::string& handle) {
  std::lock_guard<std::mutex> lock(mu_);
  accounts_.erase(handle);
  for (auto it = access_.begin(); it != access_.end();) {
    if (it->second == handle) {
      // The token is remembered as belonging to a removed account, which lets GetAccount answer
      // 404 for it rather than the 401 of an unknown token.
      gone_[it->first] = handle;
      it = access_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(refresh_, [&](const auto& kv) { return kv.second == handle; });
}

// Reads the session back out of NewSession's answer, so it has the same form as one from a login
// and its tokens work on the routes. The handle must exist, since at() throws otherwise.
models::AuthSession FakeAccountService::IssueSession(const std::string& handle) {
  std::lock_guard<std::mutex> lock(mu_);
  const json issued = json::parse(NewSession(accounts_.at(handle)).body);
  models::AuthSession s;
  s.Access = issued.at("access").get<std::string>();
  s.Refresh = issued.at("refresh").get<std::string>();
  s.AccountID = issued.at("account_id").get<int64_t>();
  s.AuthRevision = issued.at("auth_revision").get<int64_t>();
  s.AccessExpiresAt = issued.at("access_expires_at").get<int64_t>();
  s.RefreshExpiresAt = issued.at("refresh_expires_at").get<int64_t>();
  return s;
}

// Moves the token to the set that Respond checks before it runs a route. The refresh token is left
// alone, so the client can still renew.
void FakeAccountService::ExpireAccess(const std::string& access) {
  std::lock_guard<std::mutex> lock(mu_);
  access_.erase(access);
  expired_.insert(access);
}

// Applies to sessions issued from now on. It only changes the expiry time that is reported: Bearer
// does not look at the time, so ending a token takes ExpireAccess.
void FakeAccountService::RenewedAccessLifetime(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  access_lifetime_ = seconds;
}

void FakeAccountService::RecoveryGrantLifetime(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  recovery_grant_lifetime_ = seconds;
}

// Counts access tokens, not accounts. Refresh adds a new one without removing the old, so a login
// followed by one renewal counts as two.
size_t FakeAccountService::SessionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return access_.size();
}

bool FakeAccountService::SessionLive(const std::string& access) const {
  std::lock_guard<std::mutex> lock(mu_);
  return access_.count(access) != 0;
}

void FakeAccountService::Serve(const std::string& method, const std::string& path, Route route) {
  // Method and path are captured by value because the handler runs long after this call has
  // returned.
  http_.Handle(method, path, [this, method, path, route](const httplib::Request& req, httplib::Response& res) {
    Respond(req, res, method, path, route);
  });
}

void FakeAccountService::Respond(const httplib::Request& req, httplib::Response& res, const std::string& method,
                                 const std::string& path, Route route) {
  // Taken before any other check, so the fault is used up even when the request is then refused
  // for its expired token or answered from memory.
  std::optional<FakeFaultSpec> fault = TakeFault(method, path);
  // With no fault, kind also reads kStatus, which is why the tests below check fault as well.
  const FakeFault kind = fault ? fault->Kind : FakeFault::kStatus;
  // Answers before the route runs, so nothing is changed or remembered, and a retry with the same
  // idempotency key runs the route afresh.
  if (fault && kind == FakeFault::kStatus) {
    Answer a = fault->Slug.empty() ? Answer{fault->Status, "{}"} : Problem(fault->Status, fault->Slug);
    if (!fault->RetryAfter.empty()) res.set_header("Retry-After", fault->RetryAfter);
    res.status = a.status;
    res.set_content(a.body, a.content_type);
    return;
  }
  if (fault && kind == FakeFault::kStallBeforeHeader) {
    // After the release the request goes on and is handled as usual, so this fault delays the
    // answer rather than replacing it. The wait also ends when SleepFor returns false.
    const uint64_t seen = releases_;
    while (releases_ == seen && http_.SleepFor(5ms)) {
    }
  }
  {
    // An expired access token is refused without a problem type, unlike a
    // revoked or unknown one.
    const std::string auth = req.get_header_value("Authorization");
    std::lock_guard<std::mutex> lock(mu_);
    // The 7 skips the length of "Bearer ", leaving the bare token that ExpireAccess stored.
    if (auth.rfind("Bearer ", 0) == 0 && expired_.count(auth.substr(7))) {
      res.status = 401;
      res.set_content("{}", "application/json");
      return;
    }
  }
  // This fault and the oversize one return before the route, so they leave accounts and sessions
  // as they were.
  if (fault && kind == FakeFault::kRedirect) {
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1:1" + path);
    return;
  }
  if (fault && kind == FakeFault::kOversize) {
    res.status = 200;
    // One byte more than 4 MiB: 4 * 1024 * 1024 + 1 is 4194305 spaces.
    res.set_content(std::string(4 * 1024 * 1024 + 1, ' '), "application/json");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A handler receives only the request, so these faults reach it through members. The offset
    // changes what is reported and not what is stored: account 7 is answered as 1007 and keeps ID
    // 7.
    mismatch_offset_ = fault && kind == FakeFault::kWrongAccount ? 1000 : 0;
    older_epoch_ = fault && kind == FakeFault::kOlderKeyEpoch;
    tamper_ke2_ = fault && kind == FakeFault::kTamperKE2;
    replay_ke2_ = fault && kind == FakeFault::kReplayKE2;
  }
  Answer a;
  // One change sends the same key to its preparation, its proof and its
  // commit, so a key is remembered per endpoint.
  const std::string sent_key = req.get_header_value("Idempotency-Key");
  const std::string key = sent_key.empty() ? std::string() : method + " " + path + " " + sent_key;
  bool replayed = false;
  if (!key.empty()) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = idempotent_.find(key);
    if (it != idempotent_.end()) {
      // The same key with the same body gets the stored answer without the route running again, so
      // a retry cannot apply a change twice. The same key with another body is a conflict.
      a = it->second.first == req.body ? it->second.second : Problem(409, "operation-conflict");
      replayed = true;
    }
  }
  if (!replayed) {
    a = (this->*route)(req);
    // Only 2xx answers are kept: 204 / 100 is 2, while 409 / 100 is 4. A refused request can thus
    // be sent again under its key and be judged anew.
    if (!key.empty() && a.status / 100 == 2) {
      std::lock_guard<std::mutex> lock(mu_);
      idempotent_[key] = {req.body, a};
    }
  }
  {
    // Cleared once the handler is done, so the fault does not leak into later requests.
    std::lock_guard<std::mutex> lock(mu_);
    mismatch_offset_ = 0;
    older_epoch_ = tamper_ke2_ = replay_ke2_ = false;
  }
  res.status = a.status;
  if (!a.retry_after.empty()) res.set_header("Retry-After", a.retry_after);
  // These two act after the route has run and its answer has been stored, so the change stands
  // although the client does not get the full answer. A retry with the same key and body then
  // receives the stored one.
  if (fault && (kind == FakeFault::kDropAfterCommit || kind == FakeFault::kStallMidBody)) {
    const bool stall = kind == FakeFault::kStallMidBody;
    // The provider is called after this function has returned, so the body is shared with the
    // lambda rather than left on the stack. An empty body becomes "{}" so that there is something
    // to withhold.
    auto body = std::make_shared<std::string>(a.body.empty() ? std::string("{}") : a.body);
    res.set_content_provider(body->size(), a.content_type,
                             [this, body, stall](size_t offset, size_t, httplib::DataSink& sink) {
                               if (!stall) return false;  // the connection closes before any body
                               // The full size has been promised, but only half is sent: of 100
                               // bytes the client gets 50. The next call comes with offset 50,
                               // waits for the release and then gives up the connection.
                               if (offset == 0) return sink.write(body->data(), body->size() / 2);
                               const uint64_t seen = releases_;
                               while (releases_ == seen && http_.SleepFor(5ms)) {
                               }
                               return false;
                             });
    return;
  }
  res.set_content(a.body, a.content_type);
}

FakeAccountService::Answer FakeAccountService::Problem(int status, const std::string& slug) {
  json doc = {{"type", std::string(build_config::kAccountProblemsBase) + slug}, {"title", slug}, {"status", status}};
  return Answer{status, doc.dump(), "application/problem+json"};
}

FakeAccountService::Answer FakeAccountService::Handles(const httplib::Request& req) {
  // The fallback has already matched this prefix, so substr cannot start past the end. What
  // follows "/handles/" is the handle, and it may be empty.
  const std::string handle = req.path.substr(std::string(kFakeAuthPrefix).size() + std::string("/handles/").size());
  std::lock_guard<std::mutex> lock(mu_);
  return Answer{200, json{{"available", accounts_.count(handle) == 0}}.dump()};
}

FakeAccountService::Answer FakeAccountService::RegisterStart(const httplib::Request& req) {
  // With exceptions turned off, a malformed body parses to a discarded value. Text then reads the
  // handle as empty, and the request ends as a 400 instead of a throw.
  const json body = json::parse(req.body, nullptr, false);
  const std::string handle = Text(body, "handle");
  if (handle.empty()) return Problem(400, "request-invalid");
  auto attempt = std::make_unique<Attempt>();
  attempt->handle = handle;
  attempt->credential_id = FakeRandom(32);
  attempt->ksf_salt = FakeRandom(16);
  auto response = OpaqueRegistrationResponse(keys_, Member(body, "registration_request"), attempt->credential_id);
  if (!response.ok()) return Problem(400, "request-invalid");
  const Bytes attempt_id = FakeRandom(16);
  json out = {{"attempt_id", B64(attempt_id)},          {"auth_key_id", 1},
              {"credential_id", B64(attempt->credential_id)}, {"expires_at", kFakeNow + 300},
              {"ksf_salt", B64(attempt->ksf_salt)},     {"profile_id", 1},
              {"registration_response", B64(*response)}};
  std::lock_guard<std::mutex> lock(mu_);
  // Taken handles are refused early here, but an open attempt does not reserve its handle, so two
  // attempts for the same one can exist side by side.
  if (accounts_.count(handle)) return Problem(409, "handle-taken");
  attempts_[B64(attempt_id)] = std::move(attempt);
  return Answer{200, out.dump()};
}

FakeAccountService::Answer FakeAccountService::RegisterFinish(const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  // value() below throws on anything that is not an object, so this check has to come before it.
  if (!body.is_object() || req.get_header_value("Idempotency-Key").empty()) return Problem(400, "request-invalid");
  std::lock_guard<std::mutex> lock(mu_);
  // Decoding and encoding again gives the same spelling that RegisterStart used for the map key.
  // An unreadable ID becomes an empty key, which is not found.
  auto it = attempts_.find(B64(Member(body, "attempt_id")));
  // Both kinds of attempt share one map, so the login flag keeps a login's ID from finishing a
  // registration.
  if (it == attempts_.end() || it->second->login) return Problem(409, "operation-expired");
  const Bytes record = Member(body, "record");
  // A refusal here leaves the attempt in place, so it can still be finished with a proper record.
  if (record.size() != 192) return Problem(400, "request-invalid");
  // Another attempt for this handle may have finished since RegisterStart looked.
  if (accounts_.count(it->second->handle)) return Problem(409, "handle-taken");
  FakeAccount a;
  a.ID = next_id_++;
  a.Handle = it->second->handle;
  a.CredentialID = it->second->credential_id;
  a.KSFSalt = it->second->ksf_salt;
  a.Record = record;
  a.KeyEpoch = body.value("key_epoch", 0u);
  a.PublicKey = Member(body, "public_key");
  a.PasswordWrap = Member(body, "password_wrap");
  a.RecoveryWrap = Member(body, "recovery_wrap");
  a.SecretsWrap = Member(body, "secrets_wrap");
  a.RecoveryPublicKey = Member(body, "recovery_public_key");
  // The attempt is spent only now that its handle, credential ID and salt have been copied; the
  // iterator is invalid from here on.
  attempts_.erase(it);
  accounts_[a.Handle] = a;
  json out = {{"account_id", a.ID + mismatch_offset_},
              {"auth_revision", a.AuthRevision},
              {"keys_revision", a.KeysRevision},
              {"recovery_generation", a.RecoveryGeneration}};
  return Answer{200, out.dump()};
}

FakeAccountService::Answer FakeAccountService::LoginStart(const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  const std::string handle = Text(body, "handle");
  const Bytes ke1 = Member(body, "ke1");
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(handle);
  auto attempt = std::make_unique<Attempt>();
  attempt->login = true;
  attempt->handle = handle;
  Bytes record;
  if (it != accounts_.end()) {
    attempt->credential_id = it->second.CredentialID;
    attempt->ksf_salt = it->second.KSFSalt;
    record = it->second.Record;
  } else {
    // An unknown handle gets an answer that looks like any other.
    attempt->credential_id = FakeRandom(32);
    attempt->ksf_salt = FakeRandom(16);
  }
  const Bytes masking_nonce = FakeRandom(32), server_nonce = FakeRandom(32), seed = FakeRandom(32);
  // Drawn for each login, whether the handle is known or not. An unknown handle goes on with an
  // empty record and is turned down only in LoginFinish, where it has no account.
  const Bytes fake_key = OpaqueServerKeys(NewOpaqueServerKeys()).public_key, fake_mask = FakeRandom(64);
  const std::string origin = Origin();
  // The handle, the origin and the context are bound into the handshake, so the client must use
  // the same values or its ke3 will not verify. The state kept in the attempt is what LoginFinish
  // checks ke3 against.
  auto ke2 = OpaqueGenerateKE2(keys_, record, attempt->credential_id, ke1,
                               {models::TextBytes(handle), models::TextBytes(origin)}, models::TextBytes(kFakeContext),
                               {masking_nonce, server_nonce, seed}, attempt->state, fake_key, fake_mask);
  if (!ke2.ok()) return Problem(400, "request-invalid");
  std::string ke2_text = B64(*ke2);
  if (tamper_ke2_) {
    Bytes altered = *ke2;
    // Flips the lowest bit of the last byte, so 0x10 becomes 0x11. The length stays the same and
    // the attempt keeps the state of the unaltered message.
    altered.back() ^= 1;
    ke2_text = B64(altered);
  }
  // Sends the previous login's message in place of this one, or the true one if there was no
  // earlier login. The line after it stores the true message, so an altered or replayed one is not
  // passed on.
  if (replay_ke2_ && !last_ke2_.empty()) ke2_text = last_ke2_;
  last_ke2_ = B64(*ke2);
  const Bytes attempt_id = FakeRandom(16);
  json out = {{"attempt_id", B64(attempt_id)},
              {"auth_key_id", 1},
              {"credential_id", B64(attempt->credential_id)},
              {"ke2", ke2_text},
              {"ksf_salt", B64(attempt->ksf_salt)},
              {"profile_id", 1}};
  attempts_[B64(attempt_id)] = std::move(attempt);
  return Answer{200, out.dump()};
}

// Adds a token pair and leaves earlier ones alone, so one account can hold several sessions at
// once.
FakeAccountService::Answer FakeAccountService::NewSession(const FakeAccount& account) {
  const std::string access = NewToken(), refresh = NewToken();
  access_[access] = account.Handle;
  refresh_[refresh] = account.Handle;
  json out = {{"access", access},
              {"access_expires_at", kFakeNow + access_lifetime_},
              {"account_id", account.ID + mismatch_offset_},
              {"auth_revision", account.AuthRevision},
              {"refresh", refresh},
              {"refresh_expires_at", kFakeNow + 86400 * 30}};
  return Answer{200, out.dump()};
}

FakeAccountService::Answer FakeAccountService::LoginFinish(const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = attempts_.find(B64(Member(body, "attempt_id")));
  if (it == attempts_.end() || !it->second->login) return Problem(409, "operation-expired");
  // Taken out of the map before the proof is checked, so an attempt allows a single try. After a
  // wrong ke3 the client has to begin again at LoginStart.
  std::unique_ptr<Attempt> attempt = std::move(it->second);
  attempts_.erase(it);
  auto account = accounts_.find(attempt->handle);
  // A missing account and a failed proof give the same answer, so the client cannot tell which it
  // was.
  if (account == accounts_.end() || !OpaqueServerFinish(attempt->state, Member(body, "ke3"))) {
    return Problem(401, "credentials-invalid");
  }
  return NewSession(account->second);
}

FakeAccountService::Answer FakeAccountService::Refresh(const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = refresh_.find(Text(body, "refresh"));
  if (it == refresh_.end()) return Problem(401, "token-invalid");
  const std::string handle = it->second;
  // A refresh token works once, and the renewal hands out its successor. The handle was copied
  // first because this erase destroys the entry that holds it.
  refresh_.erase(it);
  auto account = accounts_.find(handle);
  if (account == accounts_.end()) return Problem(401, "token-invalid");
  return NewSession(account->second);
}

// The result points into accounts_, so use it only while mu_ is held and before that account is
// erased. A missing header, another scheme, an unknown token and a token without an account all
// give null.
FakeAccount* FakeAccountService::Bearer(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) != 0) return nullptr;
  auto it = access_.find(auth.substr(7));
  if (it == access_.end()) return nullptr;
  auto account = accounts_.find(it->second);
  return account == accounts_.end() ? nullptr : &account->second;
}

FakeAccountService::Answer FakeAccountService::Logout(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Bearer(req) == nullptr) return Problem(401, "token-invalid");
  // Bearer has succeeded, so the header is known to start with the seven characters skipped here.
  access_.erase(req.get_header_value("Authorization").substr(7));
  return Answer{204, ""};
}

FakeAccountService::Answer FakeAccountService::LogoutAll(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  FakeAccount* a = Bearer(req);
  if (a == nullptr) return Problem(401, "token-invalid");
  const std::string handle = a->Handle;
  // Matching by handle ends the sessions of this account on other devices too, and leaves other
  // accounts signed in.
  std::erase_if(access_, [&](const auto& kv) { return kv.second == handle; });
  std::erase_if(refresh_, [&](const auto& kv) { return kv.second == handle; });
  return Answer{204, ""};
}

FakeAccountService::Answer FakeAccountService::GetAccount(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string auth = req.get_header_value("Authorization");
  // Has to come before Bearer: RemoveAccount took the token out of access_, so Bearer would fail
  // and the answer would be 401.
  if (auth.rfind("Bearer ", 0) == 0 && gone_.count(auth.substr(7))) return Problem(404, "account-missing");
  FakeAccount* a = Bearer(req);
  if (a == nullptr) return Problem(401, "token-invalid");
  // The older epoch is only reported, so an account at epoch 3 is answered as 2 and stays at 3.
  json out = {{"account_id", a->ID + mismatch_offset_}, {"auth_revision", a->AuthRevision},
              {"handle", a->Handle},                    {"key_epoch", a->KeyEpoch - (older_epoch_ ? 1 : 0)},
              {"keys_revision", a->KeysRevision},       {"public_key", B64(a->PublicKey)},
              {"recovery_generation", a->RecoveryGeneration}};
  return Answer{200, out.dump()};
}

json FakeAccountService::KeysJson(const FakeAccount& a, bool with_recovery_public_key) const {
  json out = {{"account_id", a.ID + mismatch_offset_},
              {"auth_revision", a.AuthRevision},
              {"key_epoch", a.KeyEpoch - (older_epoch_ ? 1 : 0)},
              {"keys_revision", a.KeysRevision},
              {"password_wrap", B64(a.PasswordWrap)},
              {"public_key", B64(a.PublicKey)},
              {"recovery_generation", a.RecoveryGeneration}};
  // The member is left out, not sent empty, when the account has no previous wrap.
  if (!a.PreviousMasterWrap.empty()) out["previous_master_wrap"] = B64(a.PreviousMasterWrap);
  if (with_recovery_public_key) out["recovery_public_key"] = B64(a.RecoveryPublicKey);
  out["recovery_wrap"] = B64(a.RecoveryWrap);
  out["secrets_wrap"] = B64(a.SecretsWrap);
  return out;
}

FakeAccountService::Answer FakeAccountService::GetKeys(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  FakeAccount* a = Bearer(req);
  if (a == nullptr) return Problem(401, "token-invalid");
  json out = KeysJson(*a, true);
  return Answer{200, out.dump()};
}

FakeAccountService::Answer FakeAccountService::Policy(const httplib::Request&) {
  std::lock_guard<std::mutex> lock(mu_);
  // The body goes out just as SetClientPolicy stored it, with no check that it is JSON, so a test
  // can also serve a malformed policy.
  return Answer{200, client_policy_};
}

void FakeAccountService::SetClientPolicy(std::string body) {
  std::lock_guard<std::mutex> lock(mu_);
  client_policy_ = std::move(body);
}

// The tokens are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes. These replies bypass Respond, so faults queued with Inject do not affect them.
void FakeAccountService::GrantProviderTokens(const std::string& drive_access, const std::string& dbx_access) {
  http_.Reply("POST", "/oauth/google/token",
              CannedReply(200, R"({"access_token":")" + drive_access +
                                   R"(","token_type":"Bearer","expires_in":3600,"refresh_token":"drive-refresh"})"));
  http_.Reply("POST", "/oauth/dropbox/token",
              CannedReply(200, R"({"access_token":")" + dbx_access +
                                   R"(","token_type":"bearer","expires_in":14400,"refresh_token":"dbx-refresh"})"));
}

}  // namespace hollvane::testing
