/*
 * Checks the log handlers by feeding them hand-made records and looking at what comes out at the
 * far end. Record fixes the time and the message, so level and attributes are what varies, and
 * AttrsJson turns nested attributes into JSON that compares in one step. The far ends are a
 * recording function, a handler that counts and then fails, and a string, so no console or file is
 * involved. A default-constructed Error stands for success.
 */
#include "core/data/adapters/log/log_handlers.h"

#include <gtest/gtest.h>

namespace hollvane::adapters {
namespace {

using models::LogAttr;
using models::LogLevel;
using models::LogRecord;
using nlohmann::json;

// The attributes as one JSON array of single-member objects, so repeated
// keys stay visible.
json AttrsJson(const std::vector<LogAttr>& attrs) {
  json out = json::array();
  for (const LogAttr& a : attrs) {
    json member;
    // A group is an attribute whose value holds fields, so the recursion renders it as a nested
    // array: group g with b=2 becomes {"g":[{"b":2}]}.
    if (a.value.IsFields()) {
      member[a.key] = AttrsJson(a.value.Fields());
    } else {
      member[a.key] = json(a.value.Json());
    }
    out.push_back(member);
  }
  return out;
}

LogRecord Record(LogLevel level, std::vector<LogAttr> attrs) {
  LogRecord r;
  r.time = FromUnixSeconds(1700000000);
  r.level = level;
  r.message = "m";
  r.attrs = std::move(attrs);
  return r;
}

TEST(LogRecordHandlerTest, NestsAttributesInTheGroupsOpenWhenTheyWereAdded) {
  std::vector<LogRecord> seen;
  auto base = std::make_shared<LogRecordHandler>([&](const Context&, const LogRecord& r) {
    seen.push_back(r);
    return Error();
  });
  // Groups are not merged afterwards. b is added with only g open, c arrives with g and h open, so
  // g shows up twice in the result.
  auto h = base->WithAttrs({{"a", 1}})->WithGroup("g")->WithAttrs({{"b", 2}})->WithGroup("h");
  ASSERT_EQ(h->Handle(Context::Background(), Record(LogLevel::kDebug, {{"c", 3}})), Error());
  // The handlers it came from are unchanged.
  ASSERT_EQ(base->Handle(Context::Background(), Record(LogLevel::kInfo, {{"c", 3}})), Error());

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(AttrsJson(seen[0].attrs), json::parse(R"([{"a":1},{"g":[{"b":2}]},{"g":[{"h":[{"c":3}]}]}])"));
  EXPECT_EQ(seen[0].message, "m");
  EXPECT_EQ(seen[0].level, LogLevel::kDebug);
  EXPECT_EQ(AttrsJson(seen[1].attrs), json::parse(R"([{"c":3}])"));
  // An empty group name opens no group and gives back the same handler.
  EXPECT_EQ(base->WithGroup(""), base);
}

TEST(LogHandlersTest, BelowWarningFilterAndFanOut) {
  // Fails on purpose after counting, so a success from the MultiHandler below shows that it
  // dropped the error.
  struct Counting : ILogHandler {
    LogLevel min;
    int handled = 0;
    explicit Counting(LogLevel m) : min(m) {}
    bool Enabled(LogLevel l) const override { return l >= min; }
    Error Handle(const Context&, const LogRecord&) override {
      ++handled;
      return errors::New("destination failed");
    }
    std::shared_ptr<ILogHandler> WithAttrs(std::vector<LogAttr>) override { return shared_from_this(); }
    std::shared_ptr<ILogHandler> WithGroup(std::string_view) override { return shared_from_this(); }
  };
  auto debug = std::make_shared<Counting>(LogLevel::kDebug);
  auto errors_only = std::make_shared<Counting>(LogLevel::kError);
  BelowWarningHandler below(debug);
  struct Case {
    LogLevel level;
    bool below_takes;
  };
  for (const Case& c : {Case{LogLevel::kDebug, true}, Case{LogLevel::kInfo, true}, Case{LogLevel::kWarn, false},
                        Case{LogLevel::kError, false}}) {
    SCOPED_TRACE(models::LogLevelText(c.level));
    EXPECT_EQ(below.Enabled(c.level), c.below_takes);
  }

  // errors_only can be reached in two ways. A warning is refused on both: the filter takes only
  // levels below it, and the handler starts at error. An error gets through only on the direct
  // way, hence one call and not two.
  MultiHandler multi({std::make_shared<BelowWarningHandler>(errors_only), errors_only});
  EXPECT_FALSE(multi.Enabled(LogLevel::kWarn));
  EXPECT_TRUE(multi.Enabled(LogLevel::kError));
  // Errors of destinations are not reported, and each destination that
  // takes the level gets the record.
  EXPECT_EQ(multi.Handle(Context::Background(), Record(LogLevel::kError, {})), Error());
  EXPECT_EQ(errors_only->handled, 1);
}

TEST(JsonLogHandlerTest, GroupsBecomeNestedObjects) {
  std::string out;
  auto sink = std::make_shared<LogOutput>();
  sink->write = [&](std::string_view t) {
    out += t;
    return Error();
  };
  auto h = std::make_shared<JsonLogHandler>(sink, LogLevel::kInfo)->WithGroup("req")->WithAttrs({{"id", 7}});
  EXPECT_FALSE(h->Enabled(LogLevel::kDebug));
  ASSERT_EQ(h->Handle(Context::Background(), Record(LogLevel::kInfo, {{"status", 200}})), Error());
  // back() on an empty string is undefined, so the test stops here when nothing was written.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // Both group attributes are written, as the record has them.
  EXPECT_NE(out.find(R"("msg":"m","req":{"id":7},"req":{"status":200}})"), std::string::npos) << out;
}

// A level between two names is written as the name below it plus the distance: 2 is INFO+2, 12 is
// ERROR+4. Under the lowest name the distance is negative, so -6 is DEBUG-2.
TEST(LogLevelTextTest, NamesLevelsAndOffsets) {
  struct Case {
    int level;
    const char* want;
  };
  for (const Case& c : {Case{-4, "DEBUG"}, Case{0, "INFO"}, Case{4, "WARN"}, Case{8, "ERROR"}, Case{12, "ERROR+4"},
                        Case{2, "INFO+2"}, Case{-6, "DEBUG-2"}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(models::LogLevelText(static_cast<LogLevel>(c.level)), c.want);
  }
}

}  // namespace
}  // namespace hollvane::adapters
