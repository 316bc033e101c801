// PasswordGuessAdapter: the guess estimate of estimator.h over the embedded
// word lists, with the user's words as the dictionary "user_inputs", and each
// matched piece told apart as a PasswordPart.
//
// No state; safe from any thread.
#pragma once

#include "core/data/adapters/passwordguess/password_guess_adapter.h"

namespace hollvane::adapters::zxcvbn {

class PasswordGuessAdapter final : public passwordguess::IPasswordGuessAdapter {
 public:
  models::PasswordGuess Guess(std::string_view password, const std::vector<std::string>& user_words) const override;
};

}  // namespace hollvane::adapters::zxcvbn
