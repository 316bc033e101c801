/*
 * Checks policy parsing, the version rules and JSON writing against literal documents and a fixed
 * clock. Sample builds a policy with one row a day before kNow and one a day after it, which the
 * tests reuse and extend. Every time is derived from kNow, so no result depends on when the tests
 * run.
 */
#include "core/data/models/client_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hollvane::models {
namespace {

using ::testing::HasSubstr;

AppVersion V(const char* text) { return ParseAppVersion(text).value(); }

const Time kNow = FromUnixSeconds(1700000000);

// At kNow the 1.2.0 row is in force and the 1.5.0 row is still ahead, so both sides of the time
// comparison are covered. The policy is also non-empty, which lets a test see whether a failed
// parse cleared it.
ClientPolicy Sample() {
  ClientPolicy p;
  p.Revision = 3;
  p.Min = V("1.0.0");
  p.Planned = {{V("1.2.0"), kNow - std::chrono::hours(24)}, {V("1.5.0"), kNow + std::chrono::hours(24)}};
  return p;
}

TEST(ParseClientPolicyTest, ReadsAWholeDocument) {
  ClientPolicy p;
  // Only the first of the four planned rows survives: "1.2" is not X.Y.Z, and the times 0 and -5
  // are not above 0. The unknown member must be ignored, not refused.
  ASSERT_EQ(ParseClientPolicy(R"({"schema":1,"revision":7,"min":"1.2.3","unknown":true,
      "planned":[{"min":"2.0.0","at":1800000000},{"min":"1.2","at":1800000001},{"min":"3.0.0","at":0},
                 {"min":"3.0.0","at":-5}],
      "integrations":{"google_client_id":"abc.apps"}})",
                              p),
            Error());
  EXPECT_EQ(p.Revision, 7);
  EXPECT_EQ(p.Min, V("1.2.3"));
  ASSERT_EQ(p.Planned.size(), 1u) << "rows with an unreadable min or a time of 0 or less are dropped";
  EXPECT_EQ(p.Planned[0].Min, V("2.0.0"));
  EXPECT_EQ(p.Planned[0].At, FromUnixSeconds(1800000000));
  EXPECT_EQ(p.Integrations.GoogleClientID, "abc.apps");

  // Parsing into the same `p` again shows that the planned row and the identifier of the first
  // document do not linger when the second one leaves them out.
  ASSERT_EQ(ParseClientPolicy(R"({"schema":1,"revision":1,"min":"0.1.0"})", p), Error());
  EXPECT_TRUE(p.Planned.empty());
  EXPECT_EQ(p.Integrations.GoogleClientID, "");
}

TEST(ParseClientPolicyTest, RefusesBadDocumentsAndKeepsNothingOfThem) {
  struct Case {
    const char* doc;
    const char* want;
  };
  const std::vector<Case> cases = {
      {R"({"schema":1,"revision":0,"min":"1.0.0"})", "client policy: revision 0"},
      {R"({"schema":1,"revision":-4,"min":"1.0.0"})", "client policy: revision -4"},
      {R"({"schema":2,"revision":1,"min":"1.0.0"})", "client policy: schema 2"},
      {R"({"revision":1,"min":"1.0.0"})", "client policy: schema 0"},
      {R"({"schema":2,"revision":0,"min":"x"})", "client policy: schema 2"},  // schema is checked first
      {R"({"schema":1,"revision":1,"min":"1.0"})", "client policy: version \"1.0\" is not X.Y.Z"},
      {R"({"schema":1,"revision":1})", "client policy: version \"\" is not X.Y.Z"},
      {R"({"schema":1,"revision":1,"min":"1.0.0")", "client policy: [json.exception.parse_error"},
      {"", "client policy: [json.exception.parse_error"},
      {"[]", "client policy: document is not an object"},
      {R"({"schema":"1","revision":1,"min":"1.0.0"})", "client policy: schema is not a 64-bit integer"},
      {R"({"schema":1,"revision":1.5,"min":"1.0.0"})", "client policy: revision is not a 64-bit integer"},
      {R"({"schema":1,"revision":18446744073709551615,"min":"1.0.0"})",
       "client policy: revision is not a 64-bit integer"},
      {R"({"schema":1,"revision":1,"min":7})", "client policy: min is not a string"},
      {R"({"schema":1,"revision":1,"min":"1.0.0","planned":{}})", "client policy: planned is not an array"},
      {R"({"schema":1,"revision":1,"min":"1.0.0","planned":[5]})", "client policy: a planned row is not an object"},
      {R"({"schema":1,"revision":1,"min":"1.0.0","planned":[{"min":"2.0.0","at":"soon"}]})",
       "client policy: at is not a 64-bit integer"},
      {R"({"schema":1,"revision":1,"min":"1.0.0","integrations":[]})",
       "client policy: integrations is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // Starting from a filled policy makes the last check meaningful; with an empty one, a parse
    // that left its target alone would pass as well.
    ClientPolicy p = Sample();
    const Error err = ParseClientPolicy(c.doc, p);
    ASSERT_TRUE(static_cast<bool>(err));
    // Only the start is compared, since the rest of a parse error is the JSON library's own
    // wording.
    EXPECT_THAT(err.Message(), ::testing::StartsWith(c.want));
    EXPECT_EQ(p, ClientPolicy()) << "a failed parse leaves the empty policy";
  }
}

TEST(ParseClientPolicyTest, AFarFuturePlannedTimeDoesNotWrapIntoThePast) {
  ClientPolicy p;
  // Multiplied by 1'000'000'000 in wrapping 64-bit arithmetic, this time would become
  // -1'000'000'000, one second before the epoch. The row would then be in force at once and 1.0.0
  // would be refused.
  ASSERT_EQ(ParseClientPolicy(R"({"schema":1,"revision":1,"min":"1.0.0",
                                  "planned":[{"min":"9.0.0","at":9223372036854775807}]})",
                              p),
            Error());
  ASSERT_EQ(p.Planned.size(), 1u);
  EXPECT_GT(p.Planned[0].At, kNow);
  EXPECT_TRUE(p.Allows(V("1.0.0"), kNow)) << "a raise far in the future is not in force now";
}

