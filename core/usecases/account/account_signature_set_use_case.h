// AccountSignatureSetUseCase: stores the user's signature, the short free
// text shown with the account (app_state "account_signature"). Stateless;
// any thread; one write.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::usecases {

class IAccountSignatureSetUseCase {
 public:
  virtual ~IAccountSignatureSetUseCase() = default;
  // The text as stored: NFKC, trimmed; an empty one removes the signature.
  // consts::ErrSignatureInvalid (nothing stored) for more than 64 characters
  // or a control character; the write's error.
  virtual Result<std::string> Execute(const Context& ctx, std::string_view text) = 0;
};

class AccountSignatureSetUseCase final : public IAccountSignatureSetUseCase {
 public:
  explicit AccountSignatureSetUseCase(std::shared_ptr<repositories::IAppStateRepository> state)
      : state_(std::move(state)) {}

  Result<std::string> Execute(const Context& ctx, std::string_view text) override;

 private:
  const std::shared_ptr<repositories::IAppStateRepository> state_;  // constant after construction
};

}  // namespace hollvane::usecases
