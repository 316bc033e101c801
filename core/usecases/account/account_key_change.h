// The steps that open and stage a change of the account's keys that the user
// confirmed by typing the handle and three of the new recovery words (key
// rotation, start over).
#pragma once

#include <array>
#include <string>

#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/account.h"
#include "core/data/models/auth_requests.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_action_prove_use_case.h"
#include "core/usecases/account/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/account/account_rules.h"

namespace hollvane::usecases {

// The canonical handle once the current password is given, `confirm`
// confirms `handle` and the answers are the asked words; else the error
// that names the first check that failed.
[[nodiscard]] Result<std::string> CheckConfirmedKeyChange(const std::string& current, const std::string& handle,
                                                          const std::string& confirm, const RecoveryWords& words,
                                                          const std::array<std::string, 3>& answers);

// The account as the service has it now, when nothing is pending here, it is
// still `account` and its key epoch can still be raised.
[[nodiscard]] Result<models::AccountAuthSnapshot> KeyChangeSnapshot(const Context& ctx,
                                                                    repositories::IAccountClientRepository& repository,
                                                                    IAccountAuthSnapshotReadUseCase& snapshot,
                                                                    int64_t account);

// A key change whose new key set is made, ready to be proven and staged.
struct KeyChangeStage {
  const models::AccountOperation& Operation;
  const models::AccountAuthSnapshot& Snapshot;  // the account as the change found it
  const std::string& Handle;                    // canonical
  const std::string& Current;                   // the current password, proving the action
  const std::string& RequestKey;                // the idempotency key the commit carries
  const models::ActionTarget& Target;
  const models::NativeAccount& Next;  // the account once the change applies, keys revision aside
  std::string Path;
  models::ActionPurpose Purpose;
  const models::MasterKey& Master;  // the new master key, which seals the record
};

// Proves the change with the current password and stages its sealed
// "ready-to-send" record, returned unsealed; the proof's or the staging's
// error otherwise. The commit body leaves no copy behind.
[[nodiscard]] Result<models::AccountPending> ProveAndStageKeyChange(IAccountActionProveUseCase& prove,
                                                                    IAccountPendingOperationUseCase& pending,
                                                                    adapters::IIdempotencyKeyAdapter& idempotency,
                                                                    const adapters::ITimeAdapter& clock,
                                                                    const KeyChangeStage& change);
// The same with a proof made earlier for exactly this change (its target
// and request key).
[[nodiscard]] Result<models::AccountPending> StageProvenKeyChange(IAccountPendingOperationUseCase& pending,
                                                                  adapters::IIdempotencyKeyAdapter& idempotency,
                                                                  const adapters::ITimeAdapter& clock,
                                                                  const KeyChangeStage& change,
                                                                  const models::AccountActionProof& proof);

}  // namespace hollvane::usecases
