#include "core/lib/text_index.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <unordered_map>

namespace hollvane {
namespace {

TEST(TextIndexTest, EmplaceKeepsTheFirstValueAndAssignReplacesIt) {
  const std::string a = "a", a_again = "a", empty;
  TextIndex<int> index;
  EXPECT_EQ(index.Find("a"), nullptr);
  EXPECT_TRUE(index.Emplace(a, 1));
  EXPECT_FALSE(index.Emplace(a_again, 2));  // equal text elsewhere in memory
  EXPECT_EQ(*index.Find("a"), 1);
  index.Assign(a_again, 3);
  EXPECT_EQ(*index.Find("a"), 3);
  EXPECT_EQ(index.size(), 1u);

  // The empty text is a key like any other, with or without a place of its own.
  EXPECT_EQ(index.Find(""), nullptr);
  EXPECT_TRUE(index.Emplace(std::string_view(), 4));
  EXPECT_EQ(*index.Find(empty), 4);
  EXPECT_EQ(index.size(), 2u);
  // A text that only starts like a key is not that key.
  EXPECT_EQ(index.Find("ab"), nullptr);
}

// Random additions and look-ups, many of them near one another (shared
// prefixes, equal lengths), against the standard map: the same answers at
// every size the index grows through.
TEST(TextIndexTest, AgreesWithAStandardMapThroughItsGrowth) {
  std::mt19937 random(7);
  std::deque<std::string> texts;  // a deque keeps the texts where they are
  std::unordered_map<std::string, int> expected;
  TextIndex<int> index(5);
  auto text = [&] { return "2024/IMG_" + std::to_string(random() % 40000) + ".jpg"; };
  for (int step = 0; step < 60000; ++step) {
    const std::string& key = texts.emplace_back(text());
    const int value = step;
    if (random() % 3 == 0) {
      expected[key] = value;
      index.Assign(key, value);
    } else {
      EXPECT_EQ(index.Emplace(key, value), expected.emplace(key, value).second) << key;
    }
    const std::string probe = text();
    const int* found = index.Find(probe);
    const auto it = expected.find(probe);
    ASSERT_EQ(found != nullptr, it != expected.end()) << probe << " at step " << step;
    if (found) {
      EXPECT_EQ(*found, it->second) << probe;
    }
  }
  EXPECT_EQ(index.size(), expected.size());
  for (const auto& [key, value] : expected) {
    const int* found = index.Find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, value) << key;
  }
}

}  // namespace
}  // namespace hollvane
