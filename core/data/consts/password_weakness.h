// PasswordWeakness: the verdict of the password strength check; every value
// but PasswordStrong refuses the password, and the screens show its message.
#pragma once

namespace hollvane::consts {

enum PasswordWeakness : int {
  PasswordStrong = 0,       // strong enough
  PasswordTooShort = 1,     // fewer than 12 characters                 "password_too_short"
  PasswordOwnData = 2,      // built from the user's own words          "password_own_data"
  PasswordPredictable = 3,  // keyboard rows, repeats, sequences, dates "password_predictable"
  PasswordLeaked = 4,       // a commonly used password                 "password_leaked"
  PasswordASCIIOnly = 5,    // a character outside printable ASCII      "password_ascii_only"
  PasswordCommonWords = 6,  // ordinary dictionary words                "password_common_words"
  PasswordGuessable = 7,    // too easy to guess for another reason     "password_guessable"
  PasswordTooLong = 8,      // more than 128 characters                 "password_too_long"
};

}  // namespace hollvane::consts
