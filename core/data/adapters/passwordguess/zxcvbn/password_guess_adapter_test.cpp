/*
 * Runs the adapter on passwords built to fall into known pieces, then checks the guess counts
 * themselves. Both tests depend on the ranks in the embedded word lists, so a change to those
 * lists can move the expected values.
 */
#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"

#include <gtest/gtest.h>

namespace hollvane::adapters::zxcvbn {
namespace {

using models::PasswordPart;

// Parts are compared in order and with repeats: two dictionary words must give two entries.
TEST(PasswordGuessAdapter, TellsThePiecesApart) {
  PasswordGuessAdapter adapter;
  const std::vector<std::string> own = {"anna.smith", "anna", "smith"};
  struct Case {
    const char* password;
    std::vector<PasswordPart> parts;
  };
  const Case cases[] = {
      {"password", {models::PartCommonPassword}},
      {"batterystaple", {models::PartDictionary, models::PartDictionary}},
      // The user's word wins over the same word in the name lists.
      {"smithanna", {models::PartOwnWords, models::PartOwnWords}},
      {"qwertyuiop[]", {models::PartSpatial}},
      {"aaaaaaaaaaaa", {models::PartRepeat}},
      {"abcdefghijkl", {models::PartSequence}},
      {"13.05.1987", {models::PartDate}},
      {"november1987", {models::PartDictionary, models::PartDate}},
      {"xk3!p9@qlm2#", {models::PartOther}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    models::PasswordGuess got = adapter.Guess(c.password, own);
    EXPECT_EQ(got.Parts, c.parts);
    EXPECT_GE(got.Guesses, 1);
  }
}

TEST(PasswordGuessAdapter, GuessesAreTheEstimate) {
  PasswordGuessAdapter adapter;
  // The match costs 2 guesses, and a sequence of one match adds 10000^0 = 1, which makes 3.
  EXPECT_EQ(adapter.Guess("password", {}).Guesses, 3);
  // An empty password skips the search and gets 1 guess with no parts.
  EXPECT_EQ(adapter.Guess("", {}).Guesses, 1);
  EXPECT_TRUE(adapter.Guess("", {}).Parts.empty());
  // Own words make a password far cheaper to guess.
  EXPECT_LT(adapter.Guess("hollvanezorblax", {"hollvanezorblax"}).Guesses,
            adapter.Guess("hollvanezorblax", {}).Guesses / 1e6);
}

}  // namespace
}  // namespace hollvane::adapters::zxcvbn