TEST(ClientPolicyTest, ThresholdAllowsAndAnnounced) {
  ClientPolicy p = Sample();
  EXPECT_EQ(p.Threshold(kNow), V("1.2.0"));
  p.Planned.push_back({V("0.9.0"), kNow - std::chrono::hours(1)});
  EXPECT_EQ(p.Threshold(kNow), V("1.2.0")) << "a lower past row does not lower the minimum";
  EXPECT_EQ(p.Threshold(kNow + std::chrono::hours(24)), V("1.5.0")) << "a row takes effect at its time";

  EXPECT_TRUE(p.Allows(V("0.0.0"), kNow));
  EXPECT_FALSE(p.Allows(V("1.1.9"), kNow));
  EXPECT_TRUE(p.Allows(V("1.2.0"), kNow));

  const Time t1 = kNow + std::chrono::hours(1);
  const Time t2 = kNow + std::chrono::hours(2);
  ClientPolicy q;
  q.Revision = 1;
  q.Min = V("1.0.0");
  // The later row stands first, so picking by position instead of by time would give 1.5.0. The
  // two rows at t1 then test that the first of equal times wins.
  q.Planned = {{V("1.5.0"), t2}, {V("1.4.0"), t1}, {V("1.6.0"), t1}};
  ASSERT_TRUE(q.Announced(V("1.3.0"), kNow).has_value());
  EXPECT_EQ(*q.Announced(V("1.3.0"), kNow), (PlannedThreshold{V("1.4.0"), t1})) << "earliest, first of equal times";
  ASSERT_TRUE(q.Announced(V("1.4.0"), kNow).has_value());
  // For 1.4.0 its own row is no raise, which leaves 1.5.0 at t2 and 1.6.0 at t1; the earlier time
  // wins although its version is higher.
  EXPECT_EQ(q.Announced(V("1.4.0"), kNow)->Min, V("1.6.0"));
  EXPECT_FALSE(q.Announced(V("1.6.0"), kNow).has_value()) << "no row above the running version";
  EXPECT_FALSE(q.Announced(V("0.0.0"), kNow).has_value());
  EXPECT_FALSE(q.Announced(V("1.3.0"), t2).has_value()) << "rows at or before now are in force, not announced";
}

TEST(ClientPolicyTest, MarshalJsonRoundTrips) {
  ClientPolicy bare;
  bare.Revision = 2;
  bare.Min = V("1.0.0");
  // The exact text fixes the member order, the empty "planned" array and the absence of
  // "integrations".
  EXPECT_EQ(bare.MarshalJSON().value(), R"({"schema":1,"revision":2,"min":"1.0.0","planned":[]})");

  ClientPolicy full = Sample();
  full.Integrations.GoogleClientID = "id-1";
  const std::string text = full.MarshalJSON().value();
  EXPECT_THAT(text, HasSubstr(R"("integrations":{"google_client_id":"id-1"})"));
  // 1700086400 is kNow plus 86400 seconds, the second row of Sample.
  EXPECT_THAT(text, HasSubstr(R"({"min":"1.5.0","at":1700086400})"));
  ClientPolicy back;
  ASSERT_EQ(ParseClientPolicy(text, back), Error());
  // Equality covers the planned times too, which works because kNow and its offsets are whole
  // seconds and "at" carries no fraction.
  EXPECT_EQ(back, full);
}

}  // namespace
}  // namespace hollvane::models
