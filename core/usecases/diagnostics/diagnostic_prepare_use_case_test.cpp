// Preparing diagnostic events from log records: codes, levels, own-source
// frames resolved from the real stack, cleaned metadata and request details,
// and nothing personal.
#include "core/usecases/diagnostics/diagnostic_prepare_use_case.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/adapters/log/stack_frames.h"
#include "core/usecases/diagnostics/diagnostic_event_prepare.h"

namespace hollvane::usecases {
namespace {

// The last two fields are empty here; cleaning fills them with "linux" and "amd64", so the
// metadata of a prepared event differs from this value there.
const models::DiagnosticMetadata kDpMeta{"desktop", "production", "desktop", "1.2.3", "42", "abcdef0", "", ""};

// Logs through a real logger whose only destination is the preparation, so
// the stack is the one a real logging call has.
class DpCapture {
 public:
  // The sink below captures `this`, so a DpCapture must stay where it was built. A copy would
  // share the logger, whose sink would still write to the first object.
  explicit DpCapture(models::DiagnosticMetadata meta = kDpMeta) : prepare_(meta) {
    log_ = adapters::NewConfiguredLoggerAdapter(
        false, true,
        [this](const Context& ctx, const models::LogRecord& r) -> Error {
          // Capture and Resolve both run inside the logging call, while the test body is still on
          // the stack. Each record that reaches the sink replaces the last result, also with
          // nothing when it makes no event.
          last_ = prepare_.Execute(ctx, r);
          return Error();
        },
        [](std::string_view) { return Error(); });
  }
  adapters::ILoggerAdapter& log() { return *log_; }
  // A reference into this object: the next logged record overwrites what it points to, so a test
  // reads it before logging again.
  const std::optional<models::DiagnosticEvent>& last() const { return last_; }

