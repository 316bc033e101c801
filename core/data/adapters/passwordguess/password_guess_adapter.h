// IPasswordGuessAdapter: estimates how many guesses a password would take.
//
// Keeps no state between calls; safe from any thread. The cost grows with
// the cube of the password's length, so callers bound the length first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/password_guess.h"

namespace hollvane::adapters::passwordguess {

class IPasswordGuessAdapter {
 public:
  virtual ~IPasswordGuessAdapter() = default;
  // `user_words`: lower-case words of the user's own (handle, signature) that
  // count as a dictionary of their own.
  virtual models::PasswordGuess Guess(std::string_view password, const std::vector<std::string>& user_words) const = 0;
};

}  // namespace hollvane::adapters::passwordguess
