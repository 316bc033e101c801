/*
 * Checks the verdicts and the word splitting table by table. Most tests put FakeGuesser behind the
 * use case, so the estimate is fixed and a row depends on the use case's own rules alone; the fake
 * also records its calls, which shows whether the estimator was reached and with which words. The
 * last test swaps in the zxcvbn adapter to pin the verdicts of both together.
 */
#include "core/usecases/account/password_strength_check_use_case.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"

namespace hollvane::usecases {
namespace {

using consts::PasswordWeakness;
using models::PasswordPart;

// Answers a fixed estimate and keeps what it was asked.
class FakeGuesser final : public adapters::passwordguess::IPasswordGuessAdapter {
 public:
  explicit FakeGuesser(models::PasswordGuess answer) : answer_(std::move(answer)) {}
  // The interface makes this const, so the records it writes are mutable. The answer is the same
  // for every password.
  models::PasswordGuess Guess(std::string_view password, const std::vector<std::string>& words) const override {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls_;
    last_password_ = std::string(password);
    // Copied because Execute passes a temporary list that is gone once the call ends.
    last_words_ = words;
    return answer_;
  }
  // The two readers take no lock, so read them after Execute has returned.
  int calls() const { return calls_; }
  const std::vector<std::string>& last_words() const { return last_words_; }

 private:
  models::PasswordGuess answer_;
  mutable std::mutex mu_;
  mutable int calls_ = 0;
  mutable std::string last_password_;
  mutable std::vector<std::string> last_words_;
};

TEST(PasswordStrengthCheck, CharacterAndLengthLimitsComeFirst) {
  // An estimate of 1e20 is far above the strong threshold, so any other verdict in this test must
  // come from the limits.
  auto guesser = std::make_shared<FakeGuesser>(models::PasswordGuess{1e20, {}});
  PasswordStrengthCheckUseCase check(guesser);
  struct Case {
    const char* name;
    std::string password;
    PasswordWeakness want;
  };
  // The rows sit on both sides of each limit: 11 and 12, 128 and 129 characters, and 0x7f just
  // above the last printable character. The short and the overlong umlaut rows also break a length
  // limit, which proves that the character check runs first. The NUL row gives its length of 14
  // explicitly; built from the bare literal, the string would end after twelve letters and rate as
  // strong.
  const Case cases[] = {
      {"11 characters", std::string(11, 'x'), consts::PasswordTooShort},
      {"12 characters", std::string(12, 'x'), consts::PasswordStrong},
      {"13 with a blank", "abcdef ghijkl", consts::PasswordStrong},
      {"128 characters", std::string(128, 'x'), consts::PasswordStrong},
      {"129 characters", std::string(129, 'x'), consts::PasswordTooLong},
      {"umlaut, long", "sch\xC3\xB6nes Wetter heute", consts::PasswordASCIIOnly},
      {"umlaut, short", "\xC3\xB6", consts::PasswordASCIIOnly},
      {"umlaut, too long", std::string(200, 'x') + "\xC3\xA4", consts::PasswordASCIIOnly},
      {"tab", "abcdefghijkl\tm", consts::PasswordASCIIOnly},
      {"delete character", "abcdefghijkl\x7f", consts::PasswordASCIIOnly},
      {"NUL", std::string("abcdefghijkl\0m", 14), consts::PasswordASCIIOnly},
      {"empty", "", consts::PasswordTooShort},
  };
  int asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check.Execute(c.password), c.want);
    // With this fake, strong is the verdict of exactly those passwords that got through to it,
    // here three rows.
    if (c.want == consts::PasswordStrong) ++asked;
  }
  // Only passwords within the limits reach the estimator.
  EXPECT_EQ(guesser->calls(), asked);
}

