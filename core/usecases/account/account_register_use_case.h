// AccountRegisterUseCase: creates a new account at the account service from
// an open (guest) library. Begin makes the account's keys and recovery words;
// CheckHandle asks whether a handle is free; Execute checks the form,
// registers the OPAQUE credential, wraps the keys, stages the final request
// in the pending store and completes it there, which signs the new account in
// and protects the library.
//
// Only staging writes anything durable. From then on the staged record
// outlives the wizard and the process: a later Execute with the same
// registration, handle and password continues that record (same idempotency
// key, never a second "/register/start"), and so do the sign-in with the same
// handle and password and the resume dialog.
//
// Guarantees:
// - Execute holds the use case's mutex from start to end: registrations run
//   one at a time. Begin and CheckHandle take no lock. Any background thread.
// - The OPAQUE registration state is cleared on every way out; the password
//   copy handed to it is wiped. The registration's keys are wiped after a
//   success and by Forget.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/e2e/hpke_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/account/idempotency_key_adapter.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/account.h"
#include "core/data/models/redacted.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "core/usecases/account/account_info_outcome.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_pending_use_case.h"
#include "core/usecases/account/account_rules.h"
#include "core/usecases/account/password_strength_check_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"

namespace hollvane::usecases {

// What the service and the handle rules say of a typed handle.
enum PublicNameAvailability : int {
  PublicNameAvailable = 0,
  PublicNameInvalid = 1,   // bad form or reserved
  PublicNameReserved = 2,  // not produced by CheckHandle: reserved handles are invalid
  PublicNameTaken = 3,
};

// The form of the last step: the typed-back words in the order of the
// asked positions.
struct AccountRegisterForm {
  std::string Handle;
  std::string Signature;
  std::string Password;
  std::array<std::string, 3> Answers;

  HV_REDACTED_TEXT(AccountRegisterForm)
};

// One registration, from Begin to the end of the wizard. The caller owns it
// and passes the same one to every Execute of the same wizard. Not
// synchronised: the caller keeps Execute and its other calls apart.
class AccountRegistration {
 public:
  // The error Begin met; every Execute returns it.
  const Error& Problem() const { return begin_err_; }
  // A staged request belongs to this registration.
  bool Unsettled() const { return body_.has_value(); }
  // Zeroes the keys, forgets the words and lets go of the staged request.
  void Forget();

  const std::vector<std::string>& Words() const { return words_.Words(); }
  const std::array<int, 3>& Ask() const { return words_.Ask(); }
  bool TypedBack(const std::array<std::string, 3>& answers) const { return words_.TypedBack(answers); }

 private:
  friend class AccountRegisterUseCase;
  void Settle() {
    body_.reset();
    key_.clear();
  }

