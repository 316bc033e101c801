/*
 * Holds the two gates before a key change. CheckConfirmedKeyChange judges only what was typed, and
 * KeyChangeSnapshot then tests the pending state and the account read through the snapshot use
 * case. Each stops at its first failed check and returns that error.
 */
#include "core/usecases/account_key_change.h"

#include <cstdint>
#include <limits>

#include "core/data/consts/errors.h"
#include "core/data/models/public_name.h"
#include "core/usecases/account_pending_use_case.h"

namespace hollvane::usecases {

Result<std::string> CheckConfirmedKeyChange(const std::string& current, const std::string& handle,
                                            const std::string& confirm, const RecoveryWords& words,
                                            const std::array<std::string, 3>& answers) {
  // Tests only that a password was given, not that it is the right one.
  if (current.empty()) return consts::ErrReauthenticationRequired;
  if (!models::NewPublicName(handle).ConfirmedBy(confirm)) return consts::ErrConfirmHandleMismatch;
  if (!words.TypedBack(answers)) return consts::ErrRecoveryWordsMismatch;
  return CanonicalAccountHandle(handle);
}

Result<models::AccountAuthSnapshot> KeyChangeSnapshot(const Context& ctx,
                                                      repositories::IAccountClientRepository& repository,
                                                      IAccountAuthSnapshotReadUseCase& snapshot, int64_t account) {
  HV_RETURN_IF_ERROR(RequireNoAccountPending(ctx, repository));
  HV_ASSIGN_OR_RETURN(models::AccountAuthSnapshot snap, snapshot.Execute(ctx, {models::AccountAuthSnapshotFresh, {}}));
  if (snap.Account.AccountID != account) return consts::ErrAccountChangedDuringKeyChange;
  // At 4294967295 the next epoch would wrap to 0; 4294967294 still passes.
  if (snap.Account.KeyEpoch == std::numeric_limits<uint32_t>::max()) return consts::ErrKeyWrapsMismatch;
  return snap;
}

}  // namespace hollvane::usecases
