// The account as the account panel shows it: a title and one status line.
//
// UI thread (the translations are read there).
#pragma once

#include <string>

#include "services/desktop/entities/account/model/account_presenter.h"

namespace hollvane::entities::account {

struct ProfileText {
  std::string Title;
  std::string Status;
};

// `available`: whether this build offers sign-in at all.
ProfileText Profile(bool available, const AccountView& view);

}  // namespace hollvane::entities::account
