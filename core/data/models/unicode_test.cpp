#include "core/data/models/unicode.h"

#include <gtest/gtest.h>

namespace hollvane::models {
namespace {

TEST(Unicode, NfcAndFolding) {
  const std::string nfd = "e\xCC\x81";  // e + combining acute
  const std::string nfc = "\xC3\xA9";   // é
  EXPECT_EQ(ToNfc(nfd), nfc);
  EXPECT_TRUE(IsNfc(nfc));
  EXPECT_FALSE(IsNfc(nfd));
  EXPECT_FALSE(IsNfc("\xFF"));
  EXPECT_EQ(FoldCase("Stra\xC3\x9F" "E"), FoldCase("STRASSE"));
  // Invalid bytes are kept, not replaced.
  EXPECT_EQ(ToNfc("a\xFF" "b"), "a\xFF" "b");
}

TEST(Unicode, TrimSpaceUsesTheWhiteSpaceSet) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},  // line and paragraph separators
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {" \xFF ", "\xFF"},
      {" \t\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TrimSpace(c.in), c.want);
  }
}

TEST(Unicode, ToLowerMapsEachCodePoint) {
  EXPECT_EQ(ToLower("AbC"), "abc");
  EXPECT_EQ(ToLower("\xD0\x9F\xD1\x80\xD0\x98"), "\xD0\xBF\xD1\x80\xD0\xB8");  // ПрИ -> при
  EXPECT_EQ(ToLower("A\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace hollvane::models
