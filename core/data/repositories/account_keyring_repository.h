// The account's session in the desktop keyring (item "session") and the
// account master keys in memory.
//
// Guarantees:
// - Safe from any thread: one mutex serialises every operation, including the
//   compare-and-replace of the session and the epoch check of SetMaster.
//   Keyring calls are made while holding it and block.
// - Master keys are never written to the keyring or the database; the items
//   "master/<account>" that older versions left are deleted when met.
// - A keyring that fails never blocks the account: reads fall back to "not
//   found", a session written while it fails lives on in memory for this run,
//   and Kept() turns false for the rest of the run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/data/adapters/account/keyring_adapter.h"
#include "core/data/models/account.h"
#include "core/data/models/auth_session.h"
#include "core/data/models/bytes.h"
#include "core/data/models/redacted.h"
#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::repositories {

// A handle on a session that a caller read, for a later compare-and-drop.
struct SessionRef {
  models::AuthSession session;
  bool Matches(const models::AuthSession& other) const { return session == other; }
  HV_REDACTED_TEXT(SessionRef)
};

class IAccountKeyringRepository {
 public:
  virtual ~IAccountKeyringRepository() = default;
  // The stored session; nothing when there is none, it does not parse, or
  // its access token is empty.
  virtual std::optional<models::AuthSession> Session() = 0;
  // A keyring failure is not reported; see Kept().
  virtual void SetSession(const models::AuthSession& session) = 0;
  virtual Error DeleteSession() = 0;
  virtual SessionRef Ref(const models::AuthSession& session) = 0;
  virtual bool ReplaceSession(const models::AuthSession& old_session, const models::AuthSession& new_session) = 0;
  virtual bool DropSession(const SessionRef& ref) = 0;
  virtual std::optional<models::MasterKey> Master(int64_t account) = 0;
  // consts::ErrMasterKeyEpochRollback when the key is older than the one kept.
  virtual Error SetMaster(int64_t account, const models::MasterKey& key) = 0;
  virtual Error DeleteMaster(int64_t account) = 0;
  virtual Error ForgetLegacyMaster(int64_t account) = 0;
  // False once any keyring call has failed in this run.
  virtual bool Kept() = 0;
};

class AccountKeyringRepository final : public IAccountKeyringRepository {
 public:
  // The operations take no Context of their own, yet a keyring call may wait
  // for the user to answer an unlock prompt: `lifetime` bounds every call, so
  // the program's shutdown (which cancels it) never hangs on a prompt.
  explicit AccountKeyringRepository(std::shared_ptr<adapters::IKeyringAdapter> keyring,
                                    Context lifetime = Context::Background())
      : keyring_(std::move(keyring)), lifetime_(std::move(lifetime)) {}

  std::optional<models::AuthSession> Session() override;
  void SetSession(const models::AuthSession& session) override;
  Error DeleteSession() override;
  SessionRef Ref(const models::AuthSession& session) override { return SessionRef{session}; }
  bool ReplaceSession(const models::AuthSession& old_session, const models::AuthSession& new_session) override;
  bool DropSession(const SessionRef& ref) override;
  std::optional<models::MasterKey> Master(int64_t account) override;
  Error SetMaster(int64_t account, const models::MasterKey& key) override;
  Error DeleteMaster(int64_t account) override;
  Error ForgetLegacyMaster(int64_t account) override;
  bool Kept() override;

 private:
  // Helpers; each expects mu_ held.
  std::optional<models::Bytes> readItem(const std::string& name);
  Error deleteItem(const std::string& name);
  void clearLegacyMaster(int64_t account);
  std::optional<models::AuthSession> session();
  void setSession(const models::AuthSession& session);
  std::optional<models::MasterKey> master(int64_t account);

  const std::shared_ptr<adapters::IKeyringAdapter> keyring_;  // constant after construction
  const Context lifetime_;
  std::mutex mu_;
  // Known item contents; an empty optional marks an item known deleted.
  std::map<std::string, std::optional<models::Bytes>> memory_;  // guarded by mu_
  std::map<int64_t, models::MasterKey> masters_;                // guarded by mu_
  bool lost_ = false;                                           // guarded by mu_
};

}  // namespace hollvane::repositories