 private:
  DiagnosticPrepareUseCase prepare_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::optional<models::DiagnosticEvent> last_;
};

// The level is a plain number so that tests can use values between the named levels, such as 3 and
// 7. The fixed time lets a test compare the event's timestamp exactly.
models::LogRecord DpRecord(int level, std::string message) {
  models::LogRecord r;
  r.time = FromUnixSeconds(1760000000);
  r.level = static_cast<models::LogLevel>(level);
  r.message = std::move(message);
  return r;
}

// Checks where the level bands change and that a code needs the exact message. Level 3 gives no
// event and 4 a warning; 7 is still a warning and 8 an error; 12 and 16 are fatal.
TEST(DiagnosticPrepareTest, LevelsAndCodes) {
  DiagnosticPrepareUseCase prepare(kDpMeta);
  struct Case {
    int level;
    const char* message;
    const char* code;  // nullptr: no event
    const char* level_word;
  };
  // The code can outrank the level: "http.panic" at level 4 is fatal, not a warning. The last
  // three rows differ from a known message by a trailing space, by letter case, or by an embedded
  // path, and fall back to "unclassified" instead of matching in part.
  const Case cases[] = {
      {0, "close the database", nullptr, ""},
      {3, "close the database", nullptr, ""},
      {4, "close the database", "database.close_failed", "warning"},
      {8, "failed to open sqlite", "database.unavailable", "error"},
      {7, "auth.unavailable", "auth.unavailable", "warning"},
      {4, "http.panic", "http.panic", "fatal"},
      {12, "idempotency: store", "idempotency.store_failed", "fatal"},
      {16, "anything", "unclassified", "fatal"},
      {8, "close the database ", "unclassified", "error"},
      {8, "Close the database", "unclassified", "error"},
      {8, "update: install: rename /home/ann/x: denied", "unclassified", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " @" + std::to_string(c.level));
    auto e = prepare.Execute(Context(), DpRecord(c.level, c.message));
    if (c.code == nullptr) {
      EXPECT_FALSE(e.has_value());
      continue;
    }
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Code.value, c.code);
    EXPECT_EQ(e->Level, c.level_word);
    EXPECT_TRUE(e->Valid());
    EXPECT_EQ(e->Timestamp, FromUnixSeconds(1760000000));
  }
  // Two records alike in every field still need different identifiers, and the two identifiers
  // within one event must differ too, so nothing links one event to another.
  auto a = prepare.Execute(Context(), DpRecord(8, "x"));
  auto b = prepare.Execute(Context(), DpRecord(8, "x"));
  EXPECT_NE(a->UUID, b->UUID);
  EXPECT_NE(a->DistinctID, b->DistinctID);
  EXPECT_NE(a->UUID, a->DistinctID);
  // In the text form of a UUID the version digit follows 8 digits, a hyphen, 4 digits and a
  // hyphen, which is index 14; '4' marks a random UUID.
  EXPECT_EQ(a->UUID[14], '4');
}

// A value outside the accepted set is replaced, not rejected, so bad metadata never prevents an
// event. In the "replaced" row "web" becomes "backend", "staging" becomes "development", and "1.2"
// becomes empty. The third field also depends on the first: "serve" is turned into "desktop" for a
// desktop, while a backend keeps "migrate".
TEST(DiagnosticPrepareTest, MetadataIsCleaned) {
  struct Case {
    const char* name;
    models::DiagnosticMetadata in;
    models::DiagnosticMetadata want;
  };
  const Case cases[] = {
      {"kept", kDpMeta, {"desktop", "production", "desktop", "1.2.3", "42", "abcdef0", "linux", "amd64"}},
      {"replaced", {"web", "staging", "run", "1.2", "12345678901234567", "ABCDEF0", "mac", "arm"},
       {"backend", "development", "serve", "", "", "unknown", "linux", "amd64"}},
      {"desktop command", {"desktop", "test", "serve", "0.0.0", "1", "dev", "", ""},
       {"desktop", "test", "desktop", "0.0.0", "1", "dev", "linux", "amd64"}},
      {"backend command", {"backend", "test", "migrate", "", "8f2c1a9d+dirty", "unknown", "", ""},
       {"backend", "test", "migrate", "", "", "unknown", "linux", "amd64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanDiagnosticMetadata(c.in), c.want);
    // The constructor must give the same result as the free function, since events take their
    // metadata from the use case.
    EXPECT_EQ(DiagnosticPrepareUseCase(c.in).Metadata(), c.want);
  }
}

// Each part is checked by itself, so one bad part does not discard the others. Statuses 99 and 600
// both become 500 while 599 stays. A route passes as a template with "{handle}", but the same
// route with a real handle in it becomes "unknown".
TEST(DiagnosticPrepareTest, RequestDetailsAreAllowListed) {
  struct Case {
    models::DiagnosticHTTP in, want;
  };
  const Case cases[] = {
      {{"GET", "/health", 200}, {"GET", "/health", 200}},
      {{"get", "/auth/v2/handles/ann", 99}, {"unknown", "unknown", 500}},
      {{"PATCH", "/auth/v2/handles/{handle}", 600}, {"PATCH", "/auth/v2/handles/{handle}", 500}},
      {{"OPTIONS", "/client-policy", 599}, {"OPTIONS", "/client-policy", 599}},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeDiagnosticHTTP(c.in), c.want) << c.in.Method << c.in.Route;

  DiagnosticPrepareUseCase prepare(kDpMeta);
  auto scope = std::make_shared<models::DiagnosticScope>();
  // The scope holds a callable and not a value, so the details are supplied by calling it rather
  // than fixed when the scope is made.
  scope->HTTP = [] { return models::DiagnosticHTTP{"POST", "/auth/v2/login/start", 503}; };
  Context ctx = models::WithDiagnosticScope(Context(), scope);
  auto from_ctx = prepare.Execute(ctx, DpRecord(8, "x"));
  ASSERT_TRUE(from_ctx->HTTP.has_value());
  EXPECT_EQ(*from_ctx->HTTP, (models::DiagnosticHTTP{"POST", "/auth/v2/login/start", 503}));

  // Shows which source wins when several are present. The second "http" attribute beats both the
  // first one and the POST request in the context; "other" is ignored although it comes last and
  // holds the same type. The winner is still cleaned: "/private/ann" becomes "unknown" and DELETE
  // with 404 stays.
  models::LogRecord r = DpRecord(8, "x");
  r.attrs.push_back({"http", models::LogValue(models::DiagnosticHTTP{"GET", "/health", 500})});
  r.attrs.push_back({"http", models::LogValue(models::DiagnosticHTTP{"DELETE", "/private/ann", 404})});
  r.attrs.push_back({"other", models::LogValue(models::DiagnosticHTTP{"GET", "/health", 201})});
  auto from_attr = prepare.Execute(ctx, r);
  EXPECT_EQ(*from_attr->HTTP, (models::DiagnosticHTTP{"DELETE", "unknown", 404}));
  // With neither a scope nor an "http" attribute the details are absent, not filled with "unknown"
  // values.
  EXPECT_FALSE(prepare.Execute(Context(), DpRecord(8, "x"))->HTTP.has_value());
}

// Runs the whole path from a real logging call to resolved frames, and checks both where the list
// starts and that each frame in it passes the own-source rules.
TEST(DiagnosticPrepareTest, TheFramesBeginWhereTheProgramLogged) {
  DpCapture capture;
  capture.log().Error("close the database", "disk gone");
  // Has to stay directly below the logging call, because the expected frame line is worked out as
  // one less than this line.
  const int line = __LINE__ - 1;
  ASSERT_TRUE(capture.last().has_value());
  const auto& frames = capture.last()->Frames;
  std::string all;
  // Lists all frames as text, so a failed check shows the whole stack and not just one entry.
  for (const auto& f : frames) all += f.File + ":" + std::to_string(f.Line) + " " + f.Function + "\n";
  // The sink lambda of DpCapture comes first (the test's own logging hook),
  // then this test; nothing of the logger or the diagnostics units.
  auto here = std::find_if(frames.begin(), frames.end(), [](const models::DiagnosticFrame& f) {
    return f.Function.find("TheFramesBeginWhereTheProgramLogged") != std::string::npos;
  });
  ASSERT_NE(here, frames.end()) << all;
  // Index 0 or 1 is accepted: at most the sink lambda may stand before this test. A further frame
  // of the logger or of the preparation would push the index to 2.
  EXPECT_LE(here - frames.begin(), 1) << all;
  EXPECT_EQ(here->File, "core/usecases/diagnostics/diagnostic_prepare_use_case_test.cpp");
  EXPECT_EQ(here->Line, line);
  // A match at position 0 makes this a prefix test. Function names carry a slash after the first
  // namespace, so the prefix is not the plain C++ spelling.
  EXPECT_EQ(here->Function.rfind("hollvane/usecases::", 0), 0u) << here->Function;
  for (const auto& f : frames) {
    EXPECT_TRUE(DiagnosticSource(f.File).second) << f.File;
    EXPECT_TRUE(DiagnosticFunctionOK(f.Function)) << f.Function;
    EXPECT_EQ(f.File.find("logger_adapter"), std::string::npos) << all;
    // The ".cpp" ending matters: this test's own file name contains "diagnostic_prepare_use_case"
    // too, and a shorter pattern would reject the test's legitimate frame.
    EXPECT_EQ(f.File.find("diagnostic_prepare_use_case.cpp"), std::string::npos) << all;
  }
  EXPECT_TRUE(capture.last()->Valid());
}

// Builds a stack of known depth: a call with depth n leaves n + 1 frames of this function, for
// depths n down to 0. Inlining would merge frames and break the counts the tests rely on.
__attribute__((noinline)) void DpRecurse(std::vector<std::uintptr_t>* out, int depth) {
  if (depth == 0) {
    *out = adapters::CaptureStack(0, 64);
    return;
  }
  DpRecurse(out, depth - 1);
  asm volatile("");  // keeps the call from becoming a jump
}

// Depth 40 puts 41 DpRecurse frames on the stack, more than the 32 that are kept. Frames run from
// the innermost outwards, so all 32 must be the recursion; seeing the test body here would mean
// that the wrong end was cut.
TEST(DiagnosticPrepareTest, AtMost32OwnFramesTheInnermostKept) {
  std::vector<std::uintptr_t> stack;
  DpRecurse(&stack, 40);
  auto frames = PrepareDiagnosticEvent("unclassified", "error", Time{}, kDpMeta, stack).Frames;
  ASSERT_EQ(frames.size(), 32u);
  for (const auto& f : frames) EXPECT_NE(f.Function.find("DpRecurse"), std::string::npos) << f.Function;
}

// Addresses are resolved once and remembered: a stack seen again, or one
// sharing addresses with an earlier one, still gets exactly its own frames.
TEST(DiagnosticPrepareTest, RepeatedStacksResolveToTheSameFrames) {
  std::vector<std::uintptr_t> shallow, deep;
  // Depths 3 and 6 give 4 and 7 recursion frames. Both stacks pass through the same code, so they
  // share addresses although their lengths differ.
  DpRecurse(&shallow, 3);
  DpRecurse(&deep, 6);
  // Turns each frame into one string of file, line and function, so two resolutions can be
  // compared as whole lists, order included.
  auto described = [](const std::vector<std::uintptr_t>& stack) {
    std::vector<std::string> out;
    for (const auto& f : PrepareDiagnosticEvent("unclassified", "error", Time{}, kDpMeta, stack).Frames) {
      out.push_back(f.File + ":" + std::to_string(f.Line) + " " + f.Function);
    }
    return out;
  };
  auto recursions = [](const std::vector<std::string>& frames) {
    return std::count_if(frames.begin(), frames.end(),
                         [](const std::string& f) { return f.find("DpRecurse") != std::string::npos; });
  };
  const std::vector<std::string> first = described(shallow);
  // The outer recursion frames return from the same recursive call, so an address can repeat
  // within one stack. Each repeat must give a frame of its own; merging them would lower the count
  // of 4.
  EXPECT_EQ(recursions(first), 4);
  EXPECT_EQ(recursions(described(deep)), 7);
  // Resolved again after the deeper stack, which shares addresses with it: the remembered results
  // must not take over the other stack's frames or length.
  EXPECT_EQ(described(shallow), first);
  EXPECT_EQ(recursions(described(deep)), 7);
}

// Plants private values in the message and in several attributes, then searches the encoded event
// as a whole, so a leak through any field is found, not only through the expected ones.
TEST(DiagnosticPrepareTest, NothingPersonalReachesTheEvent) {
  DpCapture capture;
  const std::string secret = "tok_3f9a8c7e-secret";
  const std::string home_path = "/home/ann.smith/Pictures/Family/2019/img_0001.jpg";
  capture.log().Error("open " + home_path + " with " + secret,
                      {{"path", home_path}, {"token", secret}, {"handle", "ann.smith"}, {"err", errors::New(secret)}});
  ASSERT_TRUE(capture.last().has_value());
  auto json = models::EncodeDiagnosticEvent(*capture.last());
  ASSERT_TRUE(json.ok());
  // "ann.smith" stands in both the path and the handle, and "/home/" catches a path that was
  // shortened instead of dropped.
  for (const std::string& planted : {secret, home_path, std::string("ann.smith"), std::string("/home/")}) {
    EXPECT_EQ(json->find(planted), std::string::npos) << planted << " in " << *json;
  }
  // The message has values built into it, so it equals no known message and gets the fallback
  // code.
  EXPECT_EQ(capture.last()->Code.value, "unclassified");
}

TEST(DiagnosticPrepareTest, OwnSourceAndFunctionNames) {
  struct Case {
    std::string file;
    std::string want;
    bool own;
  };
  // The root is put before "core/..." without a separator, so any needed slash has to be part of
  // the root itself.
  const std::string root = DiagnosticSourceRoot();
  const std::vector<Case> cases = {
      {root + "core/usecases/x.cpp", "core/usecases/x.cpp", true},
      {root + "services/desktop/app/run.cpp", "services/desktop/app/run.cpp", true},
      {"core\\usecases\\x.cpp", "core/usecases/x.cpp", true},
      {root + "third_party/lib.cpp", "third_party/lib.cpp", false},
      {"/usr/include/c++/12/bits/std_function.h", "/usr/include/c++/12/bits/std_function.h", false},
      {root + "core/./x.cpp", "core/./x.cpp", false},
      {root + "core//x.cpp", "core//x.cpp", false},
      {"core/../x.cpp", "core/../x.cpp", false},
      {root + "core/x.txt", "core/x.txt", false},
      {root + "core/" + std::string(130, 'a') + ".cpp", "core/" + std::string(130, 'a') + ".cpp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The path comes back with the root removed and slashes unified even when it is refused, so
    // the path alone says nothing; the second value is what decides.
    auto [source, own] = DiagnosticSource(c.file);
    EXPECT_EQ(source, c.want);
    EXPECT_EQ(own, c.own);
  }
  // Just the first "::" becomes a slash, and a function outside any namespace gets "main." in
  // front.
  EXPECT_EQ(DiagnosticFunctionName("hollvane::usecases::A::f"), "hollvane/usecases::A::f");
  EXPECT_EQ(DiagnosticFunctionName("main"), "main.main");
  // The prefix "hollvane/" has 9 characters, so 119 more make 128, which is accepted, and 120 make
  // 129, which is refused.
  EXPECT_TRUE(DiagnosticFunctionOK("hollvane/" + std::string(119, 'f')));
  EXPECT_FALSE(DiagnosticFunctionOK("hollvane/" + std::string(120, 'f')));
  EXPECT_FALSE(DiagnosticFunctionOK("std::function::operator()"));
  // The right prefix is not enough: a backslash or a line break anywhere in the name refuses it.
  EXPECT_FALSE(DiagnosticFunctionOK("hollvane/a\\b"));
  EXPECT_FALSE(DiagnosticFunctionOK("hollvane/a\nb"));
}

}  // namespace
}  // namespace hollvane::usecases
