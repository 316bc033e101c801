/*
 * Checks the estimator against the real embedded lists and graphs, mostly with tables of passwords
 * and expected results. The tests climb from the loaded data through the matches of Omnimatch and
 * the estimate of a single match to the search over a whole password. Many expected numbers rest
 * on ranks in the lists and on the fixed reference year, so a change to either moves them.
 */
#include "core/data/adapters/passwordguess/zxcvbn/estimator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hollvane::adapters::zxcvbn {
namespace {

// Fixed so that the year-based estimates never drift: 1987 lies 37 years back, while 2019 lies
// only 5 back and gets the minimum of 20.
constexpr int kYear = 2024;

// The first match of the pattern over exactly `token` (for dictionaries:
// with or without substitutions and reversal, as `l33t` and `reversed` say).
template <class Matches>
auto Find(Matches& matches, Pattern pattern, std::string_view token, bool l33t = false, bool reversed = false)
    -> decltype(&matches[0]) {
  // The returned pointer is const or not as `matches` is, and points into that container, which
  // must therefore outlive it.
  for (auto& m : matches) {
    if (m.pattern == pattern && m.token == token && m.l33t == l33t && m.reversed == reversed) return &m;
  }
  return nullptr;
}

std::string Describe(const std::vector<Match>& sequence) {
  std::string out;
  for (const Match& m : sequence) out += "[" + m.token + "]";
  return out;
}

TEST(EstimatorData, ListsAndGraphsAreAllThere) {
  const EstimatorData& d = Data();
  ASSERT_EQ(d.dictionaries.size(), 6u);
  EXPECT_EQ(d.dictionaries[0].name(), "passwords");
  EXPECT_EQ(d.dictionaries[0].Rank("123456"), 1);
  EXPECT_EQ(d.dictionaries[0].Rank("password"), 2);
  EXPECT_EQ(d.dictionaries[1].Rank("the"), 1);
  EXPECT_EQ(d.dictionaries[0].Rank("not-a-listed-word"), 0);
  ASSERT_EQ(d.graphs.size(), 4u);
  // The 94 are the printable ASCII characters without the space, so a key's shifted character
  // counts separately. The average of 4.596 is 432 filled slots over 94.
  EXPECT_EQ(d.graphs[0].starting_positions, 94);
  EXPECT_NEAR(d.graphs[0].average_degree, 4.596, 0.001);
  EXPECT_EQ(d.graphs[2].starting_positions, 15);
  EXPECT_NEAR(d.graphs[2].average_degree, 5.067, 0.001);
}

TEST(Estimator, WholePasswordsFromTheListsCostTheirRankPlusOne) {
  Estimator e({}, kYear);
  struct Case {
    const char* password;
    double guesses;
  };
  // A single match costs 1! * rank + 10000^0.
  const Case cases[] = {{"", 1}, {"123456", 2}, {"password", 3}, {"qwerty", 5}, {"drowssap", 5}};
  // "password" has rank 2 and so costs 2 + 1 = 3; "drowssap" doubles the rank for the reversal and
  // costs 4 + 1 = 5. The empty password has no piece and costs 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(e.Guesses(c.password).guesses, c.guesses);
  }
}

