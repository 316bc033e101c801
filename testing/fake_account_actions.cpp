// The fake account service's credential changes, reauthenticated actions
// and recovery (fake_account_service.h).
#include "core/data/adapters/e2e/action_codec_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/models/session_token.h"
#include "testing/fake_account_internal.h"
#include "testing/fake_account_service.h"

namespace hollvane::testing {
namespace {

using namespace fake_account;

// The new key set of a start over as the payload gives it.
models::RecoveryTarget KeySetOf(const json& k) {
  // PreviousMasterWrap is not read here: a start over leaves it at its default, and RecoveryCommit
  // fills it in itself.
  models::RecoveryTarget t;
  t.ProfileID = static_cast<uint16_t>(Int(k, "profile_id"));
  t.CredentialID = Member(k, "credential_id");
  t.KSFSalt = Member(k, "ksf_salt");
  t.Record = Member(k, "record");
  t.PublicKey = Member(k, "public_key");
  t.KeyEpoch = static_cast<uint32_t>(Int(k, "key_epoch"));
  t.PasswordWrap = Member(k, "password_wrap");
  t.RecoveryWrap = Member(k, "recovery_wrap");
  t.SecretsWrap = Member(k, "secrets_wrap");
  t.RecoveryPublicKey = Member(k, "recovery_public_key");
  t.RecoveryGeneration = Int(k, "recovery_generation");
  return t;
}

// Copies only when the length fits exactly; otherwise the target keeps what it had. A 15-byte id
// for a 16-byte array copies nothing, and no error is reported.
template <size_t N>
void CopyFixed(const Bytes& from, std::array<uint8_t, N>& to) {
  if (from.size() == N) std::copy(from.begin(), from.end(), to.begin());
}

// Serves both recovery challenges, the one from RecoveryStart and the one from CredentialsPrepare.
// Byte fields go out as B64 text, since JSON has no byte type.
json ChallengeJson(const models::RecoveryChallenge& c) {
  return json{{"account_id", c.AccountID},     {"attempt_id", B64(c.AttemptID)},
              {"auth_revision", c.AuthRevision}, {"expires_at", c.ExpiresAt},
              {"handle", c.Handle},            {"keys_revision", c.KeysRevision},
              {"nonce", B64(c.Nonce)},         {"origin", c.Origin},
              {"purpose", c.Purpose},          {"recovery_generation", c.RecoveryGeneration},
              {"target_digest", B64(c.TargetDigest)}};
}

}  // namespace

// An account action passes through actions/prepare, reauth/start and reauth/finish, and then the
// route that carries it out; a password change calls credentials/prepare before that. A password
// reset by recovery key passes through recovery/start and recovery/proof, then credentials/prepare
// and credentials/commit with purpose 2.
void FakeAccountService::ServeActions() {
  const std::string p = kFakeAuthPrefix;
  Serve("POST", p + "/credentials/prepare", &FakeAccountService::CredentialsPrepare);
  Serve("POST", p + "/actions/prepare", &FakeAccountService::ActionsPrepare);
  Serve("POST", p + "/reauth/start", &FakeAccountService::ReauthStart);
  Serve("POST", p + "/reauth/finish", &FakeAccountService::ReauthFinish);
  Serve("POST", p + "/credentials/commit", &FakeAccountService::CredentialsCommit);
  Serve("PUT", p + "/account/recovery", &FakeAccountService::ReplaceRecovery);
  Serve("POST", p + "/account/start-over", &FakeAccountService::StartOver);
  Serve("DELETE", p + "/account", &FakeAccountService::DeleteAccount);
  Serve("POST", p + "/credentials/rotate-keys", &FakeAccountService::RotateKeys);
  Serve("POST", p + "/recovery/start", &FakeAccountService::RecoveryStart);
  Serve("POST", p + "/recovery/proof", &FakeAccountService::RecoveryProof);
  Serve("GET", p + "/recovery/keys", &FakeAccountService::RecoveryKeys);
}

// Reports the account as it stands now, so callers raise the revisions first. A nonzero
// mismatch_offset_ makes the receipt name another account: id 7 with offset 1 is reported as 8.
FakeAccountService::Answer FakeAccountService::Receipt(const FakeAccount& a) {
  return Answer{200, json{{"account_id", a.ID + mismatch_offset_},
                          {"auth_revision", a.AuthRevision},
                          {"keys_revision", a.KeysRevision},
                          {"recovery_generation", a.RecoveryGeneration}}
                         .dump()};
}

// Tries the session token first and then a recovery grant, which maps to a handle. Returns null
// when neither matches or when the grant's account no longer exists. The pointer leads into
// accounts_, so the caller holds mu_ while using it.
FakeAccount* FakeAccountService::BearerOrRecovery(const httplib::Request& req) {
  if (FakeAccount* a = Bearer(req)) return a;
  const std::string auth = req.get_header_value("Authorization");
  // The 7 is the length of "Bearer " with its space; a header without that prefix counts as no
  // grant.
  auto it = auth.rfind("Bearer ", 0) == 0 ? recovery_grants_.find(auth.substr(7)) : recovery_grants_.end();
  if (it == recovery_grants_.end()) return nullptr;
  auto account = accounts_.find(it->second);
  return account == accounts_.end() ? nullptr : &account->second;
}

// First half of a credential change: draws a new credential id and salt, answers the registration
// request and remembers both as an operation. The account itself does not change until a commit.
FakeAccountService::Answer FakeAccountService::CredentialsPrepare(const httplib::Request& req) {
  // With exceptions turned off, a body that is not JSON becomes a discarded value instead of a
  // throw in the server's handler.
  const json body = json::parse(req.body, nullptr, false);
  std::lock_guard<std::mutex> lock(mu_);
  FakeAccount* a = BearerOrRecovery(req);
  if (a == nullptr) return Problem(401, "token-invalid");
  // The client has to name the state it saw. With the account at auth revision 4 and keys revision
  // 2, a body that says keys revision 1 gets 409 and no operation is stored.
  if (Int(body, "account_id") != a->ID || Int(body, "auth_revision") != a->AuthRevision ||
      Int(body, "keys_revision") != a->KeysRevision) {
    return Problem(409, "account-changed");
  }
  auto op = std::make_unique<Operation>();
  op->handle = a->Handle;
  op->purpose = static_cast<uint8_t>(Int(body, "purpose"));
  op->credential_id = FakeRandom(32);
  op->ksf_salt = FakeRandom(16);
  // The response is made for the new credential id, which is why the commit later insists on that
  // same id and salt.
  auto response = OpaqueRegistrationResponse(keys_, Member(body, "registration_request"), op->credential_id);
  if (!response.ok()) return Problem(400, "request-invalid");
  models::RecoveryChallenge c;
  // RecoveryStart puts 1 here. The value is set whatever purpose the body asked for, because only
  // a commit with purpose 2 reads this challenge.
  c.Purpose = 2;
  c.Origin = Origin();
  c.Handle = a->Handle;
  c.AccountID = a->ID;
  CopyFixed(FakeRandom(16), c.AttemptID);
  CopyFixed(FakeRandom(32), c.Nonce);
  c.ExpiresAt = kFakeNow + 600;
  c.AuthRevision = a->AuthRevision;
  c.KeysRevision = a->KeysRevision;
  c.RecoveryGeneration = a->RecoveryGeneration;
  // The target digest stays zero: the new key set is not known yet, and the
  // client puts its digest there before signing.
  json out = {{"auth_key_id", 1},          {"challenge", ChallengeJson(c)},
              {"credential_id", B64(op->credential_id)}, {"ksf_salt", B64(op->ksf_salt)},
              {"operation_id", B64(c.AttemptID)},        {"profile_id", 1},
              {"registration_response", B64(*response)}};
  op->challenge = c;
  // The challenge's attempt id doubles as the operation id, so the client sends back one value to
  // name both.
  operations_[B64(c.AttemptID)] = std::move(op);
  return Answer{200, out.dump()};
}

// Turns the payload into a stored target and a binding that describes it, and changes nothing in
// the account. The later commit carries out this stored target, so its request needs just the
// action id, the grant and the purpose.
FakeAccountService::Answer FakeAccountService::ActionsPrepare(const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  const std::string key = req.get_header_value("Idempotency-Key");
  std::lock_guard<std::mutex> lock(mu_);
  FakeAccount* a = Bearer(req);
  if (a == nullptr) return Problem(401, "token-invalid");
  // The object check has to come before body.value below, which throws on anything that is not an
  // object.
  if (!body.is_object() || key.empty()) return Problem(400, "request-invalid");
  if (Int(body, "account_id") != a->ID || Int(body, "auth_revision") != a->AuthRevision ||
      Int(body, "keys_revision") != a->KeysRevision) {
    return Problem(409, "account-changed");
  }
  const json payload = body.value("target", json::object());
  auto action = std::make_unique<Action>();
  models::ActionTarget& t = action->target;
  t.Purpose = static_cast<uint8_t>(Int(body, "purpose"));
  t.AccountID = a->ID;
  t.AuthRevision = a->AuthRevision;
  t.KeysRevision = a->KeysRevision;
  t.ExpectedRecoveryGeneration = Int(body, "expected_recovery_generation");
  Bytes operation_id;
  // The purpose decides which one part of the target is filled, and the route that commits it
  // reads that same part.
  switch (t.Purpose.Value) {
    case 1: {
      auto part = std::make_shared<models::ActionPasswordTarget>();
      operation_id = Member(payload, "operation_id");
      // A password change must name an operation from CredentialsPrepare. The credential id and
      // salt are taken from that operation and not from the payload.
      auto op = operations_.find(B64(operation_id));
      if (op == operations_.end()) return Problem(409, "operation-expired");
      CopyFixed(operation_id, part->OperationID);
      part->Metadata = {1, op->second->credential_id, 1, op->second->ksf_salt};
      part->Record = Member(payload, "record");
      part->PasswordWrap = Member(payload, "password_wrap");
      t.Password = part;
      break;
    }
    case 3: {
      auto part = std::make_shared<models::ActionRecoveryTarget>();
      part->RecoveryGeneration = Int(payload, "recovery_generation");
      part->RecoveryPublicKey = Member(payload, "recovery_public_key");
      part->RecoveryWrap = Member(payload, "recovery_wrap");
      t.Recovery = part;
      break;
    }
    case 4: {
      auto part = std::make_shared<models::ActionStartOverTarget>();
      operation_id = Member(payload, "operation_id");
      CopyFixed(operation_id, part->OperationID);
      part->AuthKeyID = 1;
      part->ConfirmHandle = Text(payload, "confirm_handle");
      part->KeySet = KeySetOf(payload.value("key_set", json::object()));
      t.StartOver = part;
      break;
    }
    case 5: {
      auto part = std::make_shared<models::ActionDeleteTarget>();
      part->ConfirmHandle = Text(payload, "confirm_handle");
      t.Delete = part;
      break;
    }
    case 6: {
      auto part = std::make_shared<models::ActionMasterKeyRotateTarget>();
      part->ConfirmHandle = Text(payload, "confirm_handle");
      // Only recorded here; RotateKeys compares it with the account's epoch when the action is
      // carried out.
      part->ExpectedEpoch = static_cast<uint32_t>(Int(payload, "expected_epoch"));
      part->PasswordWrap = Member(payload, "password_wrap");
      part->PreviousMasterWrap = Member(payload, "previous_master_wrap");
      part->PublicKey = Member(payload, "public_key");
      part->RecoveryWrap = Member(payload, "recovery_wrap");
      part->SecretsWrap = Member(payload, "secrets_wrap");
      t.RotateKeys = part;
      break;
    }
    // Purpose 2 ends here too: a reset by recovery key is committed through RecoveryCommit and
    // never becomes an action.
    default:
      return Problem(400, "request-invalid");
  }
  const adapters::e2e::ActionCodecAdapter codec;
  // The digest covers the target, so it can only be taken once the switch has filled in the part.
  auto digest = codec.TargetDigest(t);
  auto key_hash = codec.RequestKeyHash(key);
  const std::string access = req.get_header_value("Authorization").substr(7);
  auto token = models::NewSessionToken(access);
  if (!digest.ok() || !key_hash.ok() || !token.ok()) return Problem(400, "request-invalid");

  models::ActionBinding& b = action->binding;
  // Assigning through the base replaces just the metadata part of the binding. It holds the
  // account's current credential, the one the user is about to prove, not the new one in the
  // target.
  static_cast<models::OpaqueMetadata&>(b) = {1, a->CredentialID, 1, a->KSFSalt};
  b.Version = 1;
  b.Origin = Origin();
  b.Handle = a->Handle;
  b.AccountID = a->ID;
  b.ActionID = FakeRandom(16);
  b.Nonce = FakeRandom(32);
  b.Purpose = t.Purpose;
  b.SessionFamily = FakeRandom(16);
  // The binding carries a hash of the access token, which ties the action to this session without
  // repeating the token in the answer.
  const models::Bytes32 authority = token->Hash();
  b.AuthorityHash.assign(authority.begin(), authority.end());
  // Both expiry times count from kFakeNow: the action ends after 300 and the authority after 900,
  // so the action runs out first.
  b.AuthorityExpiresAt = kFakeNow + 900;
  b.AuthVersion = 1;
  b.AuthRevision = a->AuthRevision;
  b.KeysRevision = a->KeysRevision;
  b.RecoveryGeneration = a->RecoveryGeneration;
  b.KeyEpoch = a->KeyEpoch;
  b.CreatedAt = kFakeNow;
  b.ExpiresAt = kFakeNow + 300;
  b.RequestKeyHash.assign(key_hash->begin(), key_hash->end());
  b.TargetDigest.assign(digest->begin(), digest->end());
  // Set only for purposes that bring a new credential. For the others it stays empty, and the key
  // is then left out of the JSON below.
  if (t.Purpose.NeedsCredential()) b.CredentialOperationID = operation_id;
  action->access = access;

  // ReauthStart derives its context from the stored binding, and the client needs the same values
  // to reach the same context. A field added to the binding therefore belongs here as well.
  json binding = {{"account_id", b.AccountID},
                  {"action_id", B64(b.ActionID)},
                  {"auth_key_id", b.AuthKeyID},
                  {"auth_revision", b.AuthRevision},
                  {"auth_version", b.AuthVersion},
                  {"authority_expires_at", b.AuthorityExpiresAt},
                  {"authority_hash", B64(b.AuthorityHash)},
                  {"created_at", b.CreatedAt},
                  {"credential_id", B64(b.CredentialID)},
                  {"expires_at", b.ExpiresAt},
                  {"handle", b.Handle},
                  {"key_epoch", b.KeyEpoch},
                  {"keys_revision", b.KeysRevision},
                  {"ksf_salt", B64(b.KSFSalt)},
                  {"nonce", B64(b.Nonce)},
                  {"origin", b.Origin},
                  {"profile_id", b.ProfileID},
                  {"purpose", b.Purpose.Value},
                  {"recovery_generation", b.RecoveryGeneration},
                  {"request_key_hash", B64(b.RequestKeyHash)},
                  {"session_family", B64(b.SessionFamily)},
                  {"target_digest", B64(b.TargetDigest)},
                  {"version", b.Version}};
  if (!b.CredentialOperationID.empty()) binding["credential_operation_id"] = B64(b.CredentialOperationID);
  // b refers to the object on the heap, which stays where it is when the pointer moves, so the key
  // can still be read from it.
  actions_[B64(b.ActionID)] = std::move(action);
  return Answer{200, json{{"binding", binding}}.dump()};
}

// Starts a password proof for one prepared action. The context made from its binding goes into the
// OPAQUE exchange, so the proof counts for that action and not for another one.
FakeAccountService::Answer FakeAccountService::ReauthStart(const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  std::lock_guard<std::mutex> lock(mu_);
  FakeAccount* a = Bearer(req);
  if (a == nullptr) return Problem(401, "token-invalid");
  auto it = actions_.find(B64(Member(body, "action_id")));
  // An action of another account gets the same answer as an unknown one.
  if (it == actions_.end() || it->second->binding.Handle != a->Handle) return Problem(409, "reauth-expired");
  auto context = adapters::e2e::ActionCodecAdapter().Context(it->second->binding);
  if (!context.ok()) return Problem(400, "request-invalid");
  auto attempt = std::make_unique<Attempt>();
  attempt->login = true;
  attempt->handle = a->Handle;
  attempt->action = it->first;
  const Bytes n1 = FakeRandom(32), n2 = FakeRandom(32), seed = FakeRandom(32);
  const std::string origin = Origin();
  auto ke2 = OpaqueGenerateKE2(keys_, a->Record, a->CredentialID, Member(body, "ke1"),
                               {models::TextBytes(a->Handle), models::TextBytes(origin)}, *context, {n1, n2, seed},
                               attempt->state);
  if (!ke2.ok()) return Problem(400, "request-invalid");
  const Bytes attempt_id = FakeRandom(16);
  // The state the server needs to check ke3 waits here under a new attempt id until ReauthFinish
  // collects it.
  attempts_[B64(attempt_id)] = std::move(attempt);
  return Answer{200, json{{"action_id", it->first},
                          {"attempt_id", B64(attempt_id)},
                          {"expires_at", kFakeNow + 300},
                          {"ke2", B64(*ke2)}}
                         .dump()};
}

FakeAccountService::Answer FakeAccountService::ReauthFinish(const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  std::lock_guard<std::mutex> lock(mu_);
  if (Bearer(req) == nullptr) return Problem(401, "token-invalid");
  auto it = attempts_.find(B64(Member(body, "attempt_id")));
  if (it == attempts_.end() || it->second->action != B64(Member(body, "action_id"))) {
    return Problem(409, "reauth-expired");
  }
  // The attempt is taken out before the proof is checked, so it serves once. After a wrong ke3 a
  // repeat gets 409, and the client has to call reauth/start again.
  std::unique_ptr<Attempt> attempt = std::move(it->second);
  attempts_.erase(it);
  if (!OpaqueServerFinish(attempt->state, Member(body, "ke3"))) return Problem(401, "credentials-invalid");
  Action& action = *actions_.at(attempt->action);
  // The grant is what opens the action to GrantedAction. A second reauthentication overwrites it,
  // and the earlier grant stops matching.
  action.grant = NewToken();
  return Answer{200, json{{"action_grant", action.grant}, {"action_id", attempt->action}, {"expires_at", kFakeNow + 300}}
                         .dump()};
}

// Finds the action a commit may carry out, or returns null with `refusal` set. The pointer leads
// into actions_, so the caller keeps mu_ locked and must not use it after erasing the action.
FakeAccountService::Action* FakeAccountService::GrantedAction(const httplib::Request& req, uint8_t purpose,
                                                              Answer& refusal) {
  const json body = json::parse(req.body, nullptr, false);
  FakeAccount* a = Bearer(req);
  if (a == nullptr) {
    refusal = Problem(401, "token-invalid");
    return nullptr;
  }
  auto it = actions_.find(B64(Member(body, "action_id")));
  // An action that was never reauthenticated has an empty grant. Without the empty() test, an
  // empty grant in the body would match it.
  if (it == actions_.end() || it->second->grant.empty() || it->second->grant != Text(body, "action_grant") ||
      it->second->binding.Purpose.Value != purpose || Int(body, "purpose") != purpose ||
      it->second->binding.Handle != a->Handle) {
    refusal = Problem(401, "reauth-required");
    return nullptr;
  }
  // The account moved after the action was prepared (another device changed
  // it): the action is stale for good.
  if (it->second->binding.KeysRevision != a->KeysRevision) {
    refusal = Problem(409, "keys-changed");
    return nullptr;
  }
  if (it->second->binding.AuthRevision != a->AuthRevision) {
    refusal = Problem(409, "auth-changed");
    return nullptr;
  }
  return it->second.get();
}

// Commits a password reset on the strength of a signature by the recovery key, with no action or
// grant. CredentialsCommit calls it with mu_ already held; locking again here would deadlock, as
// std::mutex is not recursive.
FakeAccountService::Answer FakeAccountService::RecoveryCommit(const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  FakeAccount* a = BearerOrRecovery(req);
  if (a == nullptr) return Problem(401, "token-invalid");
  auto op = operations_.find(B64(Member(body, "operation_id")));
  if (op == operations_.end() || op->second->handle != a->Handle || op->second->purpose != 2) {
    return Problem(409, "operation-expired");
  }
  // Compared again although the prepare step did so, because the account may have moved in
  // between.
  if (Int(body, "account_id") != a->ID || Int(body, "auth_revision") != a->AuthRevision ||
      Int(body, "keys_revision") != a->KeysRevision) {
    return Problem(409, "account-changed");
  }
  const json target_json = body.value("target", json::object());
  models::RecoveryTarget target = KeySetOf(target_json);
  // Has to be in place before the digest is taken, or a signature over a target that includes it
  // would not match.
  target.PreviousMasterWrap = Member(target_json, "previous_master_wrap");
  auto verifier = adapters::e2e::NewRecoveryAdapter(models::AuthOrigin{Origin()});
  // A failure to build the verifier is passed on as a failed digest, so the one test below covers
  // both and *verifier is read only when it exists.
  auto digest = verifier.ok() ? (*verifier)->TargetDigest(target) : Result<models::Bytes32>(verifier.error());
  // The key set must use the credential id and salt handed out by the prepare step, since the
  // registration response was made for them.
  if (!digest.ok() || !models::SameBytes(target.CredentialID, op->second->credential_id) ||
      !models::SameBytes(target.KSFSalt, op->second->ksf_salt)) {
    return Problem(400, "request-invalid");
  }
  models::RecoveryChallenge challenge = op->second->challenge;
  // The stored challenge gets the digest of the key set that actually arrived, so a signature made
  // over a different key set fails.
  challenge.TargetDigest = *digest;
  // Verify returns an Error, which is true on failure.
  if ((*verifier)->Verify(a->RecoveryPublicKey, challenge, Member(body, "signature"))) {
    return Problem(401, "credentials-invalid");
  }
  // Only the credential and the password wrap are replaced. The public key, the epoch and the
  // other wraps are part of the signed target, but the account keeps its own.
  a->CredentialID = target.CredentialID;
  a->KSFSalt = target.KSFSalt;
  a->Record = target.Record;
  a->PasswordWrap = target.PasswordWrap;
  // A new password wrap is a new key set as well as a new credential.
  ++a->AuthRevision;
  ++a->KeysRevision;
  // An operation commits once; a repeat finds nothing and gets operation-expired.
  operations_.erase(op);
  return Receipt(*a);
}

FakeAccountService::Answer FakeAccountService::CredentialsCommit(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  // Purpose 2 takes the recovery path. Anything else goes on to GrantedAction, which accepts only
  // purpose 1 here.
  if (Int(json::parse(req.body, nullptr, false), "purpose") == 2) return RecoveryCommit(req);
  Answer refusal;
  Action* action = GrantedAction(req, 1, refusal);
  if (action == nullptr) return refusal;
  // The lookup cannot fail: GrantedAction has just matched this handle with the account of the
  // session.
  FakeAccount& a = accounts_.at(action->binding.Handle);
  const auto& part = *action->target.Password;
  a.CredentialID = part.Metadata.CredentialID;
  a.KSFSalt = part.Metadata.KSFSalt;
  a.Record = part.Record;
  a.PasswordWrap = part.PasswordWrap;
  // A new credential and a new password wrap: both revisions move.
  ++a.AuthRevision;
  ++a.KeysRevision;
  operations_.erase(B64(part.OperationID));
  // Erasing makes the action single-use and also frees what `part` refers to, so it comes after
  // the last read of both.
  actions_.erase(B64(action->binding.ActionID));
  return Receipt(a);
}

// Replaces the recovery key, its wrap and its generation as the prepared target gave them. The
// password credential and the master key epoch stay as they are.
FakeAccountService::Answer FakeAccountService::ReplaceRecovery(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  Answer refusal;
  Action* action = GrantedAction(req, 3, refusal);
  if (action == nullptr) return refusal;
  FakeAccount& a = accounts_.at(action->binding.Handle);
  a.RecoveryWrap = action->target.Recovery->RecoveryWrap;
  a.RecoveryPublicKey = action->target.Recovery->RecoveryPublicKey;
  a.RecoveryGeneration = action->target.Recovery->RecoveryGeneration;
  // The recovery key is a credential too: sessions issued before no longer
  // describe the account.
  ++a.AuthRevision;
  ++a.KeysRevision;
  actions_.erase(B64(action->binding.ActionID));
  return Receipt(a);
}

// Swaps the whole key set for the prepared one, while the account keeps its id and handle. The
// epoch and the recovery generation are taken from the target and not counted up from the old
// values.
FakeAccountService::Answer FakeAccountService::StartOver(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  Answer refusal;
  Action* action = GrantedAction(req, 4, refusal);
  if (action == nullptr) return refusal;
  FakeAccount& a = accounts_.at(action->binding.Handle);
  const models::RecoveryTarget& k = action->target.StartOver->KeySet;
  a.CredentialID = k.CredentialID;
  a.KSFSalt = k.KSFSalt;
  a.Record = k.Record;
  a.PublicKey = k.PublicKey;
  a.KeyEpoch = k.KeyEpoch;
  a.PasswordWrap = k.PasswordWrap;
  a.RecoveryWrap = k.RecoveryWrap;
  a.SecretsWrap = k.SecretsWrap;
  a.RecoveryPublicKey = k.RecoveryPublicKey;
  a.RecoveryGeneration = k.RecoveryGeneration;
  // Nothing of the old hierarchy stays reachable after a start over.
  a.PreviousMasterWrap = k.PreviousMasterWrap;
  ++a.AuthRevision;
  ++a.KeysRevision;
  actions_.erase(B64(action->binding.ActionID));
  return Receipt(a);
}

FakeAccountService::Answer FakeAccountService::DeleteAccount(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  Answer refusal;
  Action* action = GrantedAction(req, 5, refusal);
  if (action == nullptr) return refusal;
  const std::string handle = action->binding.Handle;
  // The handle typed as confirmation was stored at prepare time. On a mismatch nothing is deleted
  // and the action stays in place.
  if (action->target.Delete->ConfirmHandle != handle) return Problem(400, "request-invalid");
  accounts_.erase(handle);
  // Both token maps point to handles, so an entry left behind would lead to a missing account, or
  // to a later one under the same handle.
  std::erase_if(access_, [&](const auto& kv) { return kv.second == handle; });
  std::erase_if(refresh_, [&](const auto& kv) { return kv.second == handle; });
  actions_.erase(B64(action->binding.ActionID));
  // There is no account left to describe, so the answer is an empty 204 in place of a receipt.
  return Answer{204, ""};
}

FakeAccountService::Answer FakeAccountService::RotateKeys(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  Answer refusal;
  Action* action = GrantedAction(req, 6, refusal);
  if (action == nullptr) return refusal;
  FakeAccount& a = accounts_.at(action->binding.Handle);
  const auto& r = *action->target.RotateKeys;
  // Guards against a rotation built on an older key: with the account at epoch 4, a target
  // expecting 3 is refused, and one expecting 4 moves it to 5.
  if (r.ExpectedEpoch != a.KeyEpoch) return Problem(409, "keys-changed");
  a.KeyEpoch = r.ExpectedEpoch + 1;
  a.PublicKey = r.PublicKey;
  a.PasswordWrap = r.PasswordWrap;
  a.RecoveryWrap = r.RecoveryWrap;
  a.SecretsWrap = r.SecretsWrap;
  // Unlike a start over, a rotation stores the wrap of the previous master key that the client
  // sent.
  a.PreviousMasterWrap = r.PreviousMasterWrap;
  // The service counts a rotation as a change of authentication too: its
  // receipt reports the auth revision one higher.
  ++a.AuthRevision;
  ++a.KeysRevision;
  actions_.erase(B64(action->binding.ActionID));
  return Receipt(a);
}

// Opens a recovery for a handle without any token. It only issues a challenge to sign; access
// comes from RecoveryProof.
FakeAccountService::Answer FakeAccountService::RecoveryStart(const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(Text(body, "handle"));
  if (it == accounts_.end()) return Problem(404, "account-missing");
  const FakeAccount& a = it->second;
  auto attempt = std::make_unique<Attempt>();
  // Login, reauthentication and recovery attempts share one map, and this flag is how
  // RecoveryProof tells its own.
  attempt->recovery = true;
  attempt->handle = a.Handle;
  models::RecoveryChallenge& c = attempt->challenge;
  c.Purpose = 1;
  c.Origin = Origin();
  c.Handle = a.Handle;
  c.AccountID = a.ID;
  CopyFixed(FakeRandom(16), c.AttemptID);
  CopyFixed(FakeRandom(32), c.Nonce);
  c.ExpiresAt = kFakeNow + 600;
  c.AuthRevision = a.AuthRevision;
  c.KeysRevision = a.KeysRevision;
  c.RecoveryGeneration = a.RecoveryGeneration;
  const json out = ChallengeJson(c);
  attempts_[B64(c.AttemptID)] = std::move(attempt);
  return Answer{200, out.dump()};
}

// Checks the signature over the stored challenge with the account's recovery public key and, if it
// holds, issues a recovery grant.
FakeAccountService::Answer FakeAccountService::RecoveryProof(const httplib::Request& req) {
  const json body = json::parse(req.body, nullptr, false);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = attempts_.find(B64(Member(body, "attempt_id")));
  if (it == attempts_.end() || !it->second->recovery) return Problem(409, "operation-expired");
  std::unique_ptr<Attempt> attempt = std::move(it->second);
  // Removed before the check, so each challenge allows one try, as in ReauthFinish.
  attempts_.erase(it);
  auto account = accounts_.find(attempt->handle);
  auto verifier = adapters::e2e::NewRecoveryAdapter(models::AuthOrigin{Origin()});
  // The account is looked up again because it may have been deleted since the start. That case and
  // a bad signature get the same answer.
  if (account == accounts_.end() || !verifier.ok() ||
      (*verifier)->Verify(account->second.RecoveryPublicKey, attempt->challenge, Member(body, "signature"))) {
    return Problem(401, "credentials-invalid");
  }
  const std::string grant = NewToken();
  // BearerOrRecovery accepts this grant in place of a session token, which lets a client without
  // its password go on to credentials/prepare and credentials/commit.
  recovery_grants_[grant] = attempt->handle;
  return Answer{200, json{{"expires_at", kFakeNow + recovery_grant_lifetime_}, {"recovery_grant", grant}}.dump()};
}

// Looks the token up among the recovery grants only, so a session's access token is refused with
// 401.
FakeAccountService::Answer FakeAccountService::RecoveryKeys(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string auth = req.get_header_value("Authorization");
  auto it = auth.rfind("Bearer ", 0) == 0 ? recovery_grants_.find(auth.substr(7)) : recovery_grants_.end();
  if (it == recovery_grants_.end()) return Problem(401, "token-invalid");
  return Answer{200, KeysJson(accounts_.at(it->second), false).dump()};
}

}  // namespace hollvane::testing
