// Matchers of the estimator: each appends every match it finds.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "core/data/adapters/passwordguess/zxcvbn/estimator.h"

namespace hollvane::adapters::zxcvbn {
namespace {

// Largest step between neighbouring byte values that still makes a sequence, in either direction:
// "9753" steps by -2 and counts.
constexpr int kMaxSequenceDelta = 5;
// Bounds, both inclusive, for a number to be taken as a full year; MapIntsToDmy refuses dates
// holding a number from 100 to 999 or above the maximum.
constexpr int kDateMinYear = 1000;
constexpr int kDateMaxYear = 2050;

// Changes ASCII capitals only and keeps the length, so an index into the lowered text is valid in
// the password too.
char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

std::string Reverse(std::string_view s) { return std::string(s.rbegin(), s.rend()); }

// The letters a character may stand for in l33t spelling.
const std::map<char, std::string>& L33tTable() {
  static const std::map<char, std::string> table = [] {
    const std::pair<char, const char*> by_letter[] = {
        {'a', "4@"}, {'b', "8"}, {'c', "({[<"}, {'e', "3"}, {'g', "69"}, {'i', "1!|"}, {'l', "1|7"},
        {'o', "0"},  {'s', "$5"}, {'t', "+7"},  {'x', "%"}, {'z', "2"},
    };
    std::map<char, std::string> t;
    for (const auto& [letter, chars] : by_letter) {
      // Turns the table round, from letter to character. A character listed under several letters
      // collects them all: '1' becomes "il" and '7' becomes "lt".
      for (const char* c = chars; *c != '\0'; ++c) t[*c] += letter;
    }
    return t;
  }();
  return table;
}

// Every way to read the l33t characters of the password as letters: each
// such character stands for one of its letters throughout.
std::vector<std::map<char, char>> L33tSubstitutions(std::string_view password) {
  std::vector<std::pair<char, std::string>> present;
  for (const auto& [c, letters] : L33tTable()) {
    if (password.find(c) != std::string_view::npos) present.emplace_back(c, letters);
  }
  std::vector<std::map<char, char>> subs;
  // Without l33t characters there is no reading at all, not one empty reading, so L33tMatch does
  // no work for such a password.
  if (present.empty()) return subs;
  // The product below extends existing maps, so it needs one empty map to start from.
  subs.emplace_back();
  for (const auto& [c, letters] : present) {
    // Each round multiplies the readings by the number of letters of one character. Only '1', '7'
    // and '|' have two letters, so there are at most 2 * 2 * 2 = 8 readings.
    std::vector<std::map<char, char>> next;
    for (const auto& sub : subs) {
      for (char letter : letters) {
        auto extended = sub;
        extended[c] = letter;
        next.push_back(std::move(extended));
      }
    }
    subs = std::move(next);
  }
  return subs;
}

// Used only for the first key of a run; for later keys the position within the neighbour slot
// tells whether shift was held.
const std::string_view kShiftedCharacters = "~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?";

// The longest and the shortest repeated unit starting at `p` ("abab": "ab"),
// 0 when nothing repeats there; each with the number of times it repeats.
struct Repeat {
  size_t unit = 0;
  size_t count = 0;
};

// Counts the copy at `p` itself, so the answer is at least 1; in "ababx" the unit of 2 at 0 gives
// 2.
size_t CopiesOf(std::string_view s, size_t p, size_t unit) {
  size_t count = 1;
  while (p + (count + 1) * unit <= s.size() && s.compare(p + count * unit, unit, s, p, unit) == 0) ++count;
  return count;
}

Repeat GreedyRepeat(std::string_view s, size_t p) {
  // Two copies must fit, so the search starts at half of what is left. At the last character that
  // half is 0 and the loop does not run.
  for (size_t unit = (s.size() - p) / 2; unit >= 1; --unit) {
    if (s.compare(p + unit, unit, s, p, unit) == 0) return {unit, CopiesOf(s, p, unit)};
  }
  return {};
}

Repeat LazyRepeat(std::string_view s, size_t p) {
  // Shortest unit first: "aabaab" gives "a" twice here, where GreedyRepeat gives "aab" twice.
  for (size_t unit = 1; p + 2 * unit <= s.size(); ++unit) {
    if (s.compare(p + unit, unit, s, p, unit) == 0) return {unit, CopiesOf(s, p, unit)};
  }
  return {};
}

// The shortest unit that the whole of `s` is two or more copies of.
size_t SmallestPeriod(std::string_view s) {
  for (size_t unit = 1; unit * 2 <= s.size(); ++unit) {
    // Only a unit that divides the length can fill it; with no such unit the whole text is its own
    // period.
    if (s.size() % unit == 0 && CopiesOf(s, 0, unit) * unit == s.size()) return unit;
  }
  return s.size();
}

struct DayMonth {
  int day;
  int month;
};

std::optional<DayMonth> MapIntsToDayMonth(int a, int b) {
  // The order given is tried first as day and month, so 1, 2 is 1 February; 5, 13 fits only when
  // swapped and is 13 May.
  for (auto [d, m] : {std::pair{a, b}, std::pair{b, a}}) {
    if (d >= 1 && d <= 31 && m >= 1 && m <= 12) return DayMonth{d, m};
  }
  return std::nullopt;
}

// Two-digit years fall between 1951 and 2050: 87 becomes 1987, 50 becomes 2050 and 3 becomes 2003.
int TwoToFourDigitYear(int year) {
  if (year > 99) return year;
  if (year > 50) return year + 1900;
  return year + 2000;
}

struct Dmy {
  int year, month, day;
};

// Reads three numbers as a date: the year first or last, day and month in
// either order; nothing when they cannot be one.
std::optional<Dmy> MapIntsToDmy(const std::array<int, 3>& ints) {
  // The year is never in the middle, so the middle number has to be a day or a month.
  if (ints[1] > 31 || ints[1] <= 0) return std::nullopt;
  int over_12 = 0, over_31 = 0, under_1 = 0;
  for (int v : ints) {
    if ((v > 99 && v < kDateMinYear) || v > kDateMaxYear) return std::nullopt;
    if (v > 31) ++over_31;
    if (v > 12) ++over_12;
    if (v <= 0) ++under_1;
  }
  // Two numbers above 31 cannot both be the year, three above 12 leave no month, and two zeros
  // leave no day or month. So 1305, 19, 87 is refused.
  if (over_31 >= 2 || over_12 == 3 || under_1 >= 2) return std::nullopt;
  // The year is tried last and then first; this order decides where both would do, so 1, 2, 3 is
  // in 2003 and not in 2001.
  const std::pair<int, std::pair<int, int>> splits[] = {{ints[2], {ints[0], ints[1]}}, {ints[0], {ints[1], ints[2]}}};
  for (const auto& [year, rest] : splits) {
    if (year >= kDateMinYear && year <= kDateMaxYear) {
      std::optional<DayMonth> dm = MapIntsToDayMonth(rest.first, rest.second);
      // A four-digit year whose rest is no day and month is no date at all.
      if (!dm) return std::nullopt;
      return Dmy{year, dm->month, dm->day};
    }
  }
  // No full year was found, so a short one is tried in the same order. For 87, 5, 13 the last
  // number fails as the year, since 87 is neither day nor month, and the first gives 13 May 1987.
  for (const auto& [year, rest] : splits) {
    if (std::optional<DayMonth> dm = MapIntsToDayMonth(rest.first, rest.second)) {
      return Dmy{TwoToFourDigitYear(year), dm->month, dm->day};
    }
  }
  return std::nullopt;
}

// Callers pass one to four digits, so the value stays below 10000 and cannot overflow.
int ToInt(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

bool IsDateSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '/' || c == '\\' ||
         c == '_' || c == '.' || c == '-';
}

// "d{1,4} sep d{1,2} sep d{1,4}" with the same separator twice.
bool SplitSeparatedDate(std::string_view token, std::array<int, 3>* ints, char* sep) {
  // `a` and `b` end up on the two separators and `c` at the end: for "13.05.1987" they are 2, 5
  // and 10. The outputs are written only once the whole token has fitted.
  size_t a = 0;
  while (a < token.size() && IsDigit(token[a])) ++a;
  if (a < 1 || a > 4 || a == token.size() || !IsDateSeparator(token[a])) return false;
  size_t b = a + 1;
  while (b < token.size() && IsDigit(token[b])) ++b;
  if (b - a - 1 < 1 || b - a - 1 > 2 || b == token.size() || token[b] != token[a]) return false;
  size_t c = b + 1;
  while (c < token.size() && IsDigit(token[c])) ++c;
  if (c != token.size() || c - b - 1 < 1 || c - b - 1 > 4) return false;
  *ints = {ToInt(token.substr(0, a)), ToInt(token.substr(a + 1, b - a - 1)), ToInt(token.substr(b + 1))};
  *sep = token[a];
  return true;
}

}  // namespace

Estimator::Estimator(const std::vector<std::string>& user_inputs, int reference_year)
    : user_words_(user_inputs), reference_year_(reference_year) {
  // The views must come from the member copy, not from `user_inputs`, because the dictionary keeps
  // them after the constructor returns. Since `dictionaries_` also holds the address of
  // `user_dictionary_`, an Estimator has to stay where it was built.
  std::vector<std::string_view> views(user_words_.begin(), user_words_.end());
  user_dictionary_ = RankedDictionary("user_inputs", views);
  // The user's words come first: a word that is both the user's own and in a
  // list is reported as the user's (equal guesses go to the first match).
  dictionaries_.push_back(&user_dictionary_);
  for (const RankedDictionary& d : Data().dictionaries) dictionaries_.push_back(&d);
}

std::vector<Match> Estimator::Omnimatch(std::string_view password) const {
  std::vector<Match> out;
  DictionaryMatch(password, out);
  ReverseDictionaryMatch(password, out);
  L33tMatch(password, out);
  SpatialMatch(password, out);
  RepeatMatch(password, out);
  SequenceMatch(password, out);
  RegexMatch(password, out);
  DateMatch(password, out);
  // Stable, so matches over the same span keep the order in which the matchers and dictionaries
  // produced them, with the user's words ahead of the lists.
  std::stable_sort(out.begin(), out.end(),
                   [](const Match& a, const Match& b) { return std::tie(a.i, a.j) < std::tie(b.i, b.j); });
  return out;
}

// Looks up each substring in each dictionary: 8 characters make 36 substrings and, with 7
// dictionaries, 252 lookups. The lookup uses the lowered text, while the token keeps the
// password's own capitals.
void Estimator::DictionaryMatch(std::string_view password, std::vector<Match>& out) const {
  std::string lower = Lower(password);
  for (size_t i = 0; i < password.size(); ++i) {
    for (size_t j = i; j < password.size(); ++j) {
      std::string_view word = std::string_view(lower).substr(i, j - i + 1);
      for (const RankedDictionary* dict : dictionaries_) {
        int rank = dict->Rank(word);
        // Rank 0 means not listed. A word found in several dictionaries gives one match for each.
        if (rank == 0) continue;
        Match m;
        m.pattern = Pattern::kDictionary;
        m.i = i;
        m.j = j;
        m.token = std::string(password.substr(i, j - i + 1));
        m.matched_word = std::string(word);
        m.rank = rank;
        m.dictionary_name = dict->name();
        out.push_back(std::move(m));
      }
    }
  }
}

void Estimator::ReverseDictionaryMatch(std::string_view password, std::vector<Match>& out) const {
  std::string reversed = Reverse(password);
  std::vector<Match> found;
  DictionaryMatch(reversed, found);
  size_t n = password.size();
  for (Match& m : found) {
    m.token = Reverse(m.token);
    m.reversed = true;
    // Maps the span back from the reversed text: for "drowssap1", "password" at 1..8 becomes 0..7.
    // The pair is built before either field is assigned, as each new value needs the other's old
    // one.
    std::tie(m.i, m.j) = std::pair{n - 1 - m.j, n - 1 - m.i};
    out.push_back(std::move(m));
  }
}

void Estimator::L33tMatch(std::string_view password, std::vector<Match>& out) const {
  // Different readings can yield the same word: in "p4ssw0rd1" the '1' is read as "i" and as "l",
  // and "p4ssw0rd" turns up under both. The set lets it through once.
  std::set<std::tuple<size_t, size_t, std::string, std::string>> seen;
  for (const std::map<char, char>& sub : L33tSubstitutions(password)) {
    std::string subbed(password);
    for (char& c : subbed) {
      if (auto it = sub.find(c); it != sub.end()) c = it->second;
    }
    std::vector<Match> found;
    DictionaryMatch(subbed, found);
    for (Match& m : found) {
      // The match was found in the substituted text, so its token is taken anew from the password;
      // substitution is one character for one, so the positions agree.
      std::string token(password.substr(m.i, m.j - m.i + 1));
      // Only pieces that hold a substitution, and more than one character.
      if (Lower(token) == m.matched_word || token.size() < 2) continue;
      if (!seen.emplace(m.i, m.j, m.dictionary_name, m.matched_word).second) continue;
      m.token = token;
      m.l33t = true;
      for (const auto& [from, to] : sub) {
        // A reading covers the whole password, but the match lists only the substitutions that
        // occur in its own token.
        if (token.find(from) != std::string::npos) m.sub.emplace_back(from, to);
      }
      out.push_back(std::move(m));
    }
  }
}

void Estimator::SpatialMatch(std::string_view password, std::vector<Match>& out) const {
  for (const AdjacencyGraph& graph : Data().graphs) {
    size_t i = 0;
    while (i + 1 < password.size()) {
      size_t j = i + 1;
      // No slot has this number, so the first step of a run always counts as a turn.
      int last_direction = -1;
      int turns = 0;
      // The first key was not reached through a neighbour slot, so its shift is looked up in the
      // list; keypads have no shifted characters.
      int shifted = graph.keyboard && kShiftedCharacters.find(password[i]) != std::string_view::npos ? 1 : 0;
      while (true) {
        bool found = false;
        if (j < password.size()) {
          auto it = graph.neighbours.find(password[j - 1]);
          if (it != graph.neighbours.end()) {
            const std::vector<std::string>& slots = it->second;
            for (size_t dir = 0; dir < slots.size(); ++dir) {
              size_t at = slots[dir].find(password[j]);
              if (slots[dir].empty() || at == std::string::npos) continue;
              found = true;
              if (at == 1) ++shifted;  // the second character of a key is its shifted one
              if (last_direction != static_cast<int>(dir)) {
                ++turns;
                last_direction = static_cast<int>(dir);
              }
              break;
            }
          }
        }
        if (found) {
          ++j;
          continue;
        }
        // `j` is one past the run here, so this asks for at least three keys.
        if (j - i > 2) {
          Match m;
          m.pattern = Pattern::kSpatial;
          m.i = i;
          m.j = j - 1;
          m.token = std::string(password.substr(i, j - i));
          m.graph = graph.name;
          m.turns = turns;
          m.shifted_count = shifted;
          out.push_back(std::move(m));
        }
        // The next run starts at the character that broke this one, so runs of one graph do not
        // overlap: "qwertzxc" gives "qwert" and "zxc".
        i = j;
        break;
      }
    }
  }
}

void Estimator::RepeatMatch(std::string_view password, std::vector<Match>& out) const {
  size_t from = 0;
  while (from < password.size()) {
    // The leftmost place where something repeats.
    size_t p = from;
    Repeat lazy;
    for (; p < password.size(); ++p) {
      lazy = LazyRepeat(password, p);
      if (lazy.unit != 0) break;
    }
    if (lazy.unit == 0) return;
    Repeat greedy = GreedyRepeat(password, p);
    size_t greedy_len = greedy.unit * greedy.count;
    size_t lazy_len = lazy.unit * lazy.count;
    std::string token;
    std::string base;
    // On a tie the shorter unit wins: "aaaa" is "a" four times, not "aa" twice.
    if (greedy_len > lazy_len) {
      // "aabaab": the longer repeat of "aab", whose own shortest unit is the base.
      token = std::string(password.substr(p, greedy_len));
      // The greedy unit may itself repeat: "aabaabaabaab" is found as "aabaab" twice, but its base
      // is "aab" and the count 4.
      base = token.substr(0, SmallestPeriod(token));
    } else {
      token = std::string(password.substr(p, lazy_len));
      base = token.substr(0, lazy.unit);
    }
    // Runs all matchers and the search on the base, which leads back into RepeatMatch. The base is
    // at most half of the token, so the recursion ends.
    Estimate base_estimate = MostGuessableMatchSequence(base, Omnimatch(base));
    Match m;
    m.pattern = Pattern::kRepeat;
    m.i = p;
    m.j = p + token.size() - 1;
    m.token = token;
    m.base_token = base;
    m.base_guesses = base_estimate.guesses;
    m.repeat_count = static_cast<int>(token.size() / base.size());
    from = m.j + 1;
    out.push_back(std::move(m));
  }
}

void Estimator::SequenceMatch(std::string_view password, std::vector<Match>& out) const {
  // At least one step is needed, or `last_delta` would still be empty when the last run is
  // reported.
  if (password.size() < 2) return;
  // Goes through unsigned char so that bytes above 127 give positive codes even where char is
  // signed.
  auto code = [&](size_t k) { return static_cast<int>(static_cast<unsigned char>(password[k])); };
  auto update = [&](size_t i, size_t j, int delta) {
    // Two characters count only when they are direct neighbours: "ab" passes, "ac" does not.
    if (!(j - i > 1 || std::abs(delta) == 1)) return;
    // Equal characters have step 0 and are left to RepeatMatch.
    if (std::abs(delta) == 0 || std::abs(delta) > kMaxSequenceDelta) return;
    std::string_view token = password.substr(i, j - i + 1);
    Match m;
    m.pattern = Pattern::kSequence;
    m.i = i;
    m.j = j;
    m.token = std::string(token);
    if (std::all_of(token.begin(), token.end(), IsLower)) {
      m.sequence_name = "lower";
    } else if (std::all_of(token.begin(), token.end(), IsUpper)) {
      m.sequence_name = "upper";
    } else if (std::all_of(token.begin(), token.end(), IsDigit)) {
      m.sequence_name = "digits";
    } else {
      m.sequence_name = "unicode";
    }
    m.ascending = delta > 0;
    out.push_back(std::move(m));
  };
  size_t i = 0;
  std::optional<int> last_delta;
  for (size_t k = 1; k < password.size(); ++k) {
    int delta = code(k) - code(k - 1);
    if (!last_delta) last_delta = delta;
    if (delta == *last_delta) continue;
    size_t j = k - 1;
    update(i, j, *last_delta);
    // The last character of a run is also the first of the next: "abcb" gives "abc" and "cb".
    i = j;
    last_delta = delta;
  }
  // The loop reports a run only when the step changes, so the last run is still open here.
  update(i, password.size() - 1, *last_delta);
}

void Estimator::RegexMatch(std::string_view password, std::vector<Match>& out) const {
  // Recent years: 1900 to 2019, non-overlapping, left to right.
  for (size_t i = 0; i + 4 <= password.size();) {
    std::string_view t = password.substr(i, 4);
    bool year = IsDigit(t[2]) && IsDigit(t[3]) &&
                ((t[0] == '1' && t[1] == '9') || (t[0] == '2' && t[1] == '0' && (t[2] == '0' || t[2] == '1')));
    if (!year) {
      ++i;
      continue;
    }
    Match m;
    m.pattern = Pattern::kRegex;
    m.i = i;
    m.j = i + 3;
    m.token = std::string(t);
    m.regex_name = "recent_year";
    out.push_back(std::move(m));
    // Skips the whole year, so in "1920199" only 1920 is reported and not the 2019 that overlaps
    // it.
    i += 4;
  }
}

void Estimator::DateMatch(std::string_view password, std::vector<Match>& out) const {
  // Dates are gathered here first, because a longer one may turn up after a shorter one that it
  // contains.
  std::vector<Match> dates;
  auto add = [&](size_t i, size_t j, const Dmy& dmy, std::string separator) {
    Match m;
    m.pattern = Pattern::kDate;
    m.i = i;
    m.j = j;
    m.token = std::string(password.substr(i, j - i + 1));
    m.separator = std::move(separator);
    m.year = dmy.year;
    m.month = dmy.month;
    m.day = dmy.day;
    dates.push_back(std::move(m));
  };
  // Digits only, 4 to 8 of them: try each way to cut them in three.
  static const std::map<size_t, std::vector<std::pair<size_t, size_t>>> kSplits = {
      {4, {{1, 2}, {2, 3}}}, {5, {{1, 3}, {2, 3}}}, {6, {{1, 2}, {2, 4}, {4, 5}}},
      {7, {{1, 3}, {2, 3}, {4, 5}, {4, 6}}}, {8, {{2, 4}, {4, 6}}}};
  for (size_t i = 0; i + 4 <= password.size(); ++i) {
    for (size_t len = 4; len <= 8 && i + len <= password.size(); ++len) {
      std::string_view token = password.substr(i, len);
      if (!std::all_of(token.begin(), token.end(), IsDigit)) continue;
      std::optional<Dmy> best;
      // `k` and `l` are where the second and third numbers begin: 2 and 4 cut "130587" into 13, 05
      // and 87. When two years are equally near, the earlier cut stays.
      for (const auto& [k, l] : kSplits.at(len)) {
        std::optional<Dmy> dmy =
            MapIntsToDmy({ToInt(token.substr(0, k)), ToInt(token.substr(k, l - k)), ToInt(token.substr(l))});
        // The reading whose year lies nearest the current one.
        if (dmy && (!best || std::abs(dmy->year - reference_year_) < std::abs(best->year - reference_year_))) {
          best = dmy;
        }
      }
      if (best) add(i, i + len - 1, *best, "");
    }
  }
  // With separators: 6 to 10 characters.
  for (size_t i = 0; i + 6 <= password.size(); ++i) {
    for (size_t len = 6; len <= 10 && i + len <= password.size(); ++len) {
      std::array<int, 3> ints;
      char sep;
      if (!SplitSeparatedDate(password.substr(i, len), &ints, &sep)) continue;
      if (std::optional<Dmy> dmy = MapIntsToDmy(ints)) add(i, i + len - 1, *dmy, std::string(1, sep));
    }
  }
  // A date inside a longer date adds nothing.
  for (size_t a = 0; a < dates.size(); ++a) {
    bool inside = false;
    for (size_t b = 0; b < dates.size() && !inside; ++b) {
      // Each span is added at most once, so two dates never cover the same span and cannot remove
      // each other.
      inside = a != b && dates[b].i <= dates[a].i && dates[b].j >= dates[a].j;
    }
    if (!inside) out.push_back(dates[a]);
  }
}

}  // namespace hollvane::adapters::zxcvbn
