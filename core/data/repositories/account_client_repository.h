// This client's local state towards the account service: the single
// account_client row (intent generation, automatic sign-in, at most one
// pending request envelope) and account_network_versions (per account, the
// highest key epoch and keys revision seen from the network).
//
// Guarantees:
// - Safe from any thread; holds no state. Stage, Advance and Clear each run in
//   one transaction whose first statement takes the database's write lock, so
//   their read, comparison and write are one atomic step even against another
//   process; a refusal rolls back and leaves the row as it was.
// - The envelope is stored as the record's JSON and returned decoded; it is
//   not sealed or opened here.
// - Blocks on the database; every call takes the caller's Context.
#pragma once

#include <memory>
#include <optional>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/models/account_key_set.h"
#include "core/data/models/account_pending.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::repositories {

// A stored envelope that does not decode or is not a valid envelope.
extern const Error ErrPendingInvalidState;  // "native pending: invalid state"

class IAccountClientRepository {
 public:
  virtual ~IAccountClientRepository() = default;
  virtual Result<models::AccountClientState> Read(const Context& ctx) = 0;
  // Starts a new generation with this sign-in intent; the new state.
  virtual Result<models::AccountClientState> Intent(const Context& ctx, bool auto_sign_in) = 0;
  // The stored envelope; nothing when none is stored.
  virtual Result<std::optional<models::AccountPending>> Pending(const Context& ctx) = 0;
  virtual Error Stage(const Context& ctx, const models::AccountPending& pending) = 0;
  virtual Error Advance(const Context& ctx, const models::AccountPending& pending) = 0;
  virtual Error Clear(const Context& ctx, const std::string& id) = 0;
  virtual Error Observe(const Context& ctx, const models::AccountKeySet& keys) = 0;
  virtual Error Check(const Context& ctx, const models::AccountKeySet& keys) = 0;
};

class AccountClientRepository final : public IAccountClientRepository {
 public:
  // `db`: the plain adapter.
  explicit AccountClientRepository(std::shared_ptr<adapters::IDbAdapter> db) : db_(std::move(db)) {}

  Result<models::AccountClientState> Read(const Context& ctx) override;
  Result<models::AccountClientState> Intent(const Context& ctx, bool auto_sign_in) override;
  Result<std::optional<models::AccountPending>> Pending(const Context& ctx) override;
  Error Stage(const Context& ctx, const models::AccountPending& pending) override;
  Error Advance(const Context& ctx, const models::AccountPending& pending) override;
  Error Clear(const Context& ctx, const std::string& id) override;
  Error Observe(const Context& ctx, const models::AccountKeySet& keys) override;
  Error Check(const Context& ctx, const models::AccountKeySet& keys) override;

 private:
  const std::shared_ptr<adapters::IDbAdapter> db_;  // constant after construction
};

}  // namespace hollvane::repositories
