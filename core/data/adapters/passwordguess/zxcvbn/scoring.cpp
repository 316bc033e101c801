// Guess estimates of single matches and the search for the cheapest sequence.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "core/data/adapters/passwordguess/zxcvbn/estimator.h"

namespace hollvane::adapters::zxcvbn {
namespace {

// Each byte of an unmatched piece multiplies its cost by 10, so three bytes cost 1000.
constexpr double kBruteforceCardinality = 10;
// Base of the charge for longer sequences: one match adds 1, two add 10000, three add 10^8.
constexpr double kMinGuessesBeforeGrowingSequence = 10000;
// This floor and the next apply to a match that covers only part of the password.
constexpr double kMinSubmatchGuessesSingleChar = 10;
constexpr double kMinSubmatchGuessesMultiChar = 50;
constexpr double kMinYearSpace = 20;


// Counted in double: past 170! the result becomes infinity instead of wrapping around.
double Factorial(size_t n) {
  double f = 1;
  for (size_t k = 2; k <= n; ++k) f *= static_cast<double>(k);
  return f;
}

double BruteforceGuesses(const Match& m) {
  double guesses = std::pow(kBruteforceCardinality, static_cast<double>(m.token.size()));
  // From 309 bytes on the power overflows; the cap keeps the cost finite.
  if (std::isinf(guesses)) guesses = DBL_MAX;
  // Never below what any other single match of this length would cost.
  double min_guesses = m.token.size() == 1 ? kMinSubmatchGuessesSingleChar + 1 : kMinSubmatchGuessesMultiChar + 1;
  // Only single bytes feel the floor: 10 rises to 11, while two bytes already give 100, above 51.
  return std::max(guesses, min_guesses);
}

double RepeatGuesses(const Match& m) { return m.base_guesses * m.repeat_count; }

// The start sets the base and the length multiplies it: "abcd" costs 4 * 4 = 16, and "9876" costs
// 4 * 2 * 4 = 32 because it descends.
double SequenceGuesses(const Match& m) {
  char first = m.token[0];
  double base;
  if (std::string_view("aAzZ019").find(first) != std::string_view::npos) {
    base = 4;  // obvious starts
  } else if (IsDigit(first)) {
    base = 10;
  } else {
    base = 26;
  }
  if (!m.ascending) base *= 2;
  return base * static_cast<double>(m.token.size());
}

// How many ways the substituted characters could be spelled.
double L33tVariations(const Match& m) {
  if (!m.l33t) return 1;
  double variations = 1;
  // Each substitution pair multiplies the result. With "4" for "a", a token holding two "4" and
  // one "a" gives NCk(3, 1) = 3.
  for (const auto& [subbed, unsubbed] : m.sub) {
    double s = 0, u = 0;
    for (char c : m.token) {
      // Capitals are folded first, so "A" counts as an unsubstituted "a".
      char lower = IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower == subbed) ++s;
      if (lower == unsubbed) ++u;
    }
    if (s == 0 || u == 0) {
      // All substituted or none: only "substitute or not" to guess.
      variations *= 2;
    } else {
      double possibilities = 0;
      for (double k = 1; k <= std::min(u, s); ++k) possibilities += NCk(u + s, k);
      variations *= possibilities;
    }
  }
  return variations;
}

}  // namespace

// Multiplying before dividing keeps each step a whole number: NCk(5, 2) goes 5 / 1 = 5, then 5 * 4
// / 2 = 10.
double NCk(double n, double k) {
  if (k > n) return 0;
  if (k == 0) return 1;
  double r = 1;
  for (double d = 1; d <= k; ++d) {
    r *= n;
    r /= d;
    n -= 1;
  }
  return r;
}

double UppercaseVariations(std::string_view word) {
  bool has_upper = std::any_of(word.begin(), word.end(), IsUpper);
  bool has_lower = std::any_of(word.begin(), word.end(), IsLower);
  // This return also takes the empty word, for which begin() + 1 and end() - 1 below would leave
  // the range.
  if (!has_upper) return 1;
  // First letter only, last letter only, or all capitals: just 2 guesses.
  bool rest_has_upper = std::any_of(word.begin() + 1, word.end(), IsUpper);
  bool init_has_upper = std::any_of(word.begin(), word.end() - 1, IsUpper);
  if (word.size() > 1 && IsUpper(word.front()) && !rest_has_upper) return 2;
  if (word.size() > 1 && IsUpper(word.back()) && !init_has_upper) return 2;
  // A single capital letter ends up here too, since both tests above ask for more than one
  // character.
  if (!has_lower) return 2;
  // Mixed case sums the ways to place the rarer case. "PassWord" has 2 capitals and 6 small
  // letters: NCk(8, 1) + NCk(8, 2) = 8 + 28 = 36. Digits and signs are not counted.
  double u = static_cast<double>(std::count_if(word.begin(), word.end(), IsUpper));
  double l = static_cast<double>(std::count_if(word.begin(), word.end(), IsLower));
  double variations = 0;
  for (double k = 1; k <= std::min(u, l); ++k) variations += NCk(u + l, k);
  return variations;
}