  Error begin_err_;
  RecoveryWords words_;
  models::Key master_;
  models::AccountSecrets secrets_;
  std::optional<models::Bytes> body_;  // the staged register/finish body
  std::string key_;                    // the staged record's ID
};

class IAccountRegisterUseCase {
 public:
  virtual ~IAccountRegisterUseCase() = default;
  virtual std::shared_ptr<AccountRegistration> Begin() = 0;
  // PublicNameInvalid without asking the service for a handle the rules
  // refuse; PublicNameAvailable with the error of a failed answer (a 429
  // arrives as consts::TooManyRequestsError).
  virtual Result<PublicNameAvailability> CheckHandle(const Context& ctx, const std::string& handle) = 0;
  // The new account, signed in and unlocked, with the library protected by
  // its keys. Errors: the registration's Problem; "handle invalid",
  // "signature invalid", "encryption password too weak", "recovery words do
  // not match", "library is protected by another account's keys" (neither
  // a guest library nor one released by its deleted account and opened in
  // this run), "registration answer unknown" (another request is stored),
  // "auth: request invalid" (a bad register/start answer), "handle taken";
  // once staged, the continuation's errors (account_pending_use_case.h).
  virtual AccountInfoOutcome Execute(const Context& ctx, AccountRegistration& registration,
                                     const AccountRegisterForm& form) = 0;
};

class AccountRegisterUseCase final : public IAccountRegisterUseCase {
 public:
  AccountRegisterUseCase(std::shared_ptr<IAccountOperationUseCase> operation,
                         std::shared_ptr<repositories::IAccountClientRepository> repository,
                         std::shared_ptr<IAccountPendingOperationUseCase> pending,
                         std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque,
                         std::shared_ptr<IPasswordStrengthCheckUseCase> password,
                         std::shared_ptr<adapters::e2e::IKekAdapter> kek,
                         std::shared_ptr<adapters::e2e::IHpkeAdapter> hpke,
                         std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery,
                         std::shared_ptr<adapters::e2e::IBip39Adapter> bip39,
                         std::shared_ptr<adapters::primitives::IRandomSource> random,
                         std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency,
                         std::shared_ptr<adapters::ITimeAdapter> clock,
                         std::shared_ptr<IAccountAuthRequestSendUseCase> send,
                         std::shared_ptr<ILibraryAccessReadUseCase> library = nullptr,
                         std::shared_ptr<repositories::IAppStateRepository> state = nullptr)
      : operation_(std::move(operation)),
        repository_(std::move(repository)),
        pending_(std::move(pending)),
        opaque_(std::move(opaque)),
        password_(std::move(password)),
        kek_(std::move(kek)),
        hpke_(std::move(hpke)),
        recovery_(std::move(recovery)),
        bip39_(std::move(bip39)),
        random_(std::move(random)),
        idempotency_(std::move(idempotency)),
        clock_(std::move(clock)),
        send_(std::move(send)),
        library_(std::move(library)),
        state_(std::move(state)) {}

  std::shared_ptr<AccountRegistration> Begin() override;
  Result<PublicNameAvailability> CheckHandle(const Context& ctx, const std::string& handle) override;
  AccountInfoOutcome Execute(const Context& ctx, AccountRegistration& registration,
                             const AccountRegisterForm& form) override;

 private:
  AccountInfoOutcome Run(const Context& ctx, AccountRegistration& registration, const AccountRegisterForm& form);
  // None for a library a new account may protect: a guest one, or one
  // whose deleted account's protection was released; else
  // ErrLibraryHeldByAccount. Checked before anything is sent.
  Error CheckLibraryFree(const Context& ctx, const models::LibraryAccess& library);
  // From the OPAQUE registration to the staged record (settled on error).
  Result<models::AccountPending> Stage(const models::AccountOperation& op, AccountRegistration& registration,
                                       const std::string& handle, const std::string& signature,
                                       const std::string& password);

  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<IAccountPendingOperationUseCase> pending_;            // constant after construction
  const std::shared_ptr<adapters::opaque::IOpaqueClientAdapter> opaque_;      // constant after construction
  const std::shared_ptr<IPasswordStrengthCheckUseCase> password_;             // constant after construction
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;                     // constant after construction
  const std::shared_ptr<adapters::e2e::IHpkeAdapter> hpke_;                   // constant after construction
  const std::shared_ptr<adapters::e2e::IRecoveryAdapter> recovery_;           // constant after construction
  const std::shared_ptr<adapters::e2e::IBip39Adapter> bip39_;                 // constant after construction
  const std::shared_ptr<adapters::primitives::IRandomSource> random_;         // constant after construction
  const std::shared_ptr<adapters::IIdempotencyKeyAdapter> idempotency_;       // constant after construction
  const std::shared_ptr<adapters::ITimeAdapter> clock_;                       // constant after construction
  const std::shared_ptr<IAccountAuthRequestSendUseCase> send_;                // constant after construction
  // Both set: a library whose account was deleted may be taken over
  // (LibraryProtectionReleased); otherwise only a guest library.
  const std::shared_ptr<ILibraryAccessReadUseCase> library_;                 // constant after construction
  const std::shared_ptr<repositories::IAppStateRepository> state_;           // constant after construction
  std::mutex mu_;                                                             // held for the whole of Execute
};

}  // namespace hollvane::usecases
