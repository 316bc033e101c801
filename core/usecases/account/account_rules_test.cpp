#include "core/usecases/account/account_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/data/consts/errors.h"
#include "core/data/repositories/app_state_repository.h"
#include "testing/crypto_fixtures.h"
#include "testing/e2e_fixtures.h"

namespace hollvane::usecases {
namespace {

TEST(AccountHandleRule, TypedHandlesBecomeCanonicalOrAreRefused) {
  struct Case {
    std::string typed;
    std::string want;  // empty: refused
  };
  // The length bounds show in pairs: 20 letters pass and 21 do not, "ab" is refused and "a.b"
  // passes. "m.a.i.l" and "hol_lvane1" are refused because separators are dropped before the
  // reserved names are compared.
  const Case cases[] = {
      {"@Anna.K", "anna.k"},       {"@@anna", ""},          {"a.b", "a.b"},       {"ab.", ""},
      {"a..b", ""},                {"a._b", ""},            {"ab", ""},           {std::string(21, 'a'), ""},
      {std::string(20, 'a'), std::string(20, 'a')},        {"Mail", ""},         {"m.a.i.l", ""},
      {"teamwork", ""},            {"xadminx", ""},         {"helpdesk", ""},     {"hol_lvane1", ""},
      {" anna", ""},               {"anna_lee", "anna_lee"}, {"memo", "memo"},    {"me", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Result<std::string> got = CanonicalAccountHandle(c.typed);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_TRUE(errors::Is(got.error(), consts::ErrHandleInvalid));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Get answers with the preset result whatever the key, so these tests do not prove which key is
// read. The writing methods report success and keep nothing.
class FixedAppState final : public repositories::IAppStateRepository {
 public:
  Result<repositories::AppStateValue> read = repositories::AppStateValue{};
  Result<repositories::AppStateValue> Get(const Context&, const repositories::AppStateKey&) override { return read; }
  Error Set(const Context&, const repositories::AppStateKey&, const std::string&) override { return Error(); }
  Result<bool> CompareAndSet(const Context&, const repositories::AppStateKey&, const std::string&,
                             const std::string&) override {
    return true;
  }
  Result<std::map<repositories::AppStateKey, std::string>> ByPrefix(const Context&, const std::string&) override {
    return std::map<repositories::AppStateKey, std::string>{};
  }
};

class WordsRater final : public IPasswordStrengthCheckUseCase {
 public:
  // Mutable because Execute is const in the interface yet has to record its words.
  mutable std::vector<std::string> seen;
  consts::PasswordWeakness verdict = consts::PasswordStrong;
  consts::PasswordWeakness Execute(std::string_view, const std::vector<std::string>& words) const override {
    seen = words;
    return verdict;
  }
};

TEST(AccountPasswordRule, RatesWithTheHandleAndSignatureAndHidesTheVerdict) {
  FixedAppState state;
  WordsRater rater;
  state.read = repositories::AppStateValue{"Grandma Rose", true};
  EXPECT_FALSE(RequireStrongAccountPassword(Context(), state, rater, "pw", "anna.k"));
  EXPECT_EQ(rater.seen, (std::vector<std::string>{"anna.k", "Grandma Rose"}));

  // The rule compares with PasswordStrong alone, so a bare number does as the weak verdict.
  rater.verdict = static_cast<consts::PasswordWeakness>(2);
  EXPECT_TRUE(errors::Is(RequireStrongAccountPassword(Context(), state, rater, "pw", "anna.k"),
                         consts::ErrEncryptionPasswordWeak));

  // A failed read must come back as itself, not as a weak password.
  const Error broken = errors::New("disk I/O error");
  state.read = broken;
  EXPECT_TRUE(errors::Is(RequireStrongAccountPassword(Context(), state, rater, "pw", "anna.k"), broken));
}

class RecoveryWordsTest : public ::testing::Test {
 protected:
  std::shared_ptr<adapters::e2e::IBip39Adapter> bip_ =
      *adapters::e2e::NewBip39Adapter(adapters::e2e::EmbeddedBip39English());
  testing::ScriptedRandom random_;
  const models::Key key_ = testing::KeyOf(0x5A);
};

TEST_F(RecoveryWordsTest, DrawsThreeDistinctSortedPositionsAgainOnARepeat) {
  // Draws 20, 5, 20 again, then 0: positions 21, 6 and 1.
  const uint8_t draws[] = {0, 0, 0, 20, 0, 0, 0, 5, 0, 0, 0, 20, 0, 0, 0, 0};
  // Each draw takes four bytes, so these 16 bytes make four draws; the third repeats position 21
  // and is thrown away.
  random_.Queue(draws);
  RecoveryWords r = NewRecoveryWords(*bip_, random_, key_);
  EXPECT_EQ(r.Ask(), (std::array<int, 3>{1, 6, 21}));
  ASSERT_EQ(r.Words().size(), 24u);
  const auto phrase = bip_->Phrase(key_);
  EXPECT_TRUE(std::equal(phrase.begin(), phrase.end(), r.Words().begin()));
  EXPECT_EQ(r.Recovery(), key_);
}

TEST_F(RecoveryWordsTest, TypedBackTakesWholeWordsOrFourLetterStems) {
  const uint8_t draws[] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2};
  random_.Queue(draws);
  RecoveryWords r = NewRecoveryWords(*bip_, random_, key_);
  ASSERT_EQ(r.Ask(), (std::array<int, 3>{1, 2, 3}));
  // A reference, not a copy: after Forget below it sees the emptied list.
  const auto& w = r.Words();
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto stem = [](const std::string& s) { return s.size() > 4 ? s.substr(0, 4) : s; };
  EXPECT_TRUE(r.TypedBack({w[0], w[1], w[2]}));
  EXPECT_TRUE(r.TypedBack({"  " + upper(stem(w[0])) + " ", stem(w[1]), w[2]}));
  // Right words in the wrong order fail, as each answer is tied to its position.
  EXPECT_FALSE(r.TypedBack({w[1], w[0], w[2]}));
  // Six letters of a longer word are neither the stem nor the whole. The guards here and below
  // keep each check to words long or short enough for it.
  if (w[0].size() > 6) EXPECT_FALSE(r.TypedBack({w[0].substr(0, 6), w[1], w[2]}));
  if (w[2].size() <= 4 && w[2].size() > 1) EXPECT_FALSE(r.TypedBack({w[0], w[1], w[2].substr(0, w[2].size() - 1)}));
  r.Forget();
  EXPECT_TRUE(r.Words().empty());
  EXPECT_TRUE(r.Recovery().IsZero());
  // The positions are still 1, 2 and 3 here, so the refusal comes from the missing words.
  EXPECT_FALSE(r.TypedBack({w.empty() ? "" : "x", "y", "z"}));
}

}  // namespace
}  // namespace hollvane::usecases
