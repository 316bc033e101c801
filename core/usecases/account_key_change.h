// The checks that open a change of the account's keys that the user
// confirmed by typing the handle and three of the new recovery words (key
// rotation, start over).
#pragma once

#include <array>
#include <string>

#include "core/data/models/auth_requests.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account_auth_snapshot_read_use_case.h"
#include "core/usecases/account_rules.h"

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

}  // namespace hollvane::usecases
