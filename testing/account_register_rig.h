// The registration as the container builds it, for the tests of the
// registration use case and of the wizard above it: the sign-in rig's real
// chain (the fake account service over 127.0.0.1, a migrated database, the
// real test keyring), the pending store, the real password rating and the
// registration use case itself.
#pragma once

#include <memory>
#include <string>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/models/library_access.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/account/account_register_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "testing/account_sign_in_rig.h"

namespace hollvane::testing {

inline constexpr char kRegisterRigPassword[] = "orbit Velvet 7 plum-harbor quartz";

class AccountRegisterRig : public AccountSignInRig {
 protected:
  void SetUp() override {
    AccountSignInRig::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    cipher_ = *adapters::e2e::NewOwnerDocumentAdapter(usecases::kPendingDocumentContext,
                                                      usecases::kPendingDocumentMagic,
                                                      adapters::primitives::SystemRandom());
    pending_ = std::make_shared<usecases::AccountPendingUseCase>(
        gate_, client_, library_, cipher_, crypto_.kek, check_, login_, chain_.snapshot, chain_.publish, state_,
        keyring_, clock_, adapters::NewAsyncAdapter(), nullptr, auth_);
    strength_ = std::make_shared<usecases::PasswordStrengthCheckUseCase>(
        std::make_shared<const adapters::zxcvbn::PasswordGuessAdapter>());
    recovery_ = *adapters::e2e::NewRecoveryAdapter(models::AuthOrigin{service_.Origin()});
    register_ = std::make_shared<usecases::AccountRegisterUseCase>(
        gate_, client_, pending_, opaque_, strength_, crypto_.kek, crypto_.hpke, recovery_, crypto_.bip39,
        adapters::primitives::SystemRandom(), std::make_shared<adapters::IdempotencyKeyAdapter>(), clock_, auth_,
        library_, state_);
  }

  // The words of `registration` at its asked positions, in order.
  static std::array<std::string, 3> RightAnswers(const usecases::AccountRegistration& registration) {
    std::array<std::string, 3> answers;
    for (size_t i = 0; i < 3; ++i) answers[i] = registration.Words()[registration.Ask()[i] - 1];
    return answers;
  }

  // The library as the next run of the program finds it, unlocked with `password`.
  Error UnlockNextRun(const std::string& password) {
    auto next = std::make_shared<usecases::LibraryAccessReadUseCase>(access_);
    Result<models::LibraryAccess> read = next->Execute(Context());
    if (!read.ok()) return read.error();
    return usecases::LibraryAccessUnlockUseCase(next, crypto_.kek, check_).Execute(Context(), read->Generation,
                                                                                   password);
  }

  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> cipher_;
  std::shared_ptr<usecases::AccountPendingUseCase> pending_;
  std::shared_ptr<usecases::PasswordStrengthCheckUseCase> strength_;
  std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery_;
  std::shared_ptr<usecases::AccountRegisterUseCase> register_;
};

}  // namespace hollvane::testing
