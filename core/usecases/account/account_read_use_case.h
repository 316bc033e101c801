// AccountReadUseCase: who is signed in on this machine, and in what state
// the account and its keys are here. Reads the account over the bearer path
// (GET /auth/v2/account), checks that the answer still belongs to the
// keyring's session, and keeps the local bookkeeping in line with it: which
// account's keys this machine trusts ("account_current"), the master key held
// in memory, and the key versions seen. An account the service no longer has
// (or is deleting) is forgotten here and recorded as deleted
// (account_deleted.h).
//
// Guarantees:
// - Stateless; any background thread. The check of the sign-in intent with
//   the session deletion, and the comparison of the answer with the keyring
//   session together with every local write, each run under the operation
//   gate's lock, so no account operation commits in the middle of them and a
//   read whose session was replaced meanwhile changes nothing.
// - Every outcome carries the pending-request flag (and its handle when the
//   record has none), also with an error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/data/models/account.h"
#include "core/data/repositories/account_client_repository.h"
#include "core/data/repositories/account_keyring_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/usecases/account/account_deleted.h"
#include "core/usecases/account/account_info_outcome.h"
#include "core/usecases/account/account_operation_use_case.h"
#include "core/usecases/account/account_request_send_use_case.h"

namespace hollvane::usecases {

inline constexpr char kAccountCurrentKey[] = "account_current";
inline constexpr char kAccountSignatureKey[] = "account_signature";

// The account last read on this computer (app_state "account_current"): its
// identifier, or 0 when the key is absent or not a positive decimal number.
// Only a failed read is an error.
Result<int64_t> ReadAccountCurrentID(const Context& ctx, repositories::IAppStateRepository& state);

class IAccountReadUseCase {
 public:
  virtual ~IAccountReadUseCase() = default;
  virtual AccountInfoOutcome Execute(const Context& ctx) = 0;
};

class AccountReadUseCase final : public IAccountReadUseCase {
 public:
  AccountReadUseCase(std::shared_ptr<IAccountRequestSendUseCase> send,
                     std::shared_ptr<repositories::IAccountKeyringRepository> keyring,
                     std::shared_ptr<repositories::IAppStateRepository> state,
                     std::shared_ptr<repositories::IAccountClientRepository> versions,
                     std::shared_ptr<IAccountOperationUseCase> operation, AccountDeletedFunc deleted = {})
      : send_(std::move(send)),
        keyring_(std::move(keyring)),
        state_(std::move(state)),
        versions_(std::move(versions)),
        operation_(std::move(operation)),
        deleted_(std::move(deleted)) {}

  AccountInfoOutcome Execute(const Context& ctx) override;

 private:
  // The account this machine trusted before the read: none when the key is
  // absent or not a positive decimal number.
  struct CurrentAccount {
    int64_t ID = 0;
    bool Found = false;
  };
  struct Settled {
    bool Unlocked = false;
    bool Mismatch = false;
  };

  // The account an answer found gone, with its handle.
  struct Gone {
    int64_t ID = 0;
    std::string Handle;
  };
  // Fills `info` up to the pending step; `gone` is set when the service no
  // longer has the account.
  Error Read(const Context& ctx, models::AccountInfo& info, std::optional<Gone>& gone);
  // Forgets the account the session was for and records it as deleted.
  Error Deleted(const Context& ctx, const CurrentAccount& current, const models::AuthSession& session,
                std::optional<Gone>& gone);
  Result<bool> SessionAllowed(const Context& ctx);
  Error ApplyAccountInfo(const Context& ctx, std::string_view body, const CurrentAccount& current,
                         const models::AuthSession& session, models::AccountInfo& info);
  Result<Settled> Settle(const Context& ctx, const CurrentAccount& current, int64_t id, uint32_t epoch);
  Error Forget(const Context& ctx, const CurrentAccount& current);
  Result<CurrentAccount> ReadAccountCurrent(const Context& ctx);

  const std::shared_ptr<IAccountRequestSendUseCase> send_;                   // constant after construction
  const std::shared_ptr<repositories::IAccountKeyringRepository> keyring_;    // constant after construction
  const std::shared_ptr<repositories::IAppStateRepository> state_;            // constant after construction
  const std::shared_ptr<repositories::IAccountClientRepository> versions_;   // constant after construction
  const std::shared_ptr<IAccountOperationUseCase> operation_;                // constant after construction
  const AccountDeletedFunc deleted_;  // constant after construction; may be empty
};

}  // namespace hollvane::usecases