// The rank is the base cost, and each disguise multiplies it: rank 2 with a leading capital costs
// 2 * 2 = 4.
double Estimator::DictionaryGuesses(const Match& m) const {
  return m.rank * UppercaseVariations(m.token) * L33tVariations(m) * (m.reversed ? 2 : 1);
}

double Estimator::SpatialGuesses(const Match& m) const {
  // Keyboards share the figures of qwerty, keypads those of the keypad.
  const std::vector<AdjacencyGraph>& graphs = Data().graphs;
  bool keyboard = m.graph == "qwerty" || m.graph == "dvorak";
  // Picked by position, so the order of Data().graphs matters: index 0 must hold the keyboard
  // figures and index 2 the keypad ones.
  const AdjacencyGraph& model = keyboard ? graphs[0] : graphs[2];
  double s = model.starting_positions;
  double d = model.average_degree;
  double guesses = 0;
  size_t length = m.token.size();
  // Sums all paths up to this length and number of turns, as shorter and straighter ones would be
  // tried first. Three keys with one turn give s * d for length 2 and again for length 3, so 2 * s
  // * d.
  for (size_t i = 2; i <= length; ++i) {
    int possible_turns = std::min(m.turns, static_cast<int>(i) - 1);
    for (int j = 1; j <= possible_turns; ++j) {
      guesses += NCk(static_cast<double>(i - 1), j - 1) * s * std::pow(d, j);
    }
  }
  // Shifted keys are treated like capitals: all shifted doubles the cost, and 1 of 4 shifted
  // multiplies it by NCk(4, 1) = 4.
  if (m.shifted_count > 0) {
    double shifted = m.shifted_count;
    double unshifted = static_cast<double>(length) - shifted;
    if (shifted == 0 || unshifted == 0) {
      guesses *= 2;
    } else {
      double variations = 0;
      for (double k = 1; k <= std::min(shifted, unshifted); ++k) variations += NCk(shifted + unshifted, k);
      guesses *= variations;
    }
  }
  return guesses;
}

double Estimator::DateGuesses(const Match& m) const {
  // A date 5 years from the reference year is counted as 20 years away: 20 * 365 = 7300 guesses,
  // or 29200 with a separator.
  double year_space = std::max(std::abs(static_cast<double>(m.year - reference_year_)), kMinYearSpace);
  double guesses = year_space * 365;
  if (!m.separator.empty()) guesses *= 4;
  return guesses;
}

double Estimator::EstimateGuesses(Match& m, std::string_view password) const {
  // The result is stored in the match, although the method is const. A match must therefore not be
  // reused with another password, whose length could change the floor below.
  if (m.guesses) return *m.guesses;
  double min_guesses = 1;
  if (m.token.size() < password.size()) {
    min_guesses = m.token.size() == 1 ? kMinSubmatchGuessesSingleChar : kMinSubmatchGuessesMultiChar;
  }
  double guesses = 0;
  switch (m.pattern) {
    case Pattern::kBruteforce: guesses = BruteforceGuesses(m); break;
    case Pattern::kDictionary: guesses = DictionaryGuesses(m); break;
    case Pattern::kSpatial: guesses = SpatialGuesses(m); break;
    case Pattern::kRepeat: guesses = RepeatGuesses(m); break;
    case Pattern::kSequence: guesses = SequenceGuesses(m); break;
    case Pattern::kRegex: {
      // The whole token is read as a year, and years on either side of the reference year cost the
      // same.
      double year_space = std::abs(static_cast<double>(std::atoi(m.token.c_str()) - reference_year_));
      guesses = std::max(year_space, kMinYearSpace);
      break;
    }
    case Pattern::kDate: guesses = DateGuesses(m); break;
  }
  m.guesses = std::max(guesses, min_guesses);
  return *m.guesses;
}

