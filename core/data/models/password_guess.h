// What the password-guessing estimator found in a password: how many guesses
// it would take, and what each matched piece is.
#pragma once

#include <vector>

namespace hollvane::models {

enum PasswordPart : int {
  PartOther = 0,           // guessed by brute force
  PartOwnWords = 1,        // one of the user's own words
  PartCommonPassword = 2,  // a commonly used password
  PartDictionary = 3,      // a word of another dictionary (words, names, film titles)
  PartSpatial = 4,         // a run of neighbouring keys
  PartRepeat = 5,          // a repeated piece
  PartSequence = 6,        // a sequence such as "abcd" or "9753"
  PartDate = 7,            // a date or a recent year
};

struct PasswordGuess {
  // The estimated number of guesses an attacker needs.
  double Guesses = 0;
  // The pieces, left to right, that make up the cheapest way to guess it.
  std::vector<PasswordPart> Parts;
};

}  // namespace hollvane::models
