/*
 * Checks how errors keep their identity, message and type through wrapping and joining, and how
 * Result carries a value or an error between functions. Two namespace-level sentinels serve as the
 * identities to look for, and FieldError is the typed error with a cause of its own.
 */
#include "core/lib/error.h"

#include <gtest/gtest.h>

#include "core/lib/result.h"

namespace hollvane {
namespace {

const Error kSentinel = errors::New("sentinel");
const Error kOther = errors::New("other");

struct FieldError {
  int code = 0;
  Error cause;
  std::string Message() const { return "field " + std::to_string(code); }
  // Having this method makes the typed node report the cause, which lets Is reach a sentinel
  // behind a FieldError.
  Error Unwrap() const { return cause; }
};

TEST(Error, NullMeansNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.Message(), "");
  EXPECT_FALSE(errors::Wrap(none, "ctx"));
  EXPECT_FALSE(errors::Join(Error(), Error()));
}

TEST(Error, SentinelsMatchByIdentityThroughWraps) {
  Error wrapped = errors::Wrap(errors::Wrap(kSentinel, "inner"), "outer");
  EXPECT_EQ(wrapped.Message(), "outer: inner: sentinel");
  EXPECT_TRUE(errors::Is(wrapped, kSentinel));
  EXPECT_FALSE(errors::Is(wrapped, kOther));
  // Same message, other identity.
  EXPECT_FALSE(errors::Is(errors::New("sentinel"), kSentinel));
}

TEST(Error, WrapWithMessageKeepsTheCause) {
  Error e = errors::WrapWithMessage(kSentinel, "sentinel: more");
  EXPECT_EQ(e.Message(), "sentinel: more");
  EXPECT_TRUE(errors::Is(e, kSentinel));
  // Matching runs from wrapper to cause only: the sentinel's node knows nothing of what wraps it.
  EXPECT_FALSE(errors::Is(kSentinel, e));
}

TEST(Error, JoinMatchesEveryMember) {
  Error j = errors::Join(errors::Wrap(kSentinel, "a"), kOther);
  EXPECT_TRUE(errors::Is(j, kSentinel));
  EXPECT_TRUE(errors::Is(j, kOther));
  EXPECT_EQ(j.Message(), "a: sentinel\nother");
  // Compares by identity, so this holds only because the one remaining member comes back without a
  // new node.
  EXPECT_EQ(errors::Join(Error(), kOther), kOther);
}

TEST(Error, TypedErrorsAreFoundByTypeAndUnwrap) {
  Error e = errors::Wrap(errors::Make(FieldError{7, kSentinel}), "ctx");
  const FieldError* fe = errors::As<FieldError>(e);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fe->code, 7);
  EXPECT_EQ(e.Message(), "ctx: field 7");
  EXPECT_TRUE(errors::Is(e, kSentinel));
  EXPECT_EQ(errors::As<FieldError>(kSentinel), nullptr);
  // The search tries kOther first, finds no causes there, then goes through e's wrap layer to the
  // typed node.
  EXPECT_NE(errors::As<FieldError>(errors::Join(kOther, e)), nullptr);
}

Result<int> Half(int v) {
  if (v % 2 != 0) return errors::Wrap(kSentinel, "odd");
  return v / 2;
}

Result<int> Quarter(int v) {
  HV_ASSIGN_OR_RETURN(int h, Half(v));
  return Half(h);
}

TEST(Result, CarriesValueOrError) {
  // 8 halves to 4 and then to 2.
  Result<int> ok = Quarter(8);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 2);
  EXPECT_FALSE(ok.error());
  // 6 halves to 3, which is odd, so the second Half supplies the error.
  Result<int> bad = Quarter(6);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(errors::Is(bad.error(), kSentinel));
  EXPECT_EQ(bad.value_or(-1), -1);
}

}  // namespace
}  // namespace hollvane