// The search keeps, for each end position k and each sequence length l, the
// best sequence of l matches covering password[0..k]: its last match, the
// product of its guesses and its total g = l! * product + 10000^(l-1).
Estimate Estimator::MostGuessableMatchSequence(std::string_view password, std::vector<Match> matches,
                                               bool exclude_additive) const {
  const size_t n = password.size();
  if (n == 0) return Estimate{1, {}};
  std::vector<std::vector<Match*>> by_end(n);
  // These point into `matches`, which must not grow or shrink from here on. Each j must be below
  // n.
  for (Match& m : matches) by_end[m.j].push_back(&m);
  for (auto& list : by_end) {
    std::stable_sort(list.begin(), list.end(), [](const Match* a, const Match* b) { return a->i < b->i; });
  }
  struct Cell {
    const Match* match;
    double pi;
    double g;
  };
  std::vector<std::map<size_t, Cell>> best(n);
  // Cells keep plain pointers to these pieces; the unique_ptr keeps each address fixed while the
  // vector grows.
  std::vector<std::unique_ptr<Match>> bruteforce;  // owns the brute-force pieces

  auto update = [&](Match& m, size_t l) {
    size_t k = m.j;
    double pi = EstimateGuesses(m, password);
    // Needs the cell of length l - 1 that ends just before this match, which is why end positions
    // are worked through in ascending order.
    if (l > 1) pi *= best[m.i - 1].at(l - 1).pi;
    // Two matches of 100 and 200 guesses give 2! * 20000 + 10000 = 50000.
    double g = Factorial(l) * pi;
    if (!exclude_additive) g += std::pow(kMinGuessesBeforeGrowingSequence, static_cast<double>(l - 1));
    // A sequence no longer than this one that is as cheap already wins.
    for (const auto& [other_l, cell] : best[k]) {
      if (other_l > l) continue;
      // Equal totals are rejected too, so on a tie the match tried first stays.
      if (cell.g <= g) return;
    }
    best[k][l] = Cell{&m, pi, g};
  };
  auto make_bruteforce = [&](size_t i, size_t j) -> Match& {
    auto m = std::make_unique<Match>();
    m->pattern = Pattern::kBruteforce;
    m->i = i;
    m->j = j;
    m->token = std::string(password.substr(i, j - i + 1));
    bruteforce.push_back(std::move(m));
    return *bruteforce.back();
  };

  for (size_t k = 0; k < n; ++k) {
    for (Match* m : by_end[k]) {
      if (m->i > 0) {
        std::vector<size_t> lengths;
        for (const auto& [l, cell] : best[m->i - 1]) lengths.push_back(l);
        for (size_t l : lengths) update(*m, l + 1);
      } else {
        update(*m, 1);
      }
    }
    // Brute force from any start to k, after anything but brute force.
    update(make_bruteforce(0, k), 1);
    for (size_t i = 1; i <= k; ++i) {
      Match& m = make_bruteforce(i, k);
      std::vector<size_t> lengths;
      for (const auto& [l, cell] : best[i - 1]) {
        // Two brute-force pieces in a row are skipped, because one piece from the earlier start
        // already covers the same bytes.
        if (cell.match->pattern != Pattern::kBruteforce) lengths.push_back(l);
      }
      for (size_t l : lengths) update(m, l + 1);
    }
  }

  // The cheapest length at the end, then back to the start.
  size_t l = best[n - 1].begin()->first;
  // There is a cell to read here: the brute-force piece over the whole password fills length 1
  // unless a match at least as cheap holds it.
  double g = best[n - 1].begin()->second.g;
  for (const auto& [candidate_l, cell] : best[n - 1]) {
    // Strictly less, so the shorter sequence wins a tie.
    if (cell.g < g) {
      l = candidate_l;
      g = cell.g;
    }
  }
  Estimate result;
  result.guesses = best[n - 1].at(l).g;
  std::vector<Match> sequence;
  // Each step jumps to the byte before the match and drops one length, so l reaches 0 just as k
  // reaches -1. The signed type lets k pass below zero.
  for (long k = static_cast<long>(n) - 1; k >= 0; --l) {
    const Match* m = best[static_cast<size_t>(k)].at(l).match;
    // Copied, because the matches pointed to die with this call.
    sequence.push_back(*m);
    k = static_cast<long>(m->i) - 1;
  }
  std::reverse(sequence.begin(), sequence.end());
  result.sequence = std::move(sequence);
  return result;
}

Estimate Estimator::Guesses(std::string_view password) const {
  return MostGuessableMatchSequence(password, Omnimatch(password));
}

}  // namespace hollvane::adapters::zxcvbn
