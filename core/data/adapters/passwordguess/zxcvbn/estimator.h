// A password-strength estimator after "zxcvbn: Low-Budget Password Strength
// Estimation" (Wheeler, USENIX Security 2016).
//
// Matching finds every piece of the password an attacker would try early:
// words of the ranked dictionaries (also reversed and with l33t
// substitutions), runs of neighbouring keys, repeats, sequences, recent years
// and dates. Each match gets a guess estimate; a search then picks the
// sequence of non-overlapping matches, with brute force filling the gaps,
// that minimises
//     l! * (product of the matches' guesses) + 10000^(l-1)
// over sequences of l pieces, and answers that number of guesses.
//
// The password is taken as bytes; callers pass printable ASCII. An Estimator
// is immutable after construction; Estimate may run from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/data/adapters/passwordguess/zxcvbn/estimator_data.h"

namespace hollvane::adapters::zxcvbn {

// ASCII letter and digit classes, as the published algorithm counts them.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

enum class Pattern { kDictionary, kSpatial, kRepeat, kSequence, kRegex, kDate, kBruteforce };

// One matched piece password[i..j] (both inclusive). Fields beyond the first
// four belong to one pattern each.
struct Match {
  Pattern pattern = Pattern::kBruteforce;
  size_t i = 0;
  size_t j = 0;
  std::string token;

  // kDictionary
  std::string dictionary_name;
  std::string matched_word;  // lower case, after undoing substitutions
  double rank = 0;
  bool reversed = false;
  bool l33t = false;
  std::vector<std::pair<char, char>> sub;  // substituted character -> letter, those in the token

  // kSpatial
  std::string graph;
  int turns = 0;
  int shifted_count = 0;

  // kRepeat
  std::string base_token;
  double base_guesses = 0;
  int repeat_count = 0;

  // kSequence
  std::string sequence_name;  // "lower", "upper", "digits", "unicode"
  bool ascending = true;

  // kRegex
  std::string regex_name;  // "recent_year"

  // kDate
  std::string separator;  // "" or the one separator character
  int year = 0;
  int month = 0;
  int day = 0;

  // Filled by the estimate.
  std::optional<double> guesses;
};

struct Estimate {
  double guesses = 1;
  std::vector<Match> sequence;  // left to right, covering the whole password
};

class Estimator {
 public:
  // `user_inputs`: the user's own words, lower case, as the dictionary
  // "user_inputs" (the first word has rank 1). `reference_year`: the current
  // year, which dates and years are measured from.
  Estimator(const std::vector<std::string>& user_inputs, int reference_year);

  Estimate Guesses(std::string_view password) const;
  // Every match in the password, ordered by start and then end.
  std::vector<Match> Omnimatch(std::string_view password) const;

  // Estimates one match of `password` (caching it in the match).
  double EstimateGuesses(Match& m, std::string_view password) const;
  // The search over `matches` of `password`.
  Estimate MostGuessableMatchSequence(std::string_view password, std::vector<Match> matches,
                                      bool exclude_additive = false) const;

 private:
  void DictionaryMatch(std::string_view password, std::vector<Match>& out) const;
  void ReverseDictionaryMatch(std::string_view password, std::vector<Match>& out) const;
  void L33tMatch(std::string_view password, std::vector<Match>& out) const;
  void SpatialMatch(std::string_view password, std::vector<Match>& out) const;
  void RepeatMatch(std::string_view password, std::vector<Match>& out) const;
  void SequenceMatch(std::string_view password, std::vector<Match>& out) const;
  void RegexMatch(std::string_view password, std::vector<Match>& out) const;
  void DateMatch(std::string_view password, std::vector<Match>& out) const;

  double DictionaryGuesses(const Match& m) const;
  double SpatialGuesses(const Match& m) const;
  double DateGuesses(const Match& m) const;

  std::vector<std::string> user_words_;  // storage the user dictionary points into
  RankedDictionary user_dictionary_;
  std::vector<const RankedDictionary*> dictionaries_;  // user_inputs, then the built-in lists
  int reference_year_;
};

// Helpers with their own rules, visible for tests.
double NCk(double n, double k);
// Guess multiplier for the capitals of a word ("password" 1, "Password" 2, ...).
double UppercaseVariations(std::string_view word);

}  // namespace hollvane::adapters::zxcvbn
