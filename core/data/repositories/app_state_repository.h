// AppStateRepository: the key/value rows of app_state, and
// AppUpdateRepository: the self-update bookkeeping kept in two of them.
//
// Safe from any thread; no lock of their own. Every call is one statement on
// the plain adapter's single connection (CompareAndSet adds a read-back).
// A NULL value counts as absent everywhere; an empty value is never stored.
#pragma once

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/app_update_info.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::repositories {

using AppStateKey = std::string;

struct AppStateValue {
  std::string value;
  bool found = false;
};

class IAppStateRepository {
 public:
  virtual ~IAppStateRepository() = default;
  // No row or a NULL value: ("", false) and no error.
  virtual Result<AppStateValue> Get(const Context& ctx, const AppStateKey& key) = 0;
  // An empty value deletes the row.
  virtual Error Set(const Context& ctx, const AppStateKey& key, const std::string& value) = 0;
  // Every pair as Set would write it. The database's repository writes them
  // in one transaction, all or none, at the cost of one commit; the default
  // writes them one after the other.
  virtual Error SetAll(const Context& ctx, const std::vector<std::pair<AppStateKey, std::string>>& values) {
    for (const auto& [key, value] : values) HV_RETURN_IF_ERROR(Set(ctx, key, value));
    return {};
  }
  // Writes `new_value` only while the stored value is `old` (empty = absent);
  // true when the value stored afterwards equals `new_value`.
  virtual Result<bool> CompareAndSet(const Context& ctx, const AppStateKey& key, const std::string& old,
                                     const std::string& new_value) = 0;
  // Every non-NULL row whose key starts with `prefix`, exactly.
  virtual Result<std::map<AppStateKey, std::string>> ByPrefix(const Context& ctx, const std::string& prefix) = 0;
};

class AppStateRepository final : public IAppStateRepository {
 public:
  AppStateRepository(std::shared_ptr<adapters::IDbAdapter> db, std::shared_ptr<adapters::ITimeAdapter> clock);

  Result<AppStateValue> Get(const Context& ctx, const AppStateKey& key) override;
  Error Set(const Context& ctx, const AppStateKey& key, const std::string& value) override;
  Error SetAll(const Context& ctx, const std::vector<std::pair<AppStateKey, std::string>>& values) override;
  Result<bool> CompareAndSet(const Context& ctx, const AppStateKey& key, const std::string& old,
                             const std::string& new_value) override;
  Result<std::map<AppStateKey, std::string>> ByPrefix(const Context& ctx, const std::string& prefix) override;

 private:
  std::shared_ptr<adapters::IDbAdapter> db_;
  std::shared_ptr<adapters::ITimeAdapter> clock_;
};

// Reads never fail: a value that cannot be read counts as nothing stored.
class IAppUpdateRepository {
 public:
  virtual ~IAppUpdateRepository() = default;
  // True only for a readable record with an X.Y.Z version and a path.
  virtual std::optional<models::AppUpdateInfo> Ready(const Context& ctx) = 0;
  virtual Error SetReady(const Context& ctx, const models::AppUpdateInfo& info) = 0;
  virtual Error ClearReady(const Context& ctx) = 0;
  // The stored count when it was counted for `version`; otherwise 0.
  virtual int Attempts(const Context& ctx, const models::AppVersion& version) = 0;
  // Attempts(version) + 1, so a new version restarts at 1.
  virtual Error CountAttempt(const Context& ctx, const models::AppVersion& version) = 0;
  virtual Error ClearAttempts(const Context& ctx) = 0;
  // Whether the counted attempts are for `version` or an older one (or an
  // unreadable version); false when nothing readable is stored.
  virtual bool AttemptsBehind(const Context& ctx, const models::AppVersion& version) = 0;
};

class AppUpdateRepository final : public IAppUpdateRepository {
 public:
  explicit AppUpdateRepository(std::shared_ptr<IAppStateRepository> state);

  std::optional<models::AppUpdateInfo> Ready(const Context& ctx) override;
  Error SetReady(const Context& ctx, const models::AppUpdateInfo& info) override;
  Error ClearReady(const Context& ctx) override;
  int Attempts(const Context& ctx, const models::AppVersion& version) override;
  Error CountAttempt(const Context& ctx, const models::AppVersion& version) override;
  Error ClearAttempts(const Context& ctx) override;
  bool AttemptsBehind(const Context& ctx, const models::AppVersion& version) override;

 private:
  std::shared_ptr<IAppStateRepository> state_;
};

}  // namespace hollvane::repositories
