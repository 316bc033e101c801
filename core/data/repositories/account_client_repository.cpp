/*
 * Stores the account client's state in a single row: a generation counter, the sign-in choice and
 * at most one pending request as JSON. A request is written by Stage, replaced by Advance as it
 * moves on, and removed by Clear; each of them takes the write lock first, then reads and checks
 * the row before writing. Intent raises the generation, after which Stage refuses a record made
 * under the old one. Observe and Check keep a second table with the highest key epoch and revision
 * seen per account, so that older key sets can be refused.
 */
#include "core/data/repositories/account_client_repository.h"

#include <string>
#include <string_view>

#include "core/data/consts/errors.h"

namespace hollvane::repositories {

const Error ErrPendingInvalidState = errors::New("native pending: invalid state");

namespace {

// Changes no value. Run as the first statement, it makes the transaction a writer before it reads,
// so that no other writer can change the row between the check and the update.
constexpr std::string_view kTakeWriteLock = "UPDATE account_client SET generation = generation WHERE id = 1";
constexpr std::string_view kSetPending = "UPDATE account_client SET pending = ? WHERE id = 1";

// The stored envelope, or nothing for NULL and the empty value.
Result<std::optional<models::AccountPending>> DecodePending(const std::optional<adapters::Bytes>& raw) {
  if (!raw || raw->empty()) return std::optional<models::AccountPending>();
  models::AccountPending pending;
  std::string_view text(reinterpret_cast<const char*>(raw->data()), raw->size());
  // Text that doesn't parse and a record that fails its envelope check give the same error, so a
  // caller can tell a damaged record from an absent one.
  if (pending.UnmarshalJSON(text) || !pending.ValidEnvelope()) return ErrPendingInvalidState;
  return std::optional<models::AccountPending>(std::move(pending));
}

// The JSON of a record that may be stored; ErrRequestInvalid when it is no
// valid envelope.
Result<adapters::Bytes> EncodePending(const models::AccountPending& pending) {
  HV_ASSIGN_OR_RETURN(std::string json, pending.MarshalJSON());
  if (!pending.ValidEnvelope()) return consts::ErrRequestInvalid;
  return adapters::Bytes(json.begin(), json.end());
}

// The fields that must stay the same while a request advances. Whatever else the record holds may
// differ between the stored and the new version.
bool SameRequest(const models::AccountPending& a, const models::AccountPending& b) {
  return a.ID == b.ID && a.Generation == b.Generation && a.Path == b.Path && a.Purpose == b.Purpose &&
         a.StagedAt == b.StagedAt;
}

}  // namespace

Result<models::AccountClientState> AccountClientRepository::Read(const Context& ctx) {
  models::AccountClientState state;
  HV_RETURN_IF_ERROR(db_->Row(ctx, "SELECT generation, auto_sign_in FROM account_client WHERE id = 1", {},
                              {&state.Generation, &state.AutoSignIn}));
  // A counter of 0 or less is refused as an unusable state; Intent doesn't make this check.
  if (state.Generation <= 0) return consts::ErrAccountChangedDuringKeyChange;
  return state;
}

Result<models::AccountClientState> AccountClientRepository::Intent(const Context& ctx, bool auto_sign_in) {
  models::AccountClientState state;
  // The update and the read share a transaction, so the state returned is the one this call made:
  // generation 7 becomes 8 and 8 is returned, even if another call raises it right after. A
  // pending record is left in place.
  HV_RETURN_IF_ERROR(db_->Transaction(ctx, [&](adapters::IDbTransaction& tx) -> Error {
    HV_RETURN_IF_ERROR(tx.Execute(
        ctx, "UPDATE account_client SET generation = generation + 1, auto_sign_in = ? WHERE id = 1", {auto_sign_in}));
    return tx.Row(ctx, "SELECT generation, auto_sign_in FROM account_client WHERE id = 1", {},
                  {&state.Generation, &state.AutoSignIn});
  }));
  return state;
}

Result<std::optional<models::AccountPending>> AccountClientRepository::Pending(const Context& ctx) {
  // The optional lets a NULL column be read as no value.
  std::optional<adapters::Bytes> raw;
  HV_RETURN_IF_ERROR(db_->Row(ctx, "SELECT pending FROM account_client WHERE id = 1", {}, {&raw}));
  return DecodePending(raw);
}

Error AccountClientRepository::Stage(const Context& ctx, const models::AccountPending& pending) {
  // Encoding comes before the transaction, so an invalid record is refused without taking the
  // write lock.
  HV_ASSIGN_OR_RETURN(adapters::Bytes json, EncodePending(pending));
  return db_->Transaction(ctx, [&](adapters::IDbTransaction& tx) -> Error {
    HV_RETURN_IF_ERROR(tx.Execute(ctx, kTakeWriteLock, {}));
    int64_t generation = 0;
    std::optional<adapters::Bytes> stored;
    HV_RETURN_IF_ERROR(
        tx.Row(ctx, "SELECT generation, pending FROM account_client WHERE id = 1", {}, {&generation, &stored}));
    // The record carries the generation it was made under. If Intent has run since, the counter no
    // longer matches and nothing is stored.
    if (generation != pending.Generation) return consts::ErrAccountChangedDuringKeyChange;
    // An earlier request's outcome is still open; staging over it would lose it.
    if (stored && !stored->empty()) return consts::ErrRegistrationAnswerUnknown;
    return tx.Execute(ctx, kSetPending, {json});
  });
}

// Replaces the stored record with a later version of the same request. It compares the new record
// with the stored one and not with the row's current generation, so a request already staged can
// still advance after Intent has raised the counter.
Error AccountClientRepository::Advance(const Context& ctx, const models::AccountPending& pending) {
  HV_ASSIGN_OR_RETURN(adapters::Bytes json, EncodePending(pending));
  return db_->Transaction(ctx, [&](adapters::IDbTransaction& tx) -> Error {
    HV_RETURN_IF_ERROR(tx.Execute(ctx, kTakeWriteLock, {}));
    std::optional<adapters::Bytes> raw;
    HV_RETURN_IF_ERROR(tx.Row(ctx, "SELECT pending FROM account_client WHERE id = 1", {}, {&raw}));
    auto stored = DecodePending(raw);
    // A record that can't be decoded, an empty slot and another request all give the same refusal,
    // and the stored value stays.
    if (!stored.ok() || !stored.value() || !SameRequest(*stored.value(), pending)) {
      return consts::ErrAccountChangedDuringKeyChange;
    }
    return tx.Execute(ctx, kSetPending, {json});
  });
}

Error AccountClientRepository::Clear(const Context& ctx, const std::string& id) {
  return db_->Transaction(ctx, [&](adapters::IDbTransaction& tx) -> Error {
    HV_RETURN_IF_ERROR(tx.Execute(ctx, kTakeWriteLock, {}));
    std::optional<adapters::Bytes> raw;
    HV_RETURN_IF_ERROR(tx.Row(ctx, "SELECT pending FROM account_client WHERE id = 1", {}, {&raw}));
    // Clearing an empty slot succeeds, so a repeated call does no harm.
    if (!raw || raw->empty()) return Error();
    // The stored envelope is the record's JSON; only its id decides here, so
    // a record that decodes but no longer passes the envelope check can still
    // be cleared by the request that owns it.
    models::AccountPending stored;
    std::string_view text(reinterpret_cast<const char*>(raw->data()), raw->size());
    // The id check keeps a late call for one request from removing the record of another.
    if (stored.UnmarshalJSON(text) || stored.ID != id) return consts::ErrAccountChangedDuringKeyChange;
    return tx.Execute(ctx, "UPDATE account_client SET pending = NULL WHERE id = 1", {});
  });
}

// Raises the stored versions and never lowers them, each column by itself: with epoch 3 and
// revision 9 stored, a key set with epoch 4 and revision 7 leaves 4 and 9. The first key set of an
// account inserts its row.
Error AccountClientRepository::Observe(const Context& ctx, const models::AccountKeySet& keys) {
  // Zero or negative values are refused before they reach the table.
  if (keys.AccountID <= 0 || keys.KeyEpoch == 0 || keys.KeysRevision <= 0) return consts::ErrKeyWrapsMismatch;
  return db_->Execute(ctx,
                      "INSERT INTO account_network_versions (account_id, key_epoch, keys_revision) VALUES (?, ?, ?) "
                      "ON CONFLICT (account_id) DO UPDATE SET "
                      "key_epoch = MAX(key_epoch, excluded.key_epoch), "
                      "keys_revision = MAX(keys_revision, excluded.keys_revision)",
                      {keys.AccountID, static_cast<int64_t>(keys.KeyEpoch), keys.KeysRevision});
}

// Refuses a key set when either its epoch or its revision is below the stored one; equal values
// pass. It only reads, so accepting a key set doesn't record it; that takes a call to Observe.
Error AccountClientRepository::Check(const Context& ctx, const models::AccountKeySet& keys) {
  int64_t epoch = 0;
  int64_t revision = 0;
  // An aggregate query gives one row even when nothing matches, and COALESCE turns its NULLs into
  // 0. An account that was never observed therefore compares against 0 and 0 instead of failing
  // for lack of a row.
  HV_RETURN_IF_ERROR(db_->Row(ctx,
                              "SELECT COALESCE(MAX(key_epoch), 0), COALESCE(MAX(keys_revision), 0) "
                              "FROM account_network_versions WHERE account_id = ?",
                              {keys.AccountID}, {&epoch, &revision}));
  // Compared in 64 bits: a stored epoch beyond the 32-bit range (a damaged
  // row) must refuse every key set, not wrap around to a small one.
  if (epoch > static_cast<int64_t>(keys.KeyEpoch) || revision > keys.KeysRevision) {
    return consts::ErrMasterKeyEpochRollback;
  }
  return Error();
}

}  // namespace hollvane::repositories
