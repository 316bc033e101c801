// Rules that every account flow applies alike: the canonical handle, the
// strength of a new password, and the recovery words the user writes down
// and types back.
//
// Thread safety: the functions are pure or read through the given
// interfaces; a RecoveryWords value belongs to one flow (one thread at a
// time).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/models/key.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/password_strength_check_use_case.h"

namespace hollvane::usecases {

// Whether a canonical handle is kept back for the service and its staff
// (tested with every "." and "_" removed).
bool IsReservedHandle(std::string_view canonical);

// The account's handle for a typed one: one leading "@" dropped, lower case.
// consts::ErrHandleInvalid when it is no valid public name or is reserved.
Result<std::string> CanonicalAccountHandle(std::string_view typed);

// consts::ErrEncryptionPasswordWeak unless the password rates strong with the
// handle and the stored signature ("account_signature") as the user's own
// words; a read error of the signature is returned.
Error RequireStrongAccountPassword(const Context& ctx, repositories::IAppStateRepository& state,
                                   const IPasswordStrengthCheckUseCase& strength, std::string_view password,
                                   std::string_view handle);

class RecoveryWords {
 public:
  const std::vector<std::string>& Words() const { return words_; }
  // Three distinct positions, 1 to 24, ascending.
  const std::array<int, 3>& Ask() const { return ask_; }
  const models::Key& Recovery() const { return recovery_; }
  // Each answer, trimmed and in lower case, is the asked word or, for a word
  // of more than four letters, its first four letters.
  bool TypedBack(const std::array<std::string, 3>& answers) const;
  // Zeroes the key and the word texts; the positions stay.
  void Forget();

 private:
  friend RecoveryWords NewRecoveryWords(const adapters::e2e::IBip39Adapter& bip39,
                                        adapters::primitives::IRandomSource& random, const models::Key& recovery);
  models::Key recovery_;
  std::vector<std::string> words_;
  std::array<int, 3> ask_{};
};

// Ends the process when the random source fails: positions drawn from a
// broken source would not be the user's test.
RecoveryWords NewRecoveryWords(const adapters::e2e::IBip39Adapter& bip39, adapters::primitives::IRandomSource& random,
                               const models::Key& recovery);

}  // namespace hollvane::usecases
