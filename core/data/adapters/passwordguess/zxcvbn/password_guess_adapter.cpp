/*
 * Turns a password into a guess count and a list of part kinds. Guess builds a new Estimator on
 * each call from the user's words and the current year, so nothing carries over between calls. The
 * estimate's total is passed on unchanged, and each match of its cheapest sequence becomes one
 * part, in password order.
 */
#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"

#include <chrono>

#include "core/data/adapters/passwordguess/zxcvbn/estimator.h"

namespace hollvane::adapters::zxcvbn {
namespace {

// The year is the UTC one, so around New Year it can differ from the local year.
int CurrentYear() {
  using namespace std::chrono;
  return static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
}

models::PasswordPart PartOf(const Match& m) {
  switch (m.pattern) {
    case Pattern::kDictionary:
      // The name alone decides here, so any other dictionary counts as plain words.
      if (m.dictionary_name == "user_inputs") return models::PartOwnWords;
      if (m.dictionary_name == "passwords") return models::PartCommonPassword;
      return models::PartDictionary;
    case Pattern::kSpatial: return models::PartSpatial;
    case Pattern::kRepeat: return models::PartRepeat;
    case Pattern::kSequence: return models::PartSequence;
    case Pattern::kDate:
    case Pattern::kRegex: return models::PartDate;
    case Pattern::kBruteforce: return models::PartOther;
  }
  return models::PartOther;
}

}  // namespace

models::PasswordGuess PasswordGuessAdapter::Guess(std::string_view password,
                                                  const std::vector<std::string>& user_words) const {
  Estimator estimator(user_words, CurrentYear());
  Estimate estimate = estimator.Guesses(password);
  models::PasswordGuess out;
  out.Guesses = estimate.guesses;
  for (const Match& m : estimate.sequence) out.Parts.push_back(PartOf(m));
  return out;
}

}  // namespace hollvane::adapters::zxcvbn