TEST(PasswordStrengthCheck, WeakVerdictsFollowThePartsInOrder) {
  using P = std::vector<PasswordPart>;
  struct Case {
    const char* name;
    double guesses;
    P parts;
    PasswordWeakness want;
  };
  // Rows with two competing kinds list the winner second, so a verdict taken from the first part
  // would fail. 1e10 is exact as a double, which makes the threshold row a true test of "at
  // least".
  const Case cases[] = {
      {"exactly 10^10 is strong", 1e10, P{models::PartDictionary}, consts::PasswordStrong},
      {"just below", 9.999999e9, P{models::PartDictionary}, consts::PasswordCommonWords},
      {"date and own word", 1e5, P{models::PartDate, models::PartOwnWords}, consts::PasswordOwnData},
      {"own word beats leaked", 1e5, P{models::PartCommonPassword, models::PartOwnWords}, consts::PasswordOwnData},
      {"leaked beats spatial", 1e5, P{models::PartSpatial, models::PartCommonPassword}, consts::PasswordLeaked},
      {"spatial", 1e5, P{models::PartDictionary, models::PartSpatial}, consts::PasswordPredictable},
      {"repeat", 1e5, P{models::PartRepeat, models::PartOther}, consts::PasswordPredictable},
      {"sequence", 1e5, P{models::PartSequence}, consts::PasswordPredictable},
      {"date", 1e5, P{models::PartDate}, consts::PasswordPredictable},
      {"words", 1e5, P{models::PartDictionary, models::PartOther}, consts::PasswordCommonWords},
      {"nothing known", 1e5, P{models::PartOther}, consts::PasswordGuessable},
      {"no parts", 1e5, P{}, consts::PasswordGuessable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordStrengthCheckUseCase check(std::make_shared<FakeGuesser>(models::PasswordGuess{c.guesses, c.parts}));
    // Exactly twelve characters with the blank, the shortest password that still reaches the
    // estimator.
    EXPECT_EQ(check.Execute("twelve chars"), c.want);
  }
}

TEST(PasswordStrengthCheck, OwnWordsAreTheTextsAndTheirPieces) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::string> want;
  };
  // Only blanks are trimmed from a whole text, so "Анна С." keeps its dot as "анна с."; its piece
  // "С" is a single character and is dropped. A text that is one word appears twice, once whole
  // and once as its own piece, hence four times "bob" for two texts.
  const Case cases[] = {
      {"dotted handle", {"anna.smith"}, {"anna.smith", "anna", "smith"}},
      {"two-letter handle", {"ab"}, {}},
      {"short pieces dropped", {"jo.smith"}, {"jo.smith", "smith"}},
      {"case and blanks", {"  Anna Smith  "}, {"anna smith", "anna", "smith"}},
      {"duplicates kept", {"bob", "bob"}, {"bob", "bob", "bob", "bob"}},
      {"digits are word characters", {"neo_1999"}, {"neo_1999", "neo", "1999"}},
      {"handle and signature", {"anna.smith", "Анна С."}, {"anna.smith", "anna", "smith", "анна с.", "анна"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OwnWords(c.texts), c.want);
    // The second half sends the same texts through Execute to show that the split words reach the
    // estimator unchanged and in order. The password must be within the limits, or the fake would
    // never be asked and its list would stay empty.
    auto guesser = std::make_shared<FakeGuesser>(models::PasswordGuess{1e20, {}});
    PasswordStrengthCheckUseCase check(guesser);
    (void)check.Execute("a long enough password", c.texts);
    EXPECT_EQ(guesser->last_words(), c.want);
  }
}

// The verdicts with the real estimator, for a user with the handle "anna.smith".
TEST(PasswordStrengthCheck, VerdictsOfTheRealEstimator) {
  PasswordStrengthCheckUseCase check(std::make_shared<adapters::zxcvbn::PasswordGuessAdapter>());
  const std::vector<std::string> own = {"anna.smith"};
  struct Case {
    const char* password;
    PasswordWeakness want;
  };
  // These verdicts rest on the estimator's word lists and scoring as well as on the threshold, so
  // a change to either can move a row. "smithanna!!!" does not contain the handle as typed and is
  // caught through its pieces. The literal in the last row is split because a hex escape takes in
  // every hex digit that follows, and "e" is one.
  const Case cases[] = {
      {"correct horse battery staple", consts::PasswordStrong},
      {"Xk3!p9@qLm2#", consts::PasswordStrong},
      {"anna.smith2024", consts::PasswordOwnData},
      {"smithanna!!!", consts::PasswordOwnData},
      {"password1234", consts::PasswordLeaked},
      {"iloveyou1234", consts::PasswordLeaked},
      {"qwertyuiop123", consts::PasswordLeaked},
      {"qwertyuiop[]", consts::PasswordPredictable},
      {"zxcvbnm,./as", consts::PasswordPredictable},
      {"aaaaaaaaaaaa", consts::PasswordPredictable},
      {"abcdefghijkl", consts::PasswordPredictable},
      {"13.05.1987ab", consts::PasswordPredictable},
      {"batterystaple", consts::PasswordCommonWords},
      {"uniontheatre", consts::PasswordCommonWords},
      {"short", consts::PasswordTooShort},
      {"gr\xC3\xBC\xC3\x9F" "e aus Wien", consts::PasswordASCIIOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(check.Execute(c.password, own), c.want);
  }
}

}  // namespace
}  // namespace hollvane::usecases