TEST(Estimator, DictionaryMatchesPlainReversedAndL33t) {
  Estimator e({"hollvane"}, kYear);
  struct Case {
    const char* password;
    const char* token;
    const char* dictionary;
    const char* word;
    bool reversed;
    bool l33t;
  };
  const Case cases[] = {
      {"xxPassWordxx", "PassWord", "passwords", "password", false, false},
      {"drowssap", "drowssap", "passwords", "password", true, false},
      {"p4ssw0rd", "p4ssw0rd", "passwords", "password", false, true},
      {"he11o", "he11o", "passwords", "hello", false, true},
      // Two different characters standing for the same letter.
      {"b@n4n4", "b@n4n4", "passwords", "banana", false, true},
      {"myh0llv4ne", "h0llv4ne", "user_inputs", "hollvane", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::vector<Match> matches = e.Omnimatch(c.password);
    bool found = false;
    // One token can match in several dictionaries, and Find would return the first of them, so
    // this loop compares the dictionary and the word as well.
    for (const Match& x : matches) {
      if (x.pattern == Pattern::kDictionary && x.token == c.token && x.dictionary_name == c.dictionary &&
          x.matched_word == c.word && x.reversed == c.reversed && x.l33t == c.l33t) {
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
  std::vector<Match> p4ssw0rd = e.Omnimatch("p4ssw0rd");
  const Match* l33t = Find(p4ssw0rd, Pattern::kDictionary, "p4ssw0rd", true);
  ASSERT_NE(l33t, nullptr);
  // The pairs come in the order of the substituted characters, since L33tMatch walks a std::map:
  // '0' sorts before '4'.
  EXPECT_EQ(l33t->sub, (std::vector<std::pair<char, char>>{{'0', 'o'}, {'4', 'a'}}));
}

TEST(Estimator, GuessesOfSingleMatches) {
  Estimator e({}, kYear);
  // Read from the list, so that the cases below check the multipliers and not the rank itself.
  const double banana = Data().dictionaries[0].Rank("banana");
  struct Case {
    const char* password;
    Pattern pattern;
    const char* token;
    double guesses;
    bool l33t = false;
    bool reversed = false;
  };
  const Case cases[] = {
      // rank 2, two ways to capitalise only the first letter
      {"Password", Pattern::kDictionary, "Password", 4},
      // rank 2, reversed doubles
      {"drowssap", Pattern::kDictionary, "drowssap", 4, false, true},
      // "@" and "4" both stand for every "a": each doubles
      {"b@n4n4", Pattern::kDictionary, "b@n4n4", banana * 2 * 2, true},
      // one of two "a" substituted: C(2,1) ways
      {"b@nana", Pattern::kDictionary, "b@nana", banana * 3, true},
      // starts at "a": 4 * length
      {"abcdef", Pattern::kSequence, "abcdef", 24},
      // descending doubles; "9" is an obvious start
      {"9753", Pattern::kSequence, "9753", 32},
      {"ZYXW", Pattern::kSequence, "ZYXW", 8 * 4 * 2 / 2},
      // years count from the reference year, at least 20
      {"1987", Pattern::kRegex, "1987", 37},
      {"2019", Pattern::kRegex, "2019", 20},
      // a date: years from the reference, 365 days, a separator times 4
      {"13.05.1987", Pattern::kDate, "13.05.1987", 37 * 365 * 4},
      {"13051987", Pattern::kDate, "13051987", 37 * 365},
      // the base's own estimate times the count
      {"abcabcabc", Pattern::kRepeat, "abcabcabc", 13 * 3},
  };
  // In the last case the base "abc" costs 4 * 3 as a sequence, plus 1 for being a single piece, so
  // 13; three copies make 39.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::vector<Match> matches = e.Omnimatch(c.password);
    // The vector and the pointer are not const because EstimateGuesses stores its result in the
    // match.
    Match* m = Find(matches, c.pattern, c.token, c.l33t, c.reversed);
    ASSERT_NE(m, nullptr);
    EXPECT_DOUBLE_EQ(e.EstimateGuesses(*m, c.password), c.guesses);
  }
}

TEST(Estimator, SpatialRunsCountTurnsAndShifts) {
  Estimator e({}, kYear);
  struct Case {
    const char* password;
    const char* token;
    const char* graph;
    int turns;
    int shifted;
  };
  const Case cases[] = {
      {"qwert", "qwert", "qwerty", 1, 0},
      {"qWeRt", "qWeRt", "qwerty", 1, 2},
      {"QWERT", "QWERT", "qwerty", 1, 5},
      {"zaq12wsx", "zaq12wsx", "qwerty", 3, 0},
      {"aoeu", "aoeu", "dvorak", 1, 0},
      {"7412", "7412", "keypad", 2, 0},
  };
  // The first step already counts as a turn, so a straight run has 1. "zaq12wsx" goes up from z to
  // 1, right to 2 and down to x, which makes 3; "7412" goes down and then right, which makes 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::vector<Match> matches = e.Omnimatch(c.password);
    const Match* found = nullptr;
    for (const Match& m : matches) {
      // Several graphs may match the same token, digits above all, so the graph's name has to
      // agree too.
      if (m.pattern == Pattern::kSpatial && m.token == c.token && m.graph == c.graph) found = &m;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->turns, c.turns);
    EXPECT_EQ(found->shifted_count, c.shifted);
  }
  // Runs shorter than three keys are no pattern.
  std::vector<Match> short_run = e.Omnimatch("qw");
  EXPECT_EQ(Find(short_run, Pattern::kSpatial, "qw"), nullptr);
}

TEST(Estimator, RepeatsTakeTheirShortestBase) {
  Estimator e({}, kYear);
  struct Case {
    const char* password;
    const char* token;
    const char* base;
    int count;
  };
  const Case cases[] = {
      {"aaaa", "aaaa", "a", 4},
      {"abcabcabc", "abcabcabc", "abc", 3},
      // the longer repeat of "aab" wins over "aa"
      {"aabaab", "aabaab", "aab", 2},
      {"xyabababz", "ababab", "ab", 3},
  };
  // In "aaaa" the units "a" and "aa" both cover four characters, and the shorter one must win the
  // tie, or the count would be 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::vector<Match> matches = e.Omnimatch(c.password);
    const Match* m = Find(matches, Pattern::kRepeat, c.token);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->base_token, c.base);
    EXPECT_EQ(m->repeat_count, c.count);
  }
}

