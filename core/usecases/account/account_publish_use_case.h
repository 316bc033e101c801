// AccountPublishUseCase: the local commit of a signed-in account. The
// library accepts the account's keys, the session goes to the desktop
// keyring, the master key is held in memory, and the handle and the sign-in
// intent are stored.
//
// AccountPublishReconcileUseCase: the start-up half of the commit's journal.
// Before the library's protection record is replaced, publishing notes the
// account it is publishing ("account_publishing"); the note is removed once
// the commit is whole. A note found at start-up means the run ended between
// the library's new protection and the handle: the handle is stored when the
// library holds that account's keys, so that the next password unlock signs
// the account in and publishes it again; otherwise the note is dropped.
//
// Guarantees:
// - Stateless; any background thread. The commit runs under the attempt's
//   lock (when there is an attempt) and holds the operation gate from its
//   admission to its last write.
// - The writes after the library accepted the keys run on a context detached
//   from the operation's cancellation, so they are never left half-written by
//   a cancelled dialog.
// - The unwrapped previous master key is wiped after its comparison.
#pragma once

#include <memory>

#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/auth_requests.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/library_access_repository.h"
#include "core/usecases/account/account_info_outcome.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_sign_in_attempt.h"
#include "core/usecases/library/library_access_unlock_use_case.h"

namespace hollvane::usecases {

inline constexpr char kAccountNativeHandleKey[] = "account_native_handle";
inline constexpr char kAccountPublishingKey[] = "account_publishing";

class IAccountPublishUseCase {
 public:
  virtual ~IAccountPublishUseCase() = default;
  // Errors with an empty status: the gate's; ErrMasterKeyEpochRollback;
  // ErrKeyWrapsMismatch (the previous-master wrap does not lead to the held
  // key); the library accept's. After the library accepted the keys the
  // status is signed in, with the error of a later step.
  virtual AccountInfoOutcome Execute(const models::AccountPublishRequest& request, AccountSignInAttempt* attempt) = 0;
};

class AccountPublishUseCase final : public IAccountPublishUseCase {
 public:
  AccountPublishUseCase(std::shared_ptr<IAccountOperationUseCase> operation,
                        std::shared_ptr<ILibraryAccessAcceptUseCase> accept,
                        std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                        std::shared_ptr<repositories::IAppStateRepository> state,
                        std::shared_ptr<repositories::IAccountClientRepository> repository,
                        std::shared_ptr<adapters::e2e::IKekAdapter> kek,
                        std::shared_ptr<adapters::ILoggerAdapter> log = nullptr)
      : operation_(std::move(operation)),
        accept_(std::move(accept)),
        keyring_(std::move(keyring)),
        state_(std::move(state)),
        repository_(std::move(repository)),
        kek_(std::move(kek)),
        log_(std::move(log)) {}

  AccountInfoOutcome Execute(const models::AccountPublishRequest& request, AccountSignInAttempt* attempt) override;

 private:
  AccountInfoOutcome Commit(const models::AccountPublishRequest& request);
  // ErrKeyWrapsMismatch unless a held key one epoch older is the one the
  // previous-master wrap holds; a held key older than that is dropped (a
  // keyring failure meanwhile is logged, not returned).
  Error CheckHeldMaster(const models::AccountPublishRequest& request);

  const std::shared_ptr<IAccountOperationUseCase> operation_;                 // constant after construction
  const std::shared_ptr<ILibraryAccessAcceptUseCase> accept_;                 // constant after construction
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;    // constant after construction
  const std::shared_ptr<repositories::IAppStateRepository> state_;            // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> repository_;  // constant after construction
  const std::shared_ptr<adapters::e2e::IKekAdapter> kek_;                     // constant after construction
  const std::shared_ptr<adapters::ILoggerAdapter> log_;                       // constant after construction; may be null
};

class IAccountPublishReconcileUseCase {
 public:
  virtual ~IAccountPublishReconcileUseCase() = default;
  // A read or write error leaves the note for the next start.
  virtual Error Execute(const Context& ctx) = 0;
};

class AccountPublishReconcileUseCase final : public IAccountPublishReconcileUseCase {
 public:
  AccountPublishReconcileUseCase(std::shared_ptr<repositories::IAppStateRepository> state,
                                 std::shared_ptr<repositories::ILibraryAccessRepository> library)
      : state_(std::move(state)), library_(std::move(library)) {}

  Error Execute(const Context& ctx) override;

 private:
  const std::shared_ptr<repositories::IAppStateRepository> state_;         // constant after construction
  const std::shared_ptr<repositories::ILibraryAccessRepository> library_;  // constant after construction
};

}  // namespace hollvane::usecases
