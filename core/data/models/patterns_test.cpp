/*
 * Tries the text patterns on inputs at the edges of what they accept, then checks case folding,
 * NFC and UTF-8 validity. The pattern rows share one table, while the last test moves good and
 * broken byte sequences through a long ASCII text.
 */
#include "core/data/models/patterns.h"

#include <gtest/gtest.h>

#include "core/data/models/unicode.h"

namespace hollvane::models {
namespace {

TEST(PatternsTest, MatchWhatTheyDescribe) {
  struct Case {
    // A reference is enough, since each pattern is a static that outlives the table.
    const std::regex& re;
    std::string text;
    bool match;
  } cases[] = {
      {patterns::AppVersion(), "0.0.0", true},
      {patterns::AppVersion(), "1.20.300", true},
      {patterns::AppVersion(), "123456789.0.1", true},
      {patterns::AppVersion(), "1234567890.0.1", false},
      {patterns::AppVersion(), "01.2.3", false},
      {patterns::AppVersion(), "1.2", false},
      {patterns::AppVersion(), "1.2.3\n", false},
      {patterns::TypedDay(), "5.3.1950", true},
      {patterns::TypedDay(), "05.03.1950", true},
      {patterns::TypedDay(), "5.3.50", false},
      {patterns::TypedMonth(), "3.1950", true},
      {patterns::TypedMonth(), "123.1950", false},
      {patterns::TypedYear(), "1950", true},
      {patterns::TypedYear(), "195", false},
      {patterns::StoredPartialDate(), "1950", true},
      {patterns::StoredPartialDate(), "1950-03", true},
      {patterns::StoredPartialDate(), "1950-03-05", true},
      {patterns::StoredPartialDate(), "1950-3-5", false},
      {patterns::StoredPartialDate(), "1950--05", false},
      {patterns::PublicName(), "anna.k_2", true},
      {patterns::PublicName(), "a", true},
      {patterns::PublicName(), "anna..k", false},
      {patterns::PublicName(), "_anna", false},
      {patterns::PublicName(), "anna.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // regex_match must consume the whole text, so the newline in "1.2.3\n" makes it fail.
    EXPECT_EQ(std::regex_match(c.text, c.re), c.match);
  }
}

TEST(UnicodeTest, FoldCaseJoinsCaseAndNormalForm) {
  EXPECT_EQ(FoldCase("Photos"), FoldCase("PHOTOS"));
  // The literal is split before "e" because a hex escape takes all the hex digits after it, and
  // would read 9Fe as one value.
  EXPECT_EQ(FoldCase("Stra\xC3\x9F" "e"), FoldCase("STRASSE"));          // ß folds to ss
  EXPECT_EQ(FoldCase("\xC3\x89t\xC3\xA9"), FoldCase("E\xCC\x81t\xC3\xA9"));  // composed vs decomposed
  EXPECT_TRUE(IsNfc("\xC3\xA9"));
  // This is valid UTF-8, but é has a composed form, so it is not NFC. The next text is not UTF-8
  // at all and must also give false.
  EXPECT_FALSE(IsNfc("e\xCC\x81"));
  EXPECT_FALSE(IsNfc("\xFF"));
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_FALSE(IsValidUtf8("\xC3"));  // truncated sequence
}

// Long ASCII runs are checked a word at a time: a bad byte, or a sequence
// cut short, is found wherever it falls against those words.
TEST(UnicodeTest, AFaultIsFoundAtAnyPlaceInALongText) {
  const std::string ascii(40, 'a');
  // The end position is included, so the cut-short sequence is also tried with nothing after it.
  for (size_t at = 0; at <= ascii.size(); ++at) {
    SCOPED_TRACE(at);
    std::string text = ascii;
    // insert changes text in place, which is why it is reset from ascii before the next try.
    EXPECT_TRUE(IsValidUtf8(text.insert(at, "\xD0\x94")));  // Д
    text = ascii;
    EXPECT_FALSE(IsValidUtf8(text.insert(at, "\xFF")));
    text = ascii;
    EXPECT_FALSE(IsValidUtf8(text.insert(at, "\xE2\x82")));  // € without its last byte
  }
  EXPECT_FALSE(IsValidUtf8(ascii + "\xC3"));
}

}  // namespace
}  // namespace hollvane::models