TEST(Estimator, DatesReadTheNearestPlausibleYear) {
  Estimator e({}, kYear);
  struct Case {
    const char* password;
    int year, month, day;
    const char* separator;
  };
  const Case cases[] = {
      {"13.05.1987", 1987, 5, 13, "."},
      {"1987-05-13", 1987, 5, 13, "-"},
      {"13051987", 1987, 5, 13, ""},
      {"1/2/03", 2003, 2, 1, "/"},
      {"130587", 1987, 5, 13, ""},
      {"111", 0, 0, 0, nullptr},         // too short
      {"32.13.1987", 0, 0, 0, nullptr},  // no day and month
      {"13.05-1987", 0, 0, 0, nullptr},  // two different separators
  };
  // "130587" can be cut as 13, 05, 87 or as 1305, 8, 7. Both are dates, and 1987 wins because it
  // lies 37 years from the reference year and 1305 lies 719.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::vector<Match> matches = e.Omnimatch(c.password);
    const Match* m = Find(matches, Pattern::kDate, c.password);
    if (c.separator == nullptr) {
      // This rules out only a date over the whole password; a shorter piece such as "2.13.1987"
      // inside "32.13.1987" still reads as 13 February.
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->year, c.year);
    EXPECT_EQ(m->month, c.month);
    EXPECT_EQ(m->day, c.day);
    EXPECT_EQ(m->separator, c.separator);
    // No date is reported inside a longer one.
    for (const Match& x : matches) {
      // "13.05.1987" also holds "13.05.19" and "1987" (1, 9, 87), both readable as dates, which
      // DateMatch has to drop.
      if (x.pattern == Pattern::kDate) {
        EXPECT_EQ(x.token, c.password);
      }
    }
  }
}

TEST(Estimator, TheSearchPicksTheCheapestCoverOfThePassword) {
  Estimator e({}, kYear);
  struct Case {
    const char* password;
    const char* sequence;
  };
  const Case cases[] = {
      {"correcthorsebatterystaple", "[correct][horse][battery][staple]"},
      {"P@ssw0rd123!", "[P@ssw0rd][123!]"},
      {"xk3!p9@qlm2#", "[xk3!p9@qlm2#]"},
      {"13.05.1987ab", "[13.05.1987][ab]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    Estimate r = e.Guesses(c.password);
    EXPECT_EQ(Describe(r.sequence), c.sequence);
    // The pieces cover the password end to end.
    size_t next = 0;
    for (const Match& m : r.sequence) {
      // `next` is the index just after the previous piece, so a gap and an overlap both fail here.
      EXPECT_EQ(m.i, next);
      next = m.j + 1;
    }
    EXPECT_EQ(next, std::string_view(c.password).size());
  }
  // Brute force alone: 10 per character (plus 10000^0 for one piece).
  EXPECT_DOUBLE_EQ(e.Guesses("xk3!p9@qlm2#").guesses, 1e12 + 1);
  // Four words: 4! * product of the guesses + 10000^3.
  Estimate words = e.Guesses("correcthorsebatterystaple");
  // Rebuilds the formula from the pieces; the search must have filled `guesses` in each of them
  // for the dereference to be valid.
  double product = 1;
  for (const Match& m : words.sequence) product *= *m.guesses;
  EXPECT_DOUBLE_EQ(words.guesses, 24 * product + 1e12);
}

TEST(Estimator, LongPasswordsStayFinite) {
  Estimator e({}, kYear);
  std::string password;
  // Steps of 37 modulo 90 visit all the codes from '!' to 'z' before they recur. Neighbours differ
  // by 37 or 53, too far apart for a sequence. Ten guesses for each of 400 characters would exceed
  // the range of a double, so the checks are for NaN and a lower bound.
  for (int i = 0; i < 400; ++i) password += static_cast<char>('!' + (i * 37) % 90);
  Estimate r = e.Guesses(password);
  EXPECT_FALSE(std::isnan(r.guesses));
  EXPECT_GT(r.guesses, 1e100);
}

TEST(UppercaseVariations, CountsTheWaysToCapitalise) {
  struct Case {
    const char* word;
    double want;
  };
  const Case cases[] = {
      {"password", 1}, {"123", 1}, {"Password", 2}, {"passworD", 2}, {"PASSWORD", 2}, {"A", 2},
      // 2 capitals among 8 letters: C(8,1) + C(8,2)
      {"PassWord", 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(UppercaseVariations(c.word), c.want);
  }
  // Small whole numbers are exact in a double, so EXPECT_EQ is enough; choosing more than there
  // are gives 0, choosing none gives 1.
  EXPECT_EQ(NCk(5, 2), 10);
  EXPECT_EQ(NCk(2, 5), 0);
  EXPECT_EQ(NCk(7, 0), 1);
}

}  // namespace
}  // namespace hollvane::adapters::zxcvbn
