/*
 * Keeps the session in a memory cache in front of the keyring and the master keys in memory alone.
 * Public methods take mu_ and then call the lower-case helpers, which do not lock; a public method
 * calling another would deadlock, since std::mutex is not recursive. Changes reach memory before
 * the keyring, so later reads in this run follow memory even when the keyring refused. Failures
 * gather in lost_, which is not reset.
 */
#include "core/data/repositories/account_keyring_repository.h"

#include <string_view>

#include "core/data/consts/errors.h"

namespace hollvane::repositories {
namespace {

// The name holds no account, so there is one stored session at a time.
constexpr const char* kSessionItem = "session";

std::string LegacyMasterItem(int64_t account) { return "master/" + std::to_string(account); }

}  // namespace

// A cached entry wins, including the empty one that marks a deletion. An item the keyring does not
// have is not cached, so the next read asks again.
std::optional<models::Bytes> AccountKeyringRepository::readItem(const std::string& name) {
  auto cached = memory_.find(name);
  if (cached != memory_.end()) return cached->second;
  auto got = keyring_->Get(lifetime_, name);
  if (!got.ok()) {
    lost_ = true;
    return std::nullopt;  // nothing cached: the next read asks again
  }
  if (got.value()) memory_[name] = *got.value();
  return std::move(got).value();
}

Error AccountKeyringRepository::deleteItem(const std::string& name) {
  memory_[name] = std::nullopt;  // this run treats the item as gone, whatever the keyring says
  // Called even when the item is already marked, so repeating a failed deletion tries the keyring
  // again.
  Error err = keyring_->Delete(lifetime_, name);
  if (err) lost_ = true;
  return err;
}

void AccountKeyringRepository::clearLegacyMaster(int64_t account) {
  std::string name = LegacyMasterItem(account);
  // Master items are not read into memory_, so an entry here can only be a deletion mark.
  if (memory_.count(name) != 0) return;
  // A failure is remembered in lost_; the deletion mark keeps this to one try per run.
  (void)deleteItem(name);
}

std::optional<models::AuthSession> AccountKeyringRepository::session() {
  std::optional<models::Bytes> bytes = readItem(kSessionItem);
  if (!bytes) return std::nullopt;
  models::AuthSession s;
  // The view points into bytes, which must stay alive until parsing is done.
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // An unreadable item reads as no session and is kept as it is.
  if (s.UnmarshalJSON(text) || s.Access.empty()) return std::nullopt;
  return s;
}

void AccountKeyringRepository::setSession(const models::AuthSession& session) {
  auto json = session.MarshalJSON();
  if (!json.ok()) {
    lost_ = true;
    return;
  }
  models::Bytes bytes = models::BytesOf(json.value());
  // Also overwrites a deletion mark, making the session readable again after a sign-out.
  memory_[kSessionItem] = bytes;
  if (keyring_->Set(lifetime_, kSessionItem, bytes)) lost_ = true;
}

std::optional<models::MasterKey> AccountKeyringRepository::master(int64_t account) {
  // Makes the first lookup of an account a keyring call that may block; later ones stay in memory.
  clearLegacyMaster(account);
  auto it = masters_.find(account);
  if (it == masters_.end()) return std::nullopt;
  return it->second;
}

std::optional<models::AuthSession> AccountKeyringRepository::Session() {
  std::lock_guard<std::mutex> lock(mu_);
  return session();
}

void AccountKeyringRepository::SetSession(const models::AuthSession& session) {
  std::lock_guard<std::mutex> lock(mu_);
  setSession(session);
}

Error AccountKeyringRepository::DeleteSession() {
  std::lock_guard<std::mutex> lock(mu_);
  return deleteItem(kSessionItem);
}

bool AccountKeyringRepository::ReplaceSession(const models::AuthSession& old_session,
                                              const models::AuthSession& new_session) {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<models::AuthSession> stored = session();
  // A caller holding an outdated session gets false and changes nothing, so a late refresh cannot
  // bring back a session deleted meanwhile.
  if (!stored || !(*stored == old_session)) return false;
  setSession(new_session);
  return true;
}

bool AccountKeyringRepository::DropSession(const SessionRef& ref) {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<models::AuthSession> stored = session();
  // A newer session stored since the reference was taken does not match and stays.
  if (!stored || !ref.Matches(*stored)) return false;
  // A keyring failure is remembered in lost_; the session is gone for this run.
  (void)deleteItem(kSessionItem);
  return true;
}

std::optional<models::MasterKey> AccountKeyringRepository::Master(int64_t account) {
  std::lock_guard<std::mutex> lock(mu_);
  return master(account);
}

Error AccountKeyringRepository::SetMaster(int64_t account, const models::MasterKey& key) {
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<models::MasterKey> current = master(account);
  // An equal epoch passes: with 3 kept, 2 is refused and 3 replaces it. The first key of a run has
  // nothing to be compared with.
  if (current && key.Epoch < current->Epoch) return consts::ErrMasterKeyEpochRollback;
  // The legacy item only matters to older versions; a failure is in lost_.
  (void)deleteItem(LegacyMasterItem(account));
  masters_.insert_or_assign(account, key);
  return Error();
}

Error AccountKeyringRepository::DeleteMaster(int64_t account) {
  std::lock_guard<std::mutex> lock(mu_);
  // The key is gone from memory even if an error is returned; the error concerns only the legacy
  // item.
  masters_.erase(account);
  return deleteItem(LegacyMasterItem(account));
}

Error AccountKeyringRepository::ForgetLegacyMaster(int64_t account) {
  std::lock_guard<std::mutex> lock(mu_);
  // Leaves the key in masters_ usable.
  return deleteItem(LegacyMasterItem(account));
}

bool AccountKeyringRepository::Kept() {
  std::lock_guard<std::mutex> lock(mu_);
  // Also false after a session that could not be serialized.
  return !lost_;
}

}  // namespace hollvane::repositories
