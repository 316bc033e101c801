// The result of the account use cases that report a state with every error.
#pragma once

#include "core/data/models/account.h"
#include "core/lib/error.h"

namespace hollvane::usecases {

// The record comes back with every error: signed in, say, with a network
// failure.
struct [[nodiscard]] AccountInfoOutcome {
  models::AccountInfo Info;
  Error Err;
};

}  // namespace hollvane::usecases
