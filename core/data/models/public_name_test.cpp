/*
 * Checks the rules for account handles and authentication origins with tables of accepted and
 * refused texts. The refused rows mostly differ from a good one in a single point, so a failure,
 * named by SCOPED_TRACE, shows which rule has changed.
 */
#include "core/data/models/public_name.h"

#include <gtest/gtest.h>

namespace hollvane::models {
namespace {

TEST(PublicName, ValidHandles) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The row with letters outside ASCII is five bytes long, within the length limits, so it is
  // refused for its bytes and not for its size.
  const Case cases[] = {
      {"abc", true},
      {"a.b_c", true},
      {"Ann.Lee", true},
      {"a1b2c3d4e5f6g7h8i9j0", true},   // 20 bytes
      {"a1b2c3d4e5f6g7h8i9j0k", false}, // 21 bytes
      {"ab", false},
      {"a..b", false},
      {"a._b", false},
      {"_ab", false},
      {"ab.", false},
      {"a-b", false},
      {"a b", false},
      {"@abc", false},
      {"\xC3\xA9t\xC3\xA9", false},  // letters outside ASCII
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NewPublicName(c.text).Valid(), c.valid);
  }
}

TEST(PublicName, CanonicalIsTheLowerCaseForm) {
  const PublicName name = NewPublicName("Ann.Lee");
  EXPECT_EQ(name.Entered(), "Ann.Lee");
  EXPECT_EQ(name.Canonical(), "ann.lee");
  EXPECT_FALSE(name.IsCanonical());
  EXPECT_TRUE(NewPublicName("ann.lee").IsCanonical());
  // This text is already in lower case, so the refusal comes from the handle rules.
  EXPECT_FALSE(NewPublicName("a..b").IsCanonical());
}

TEST(PublicName, ConfirmedByATypedHandle) {
  const PublicName name = NewPublicName("ann.lee");
  struct Case {
    std::string typed;
    bool confirmed;
  };
  // "  @Ann.LEE \t" is trimmed, loses its "@" and is lowered to "ann.lee". The ideographic space
  // is a literal of its own because the "a" after it is a hex digit and would be read into the
  // escape.
  const Case cases[] = {
      {"ann.lee", true},
      {"  @Ann.LEE \t", true},
      {"\xE3\x80\x80" "ann.lee", true},  // ideographic space is white space
      {"@@ann.lee", false},               // only one "@" is dropped
      {"ann_lee", false},
      {"ann.le", false},
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(name.ConfirmedBy(c.typed), c.confirmed);
  }
}

TEST(AuthOrigin, ValidTransport) {
  struct Case {
    std::string origin;
    bool valid;
  };
  const Case cases[] = {
      {"https://auth.example.com", true},
      {"https://auth.example.com:8443", true},
      {"http://localhost", true},
      {"http://localhost:8080", true},
      {"http://127.0.0.1", true},
      {"http://127.9.8.7:1", true},
      {"http://[::1]", true},
      {"http://[::1]:9000", true},
      {"https://[2001:db8::1]", true},
      {"http://example.com", false},
      {"http://10.0.0.1", false},
      {"http://[::2]", false},
      {"http://LOCALHOST", false},
      {"http://localhost.example", false},
      {"https://auth.example.com/", false},
      {"https://auth.example.com/x", false},
      {"https://auth.example.com?", false},
      {"https://auth.example.com?a=1", false},
      {"https://auth.example.com#f", false},
      {"https://user@auth.example.com", false},
      {"HTTPS://auth.example.com", false},
      {"ftp://auth.example.com", false},
      {"https://", false},
      {"https://:443", false},
      {"https://host:44a", false},
      {"https://h%41st", false},
      {"https://[::1", false},
      {"https://" + std::string(248, 'a'), false},  // 256 bytes
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(AuthOrigin{c.origin}.ValidTransport(), c.valid);
  }
}

}  // namespace
}  // namespace hollvane::models
