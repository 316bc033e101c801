// The verdict on a new account password: fixed limits on characters and
// length first, then the guess estimate given the user's own words (handle,
// account signature).
//
// No state between calls; safe from any thread (the screens call it on every
// edit of a password field).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/passwordguess/password_guess_adapter.h"
#include "core/data/consts/password_weakness.h"

namespace hollvane::usecases {

// Passwords estimated at this many guesses or more are strong enough.
inline constexpr double kStrongPasswordGuesses = 1e10;
inline constexpr size_t kMinPasswordLength = 12;
inline constexpr size_t kMaxPasswordLength = 128;

class IPasswordStrengthCheckUseCase {
 public:
  virtual ~IPasswordStrengthCheckUseCase() = default;
  virtual consts::PasswordWeakness Execute(std::string_view password,
                                           const std::vector<std::string>& user_words = {}) const = 0;
};

class PasswordStrengthCheckUseCase final : public IPasswordStrengthCheckUseCase {
 public:
  explicit PasswordStrengthCheckUseCase(std::shared_ptr<const adapters::passwordguess::IPasswordGuessAdapter> guesser)
      : guesser_(std::move(guesser)) {}

  consts::PasswordWeakness Execute(std::string_view password,
                                   const std::vector<std::string>& user_words = {}) const override;

 private:
  const std::shared_ptr<const adapters::passwordguess::IPasswordGuessAdapter> guesser_;  // constant after construction
};

// The words the estimator takes as the user's own: each text and each run of
// its letters and digits, trimmed and lower-cased, those of at least three
// characters, in order (duplicates kept).
std::vector<std::string> OwnWords(const std::vector<std::string>& texts);

}  // namespace hollvane::usecases
