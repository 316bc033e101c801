// ResumePresenter: whether the account view shows a request that is still
// stored here with no account to show beside it, as an account deletion
// whose answer never came leaves it. The check itself is the shared
// AttemptCheck's.
//
// Thread safety: Wanted reads the shared account view; any thread.
#pragma once

#include <memory>

#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::features::resume_pending {

class ResumePresenter {
 public:
  explicit ResumePresenter(std::shared_ptr<entities::account::AccountPresenter> account)
      : account_(std::move(account)) {}

  bool Wanted() const;

  entities::account::AccountPresenter& Account() const { return *account_; }

 private:
  const std::shared_ptr<entities::account::AccountPresenter> account_;  // constant after construction
};

}  // namespace hollvane::features::resume_pending
