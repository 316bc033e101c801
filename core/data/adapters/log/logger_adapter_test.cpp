/*
 * Runs the whole logger as the program builds it and checks what arrives at the console, the log
 * file and the sink. The fixture points HOME at a temp folder, so NewConfiguredLoggerAdapter
 * writes its file there; Captured stands in for the console and RecordingSink for the diagnostics
 * side. A test builds a logger, logs, then reads the results back through FileLines, Text or
 * Records. HOME has to be set before the logger is built, because the file path is worked out at
 * that moment.
 */
#include "core/data/adapters/log/logger_adapter.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/data/models/diagnostic_event.h"
#include "core/data/models/auth_session.h"
#include "core/data/models/redacted.h"
#include "testing/gzip_files.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using models::LogLevel;
using models::LogRecord;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;
using testing::Gunzip;

// A record that holds a token, with a JSON form that carries the secret
// (as a careless storage format would); its log form must not.
struct FakeSession {
  // Supplies the log form "models.FakeSession(redacted)", which has to win over the to_json below.
  HV_REDACTED_TEXT(FakeSession)
  std::string token = "tok-SECRET-123";
};
void to_json(json& j, const FakeSession& s) { j = json{{"token", s.token}}; }

// A plain record with a JSON form only.
struct Point {
  int x = 0;
  int y = 0;
};
void to_json(json& j, const Point& p) { j = json{{"x", p.x}, {"y", p.y}}; }

// Collects console text in memory. The lock is there because a logger may write from several
// threads. The writer keeps a pointer to this object, so the object must outlive any logging
// through it.
class Captured {
 public:
  LogWriter Writer() {
    return [this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mu_);
      text_ += text;
      return Error();
    };
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// Keeps what the sink was given, the record and the HTTP details found in its context, at the same
// index in two lists. Its function returns an error each time, so tests that use it also show that
// sink errors do not disturb the logger.
class RecordingSink {
 public:
  models::LogSink Sink() {
    return [this](const Context& ctx, const LogRecord& record) {
      std::lock_guard<std::mutex> lock(mu_);
      records_.push_back(record);
      // Looked up during the call, while the caller's context is at hand; a context without a
      // scope gives an empty optional.
      http_.push_back(models::DiagnosticHTTPFromContext(ctx));
      return errors::New("sink errors are ignored");
    };
  }
  std::vector<LogRecord> Records() {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
  }
  std::vector<std::optional<models::DiagnosticHTTP>> HTTP() {
    std::lock_guard<std::mutex> lock(mu_);
    return http_;
  }

 private:
  std::mutex mu_;
  std::vector<LogRecord> records_;
  std::vector<std::optional<models::DiagnosticHTTP>> http_;
};

// Points HOME at a fresh temp folder for the test's lifetime.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    // Copied at once, since the setenv below may invalidate the pointer from getenv. The optional
    // tells an unset HOME from an empty one, so TearDown can restore either.
    if (old) old_home_ = old;
    ::setenv("HOME", home_.str().c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) {
      ::setenv("HOME", old_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  fs::path LogPath() const { return home_.path() / ".hollvane" / "logs" / "hollvane.log"; }

  // Parses the current log file line by line. parse throws on a line that is not complete JSON, so
  // a torn or mixed line fails the calling test. Rotated backups are not read.
  std::vector<json> FileLines() const {
    std::vector<json> lines;
    std::istringstream in(testing::ReadFile(LogPath()));
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  testing::TempDir home_;
  std::optional<std::string> old_home_;
  Captured console_;
};

TEST_F(LoggerTest, JsonLineHoldsTimeLevelMessageAndAttributesInOrder) {
  auto log = NewConfiguredLoggerAdapter(true, false, {}, console_.Writer());
  // b is given before a, so keeping the order can be told apart from sorting the keys.
  log->Info("x", {{"b", "y"}, {"a", 1}});
  log->Warn("w", 5);
  log->Plain("p");
  log->Error("e", Point{3, 4});

  std::vector<json> lines = FileLines();
  ASSERT_EQ(lines.size(), 4u);
  // Members in their written order: time, level, msg, then the attributes.
  const std::string all = testing::ReadFile(LogPath());
  // Order is checked on the raw text, because the parsed json type sorts its keys.
  const std::string first = all.substr(0, all.find('\n'));
  EXPECT_LT(first.find("\"time\""), first.find("\"level\""));
  EXPECT_LT(first.find("\"level\""), first.find("\"msg\""));
  EXPECT_LT(first.find("\"msg\""), first.find("\"b\""));
  EXPECT_LT(first.find("\"b\""), first.find("\"a\""));

  EXPECT_EQ(lines[0]["level"], "INFO");
  EXPECT_EQ(lines[0]["msg"], "x");
  EXPECT_EQ(lines[0]["a"], 1);
  EXPECT_EQ(lines[0]["b"], "y");
  // A list of attributes is spread over its keys; "data" is only for a single value.
  EXPECT_FALSE(lines[0].contains("data"));
  EXPECT_TRUE(ParseRfc3339(lines[0]["time"].get<std::string>()).has_value()) << lines[0]["time"];

  EXPECT_EQ(lines[1]["level"], "WARN");
  EXPECT_EQ(lines[1]["data"], 5);

  EXPECT_EQ(lines[2]["level"], "INFO");
  // The member is checked first because operator[] adds a missing key as null, and the next check
  // would then pass without any "data" in the file.
  ASSERT_TRUE(lines[2].contains("data"));
  EXPECT_TRUE(lines[2]["data"].is_null());

  EXPECT_EQ(lines[3]["level"], "ERROR");
  EXPECT_EQ(lines[3]["data"], (json{{"x", 3}, {"y", 4}}));
}

// Puts one value of each kind under the key "v" and compares the JSON read back from the file.
// Absent things, such as a success Error or an empty optional, become null. Durations are written
// in nanoseconds, so 1500 ms gives 1500000000, and times as UTC text, so 1700000000 gives
// 2023-11-14T22:13:20Z.
TEST_F(LoggerTest, ValuesTakeTheirLogForms) {
  const Error err = errors::Wrap(errors::New("disk full"), "write album 3");
  const std::map<std::string, int> counts{{"albums", 2}, {"photos", 7}};
  struct Case {
    const char* name;
    models::LogValue value;
    json want;
  };
  const std::vector<Case> cases = {
      {"error", err, "write album 3: disk full"},
      {"no error", Error(), nullptr},
      {"text", std::string("a b"), "a b"},
      {"bool", true, true},
      {"double", 1.5, 1.5},
      {"optional empty", std::optional<int>(), nullptr},
      {"optional set", std::optional<int>(4), 4},
      {"vector", std::vector<int>{1, 2}, json::array({1, 2})},
      {"duration", std::chrono::milliseconds(1500), 1500000000},
      {"time", FromUnixSeconds(1700000000), "2023-11-14T22:13:20Z"},
      {"nested map", models::LogFields{{"inner", counts}}, json{{"inner", {{"albums", 2}, {"photos", 7}}}}},
  };
  auto log = NewConfiguredLoggerAdapter(true, false, {}, console_.Writer());
  for (const Case& c : cases) log->Info(c.name, {{"v", c.value}});
  log->Info("map", counts);

  std::vector<json> lines = FileLines();
  ASSERT_EQ(lines.size(), cases.size() + 1);
  // The calls came from one thread, so line i belongs to case i; the map logged last is the extra
  // line.
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(lines[i]["v"], cases[i].want);
  }
  // A map at the top becomes one attribute per key.
  EXPECT_EQ(lines.back()["albums"], 2);
  // The values of the map arrive as numbers, as they would in a nested map.
  EXPECT_EQ(lines.back()["photos"], 7);
  EXPECT_FALSE(lines.back().contains("data"));
}

TEST_F(LoggerTest, SecretRecordsAreWrittenOnlyAsTheirRedactedText) {
  RecordingSink sink;
  auto log = NewConfiguredLoggerAdapter(true, false, sink.Sink(), console_.Writer());
  const FakeSession session;
  // Guards the test itself: if the JSON form held no secret, its absence from the logs would prove
  // nothing.
  ASSERT_EQ(json(session)["token"], "tok-SECRET-123") << "the JSON form does carry the secret";
  log->Warn("session", session);
  // The redaction has to hold inside containers too, where the elements are converted one at a
  // time.
  log->Error("nested", {{"s", session}, {"list", std::vector<FakeSession>{session}},
                        {"map", std::map<std::string, FakeSession>{{"k", session}}}});
  // Pretty JSON takes the same redacted form, here as a plain JSON string, so it succeeds.
  ASSERT_EQ(log->LargeJSON(session), Error());
  // A session type from the models, besides the fake one, with a secret in two of its fields.
  models::AuthSession real;
  real.Access = "access-SECRET-token";
  real.Refresh = "refresh-SECRET-token";
  log->Info("auth", {{"session", real}});

  const std::string file = testing::ReadFile(LogPath());
  const std::string console = console_.Text();
  for (const std::string& out : {file, console}) {
    EXPECT_THAT(out, Not(HasSubstr("SECRET")));
    EXPECT_THAT(out, HasSubstr("models.FakeSession(redacted)"));
  }
  EXPECT_THAT(file, HasSubstr("models.AuthSession(redacted)"));
  std::vector<json> lines = FileLines();
  // Four calls were made: session, nested, the LargeJSON text and auth.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["data"], "models.FakeSession(redacted)");
  EXPECT_EQ(lines[1]["s"], "models.FakeSession(redacted)");
  EXPECT_EQ(lines[1]["list"], json::array({"models.FakeSession(redacted)"}));
  EXPECT_EQ(lines[1]["map"]["k"], "models.FakeSession(redacted)");

  // The sink cannot reach the record behind the text either.
  std::vector<LogRecord> records = sink.Records();
  ASSERT_EQ(records.size(), 4u);
  ASSERT_EQ(records[0].attrs.size(), 1u);
  EXPECT_EQ(records[0].attrs[0].value.Json(), "models.FakeSession(redacted)");
  // Typed access is cut off as well; for a type that is not secret As gives a pointer, as the next
  // test shows.
  EXPECT_EQ(records[0].attrs[0].value.As<FakeSession>(), nullptr);
}

// The sink gets more than text: the error keeps its chain, the HTTP value keeps its type, and the
// record knows where it was logged.
TEST_F(LoggerTest, SinkGetsTypedValuesErrorsAndTheCallSite) {
  RecordingSink sink;
  auto log = NewConfiguredLoggerAdapter(false, false, sink.Sink(), console_.Writer());
  const Error cause = errors::New("boom");
  const models::DiagnosticHTTP http{"GET", "/v1/x", 502};
  log->Error("failed", {{"err", errors::Wrap(cause, "ctx")}, {"http", http}});

  std::vector<LogRecord> records = sink.Records();
  ASSERT_EQ(records.size(), 1u);
  const LogRecord& r = records[0];
  EXPECT_EQ(r.level, LogLevel::kError);
  EXPECT_EQ(r.message, "failed");
  // The default argument current() is evaluated at the call, so it names this test file and not
  // the adapter. Only the interface declares these defaults, so calls have to go through
  // ILoggerAdapter to get them.
  EXPECT_THAT(r.source.file_name(), HasSubstr("logger_adapter_test.cpp"));
  EXPECT_NE(r.pc, 0u);
  ASSERT_EQ(r.attrs.size(), 2u);
  // The logged error wraps cause, and Is still finds it, so the chain was not flattened into a
  // message.
  EXPECT_TRUE(errors::Is(r.attrs[0].value.Err(), cause));
  ASSERT_NE(r.attrs[1].value.As<models::DiagnosticHTTP>(), nullptr);
  EXPECT_EQ(*r.attrs[1].value.As<models::DiagnosticHTTP>(), http);
}

TEST_F(LoggerTest, ErrorContextMarksTheScopeAndHandsTheContextToTheSink) {
  RecordingSink sink;
  auto log = NewConfiguredLoggerAdapter(false, false, sink.Sink(), console_.Writer());
  auto scope = std::make_shared<models::DiagnosticScope>();
  // The details come from a function, so they can be asked for when a record arrives.
  scope->HTTP = [] { return models::DiagnosticHTTP{"POST", "/auth", 500}; };
  const Context ctx = models::WithDiagnosticScope(Context::Background(), scope);

  // Error logs under the background context: it leaves the scope unmarked and the sink finds no
  // HTTP details.
  log->Error("plain error", 1);
  EXPECT_FALSE(scope->Reported.load());
  log->ErrorContext(ctx, "request failed", 2);
  EXPECT_TRUE(scope->Reported.load());
  // Without a scope nothing happens and nothing fails.
  log->ErrorContext(Context::Background(), "no scope", 3);

  std::vector<std::optional<models::DiagnosticHTTP>> http = sink.HTTP();
  // One entry per call, in order; only the middle call carried the scope.
  ASSERT_EQ(http.size(), 3u);
  EXPECT_FALSE(http[0].has_value());
  ASSERT_TRUE(http[1].has_value());
  EXPECT_EQ(http[1]->Route, "/auth");
  EXPECT_FALSE(http[2].has_value());
}

TEST_F(LoggerTest, LargeJsonWritesIndentedJsonOrReportsTheEncodingError) {
  auto log = NewConfiguredLoggerAdapter(true, false, {}, console_.Writer());
  EXPECT_EQ(log->LargeJSON(Point{1, 2}), Error());

  struct Case {
    const char* name;
    models::LogValue value;
  };
  // Three ways to have no JSON text: a two-byte UTF-8 character cut after its first byte, a NaN
  // inside an object and an infinity inside an array. nlohmann would write the last two as null
  // without complaint, so they depend on CheckFinite and its recursion.
  const std::vector<Case> bad = {
      {"not utf-8", std::string("caf\xc3")},
      {"nan", {{"ratio", std::nan("")}}},
      {"infinity", std::vector<double>{1.0, HUGE_VAL}},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(static_cast<bool>(log->LargeJSON(c.value)));
  }

  std::vector<json> lines = FileLines();
  // One good value and three bad ones make four lines; a bad value is both returned as an error
  // and logged.
  ASSERT_EQ(lines.size(), 1 + bad.size());
  EXPECT_EQ(lines[0]["level"], "INFO");
  EXPECT_EQ(lines[0]["msg"], "data:\n{\n  \"x\": 1,\n  \"y\": 2\n}");
  // The three members are time, level and msg.
  EXPECT_EQ(lines[0].size(), 3u) << "no attributes";
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["level"], "ERROR");
    EXPECT_EQ(lines[i]["msg"], "failed to marshal pretty json");
    EXPECT_TRUE(lines[i]["data"].is_string());
  }
}

// Unlike LargeJSON, an ordinary call accepts text that is not UTF-8 and still has to give a line
// that parses. Only the readable start of the path is compared, which leaves open how the bad byte
// is shown.
TEST_F(LoggerTest, InvalidUtf8InOrdinaryRecordsStillGivesValidJsonLines) {
  auto log = NewConfiguredLoggerAdapter(true, false, {}, console_.Writer());
  log->Info("name \xff", {{"path", std::string("/a/\xfe.jpg")}});
  std::vector<json> lines = FileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0]["path"].get<std::string>(), HasSubstr("/a/"));
}

TEST_F(LoggerTest, WithoutFileOutputNoFolderIsCreated) {
  auto log = NewConfiguredLoggerAdapter(false, false, {}, console_.Writer());
  log->Warn("w", 1);
  // The folders are made while the file destination is built, so leaving that out must leave HOME
  // untouched.
  EXPECT_FALSE(fs::exists(home_.path() / ".hollvane"));
  EXPECT_THAT(console_.Text(), HasSubstr("WRN"));
}

// The console gives up warnings only when the filter is asked for and a sink is there to take
// them. The first block has both, so the warning goes to sink and file but not to the console; the
// second has no sink, so the console keeps it.
TEST_F(LoggerTest, ConsoleFilterDependsOnTheSink) {
  {
    RecordingSink sink;
    Captured console;
    auto log = NewConfiguredLoggerAdapter(true, true, sink.Sink(), console.Writer());
    log->Info("info line", 1);
    log->Warn("warn line", 2);
    EXPECT_THAT(console.Text(), HasSubstr("info line"));
    EXPECT_THAT(console.Text(), Not(HasSubstr("warn line")));
    // The filter sits on the console alone: the sink gets the info record and the warning.
    EXPECT_EQ(sink.Records().size(), 2u);
    EXPECT_THAT(testing::ReadFile(LogPath()), HasSubstr("warn line"));
  }
  {
    Captured console;
    auto log = NewConfiguredLoggerAdapter(false, true, {}, console.Writer());
    log->Warn("warn without sink", 2);
    EXPECT_THAT(console.Text(), HasSubstr("warn without sink"));
  }
}

TEST_F(LoggerTest, ConsoleLineHasTwelveHourTimeLevelAndAttributes) {
  auto log = NewConfiguredLoggerAdapter(false, false, {}, console_.Writer());
  log->Error("close the database", {{"err", errors::New("busy")}, {"db", "a b"}});
  const std::string line = console_.Text();
  // The hour has no leading zero and runs from 1 to 12, and the time stands between the escapes
  // that switch dim text on and off.
  EXPECT_THAT(line, ::testing::ContainsRegex("^\x1b\\[2m(1[0-2]|[1-9]):[0-5][0-9](AM|PM)\x1b\\[0m "));
  EXPECT_THAT(line, HasSubstr("ERR"));
  EXPECT_THAT(line, HasSubstr("close the database"));
  // The error value is coloured after its key, in bright red, while the ordinary value below keeps
  // the default colour and gets quotes because it holds a blank.
  EXPECT_THAT(line, HasSubstr("err=\x1b[0m\x1b[91mbusy"));
  EXPECT_THAT(line, HasSubstr("db=\x1b[0m\"a b\""));
}

// Logs an error with `message` through a process logger whose standard
// output is `out` for the while.
void LogWithStandardOutput(int out, const std::string& message) {
  // Text the test runner has already buffered must go to the real output before the descriptor is
  // swapped, or it would end up in `out`.
  std::fflush(stdout);
  // A second descriptor for the real output, needed to put it back at the end.
  const int kept = ::dup(STDOUT_FILENO);
  ::dup2(out, STDOUT_FILENO);
  // The logger has to be built after the swap, since it asks whether standard output is a terminal
  // while it is being built. No console writer is given, so it really uses standard output.
  NewConfiguredLoggerAdapter(false, false)->Error(message, {{"err", errors::New("busy")}});
  // Anything still buffered belongs to `out`, so it is flushed before the real output returns.
  std::fflush(stdout);
  ::dup2(kept, STDOUT_FILENO);
  ::close(kept);
}

// Standard output gets the colour escapes only when it is a terminal: piped
// into a file it holds the same line as plain text.
TEST_F(LoggerTest, StandardOutputIsColouredOnlyOnATerminal) {
  const std::string file = (home_.path() / "stdout.txt").string();
  const int to_file = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(to_file, 0);
  LogWithStandardOutput(to_file, "into a file");
  ::close(to_file);
  const std::string plain = testing::ReadFile(file);
  // Anchored at both ends, so the file must hold this one line and nothing else.
  EXPECT_THAT(plain, ::testing::ContainsRegex("^(1[0-2]|[1-9]):[0-5][0-9](AM|PM) ERR into a file err=busy\n$"));
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;

  // A pseudo terminal: the logger writes to the terminal side, for which isatty is true, and the
  // test reads the same bytes from the master side.
  int master = -1, terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
  LogWithStandardOutput(terminal, "on a terminal");
  ::close(terminal);
  std::string shown(4096, '\0');
  const ssize_t n = ::read(master, shown.data(), shown.size());
  ::close(master);
  // read gives -1 on failure, which becomes an empty text and fails the checks below instead of a
  // huge size.
  shown.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // Only parts of the line are compared, since a terminal may change the line end on its way
  // through.
  EXPECT_THAT(shown, HasSubstr("\x1b[91mERR\x1b[0m on a terminal"));
  EXPECT_THAT(shown, HasSubstr("err=\x1b[0m\x1b[91mbusy"));
}

// The slot's function counts as a sink even before anything is published, so with the filter set
// both warnings stay off the console. The file gets the early one, while the slot drops it and
// does not keep it for later.
TEST_F(LoggerTest, RecordsBeforeTheCaptureExistStillReachConsoleAndFile) {
  LogSinkSlot slot;
  auto log = NewConfiguredLoggerAdapter(true, true, slot.Sink(), console_.Writer());
  log->Warn("early warning", 1);
  RecordingSink capture;
  slot.Publish(capture.Sink());
  log->Warn("late warning", 2);

  EXPECT_THAT(testing::ReadFile(LogPath()), HasSubstr("early warning"));
  std::vector<LogRecord> captured = capture.Records();
  // Only the record logged after Publish arrives; nothing is replayed.
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].message, "late warning");
}

// The warning enters the sink once, and the error logged from there comes back to the slot on the
// same thread, where it is dropped. The count stays at 1, yet the console still shows the inner
// error, because only the slot holds it back.
TEST_F(LoggerTest, ASinkThatLogsIsNotFedItsOwnRecords) {
  LogSinkSlot slot;
  auto log = NewConfiguredLoggerAdapter(false, false, slot.Sink(), console_.Writer());
  int calls = 0;
  slot.Publish([&](const Context&, const LogRecord&) {
    ++calls;
    log->Error("capture failed", 1);  // would recurse without the guard
    return Error();
  });
  log->Warn("w", 1);
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(console_.Text(), HasSubstr("capture failed"));
}

// Covers both reasons for having no file. With a plain file as HOME, mkdir accepts the existing
// name and then fails on .hollvane below it; with HOME unset, the path is empty and no folder is
// tried. TearDown puts HOME back.
TEST_F(LoggerTest, UncreatableLogFolderLeavesTheConsoleWorking) {
  // HOME is a plain file, so no folder can be made under it.
  const fs::path file_home = home_.Write("not-a-folder", "x");
  ::setenv("HOME", file_home.c_str(), 1);
  auto log = NewConfiguredLoggerAdapter(true, false, {}, console_.Writer());
  log->Info("still here", 1);
  EXPECT_THAT(console_.Text(), HasSubstr("log file disabled"));
  EXPECT_THAT(console_.Text(), HasSubstr("still here"));

  ::unsetenv("HOME");
  Captured console;
  auto no_home = NewConfiguredLoggerAdapter(true, false, {}, console.Writer());
  no_home->Info("no home", 1);
  // The reason is the err attribute of the one-time notice that the builder writes to the console.
  EXPECT_THAT(console.Text(), HasSubstr("home folder unknown"));
  EXPECT_THAT(console.Text(), HasSubstr("no home"));
}

// Eight threads write 200 records each, so 1600 lines must come back. The 300 characters of
// padding make the lines long enough for mixed writes to show up.
TEST_F(LoggerTest, ConcurrentCallsWriteWholeLines) {
  auto log = NewConfiguredLoggerAdapter(true, false, {}, console_.Writer());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; the logger is shared by reference, which
    // holds since the threads are joined before it goes away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) log->Info("line", {{"t", t}, {"i", i}, {"pad", std::string(300, 'x')}});
    });
  }
  for (auto& th : threads) th.join();
  std::vector<json> lines = FileLines();  // throws on a torn line
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
}

// A line is a little over 1000 bytes, so 11000 of them make more than the limit of 10485760 bytes
// but less than twice that: exactly one rotation and one backup.
TEST_F(LoggerTest, FileRotatesPastTenMegabytesIntoACompressedBackup) {
  auto log = NewConfiguredLoggerAdapter(true, false, {}, console_.Writer());
  const std::string pad(1000, 'p');
  for (int i = 0; i < 11000; ++i) log->Info("fill", {{"i", i}, {"pad", pad}});

  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(LogPath().parent_path())) {
    // Whatever else lies in the log folder counts as a backup, so a leftover temporary file would
    // fail the count below.
    if (e.path() != LogPath()) backups.push_back(e.path());
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].extension(), ".gz");
  EXPECT_LE(fs::file_size(LogPath()), 10u * 1024 * 1024);
  const std::string old = Gunzip(backups[0]);
  // The file is rotated when the next line would not fit, so the old one ends less than a line
  // short of the limit; 2000 bytes leave room for that.
  EXPECT_GT(old.size(), 10u * 1024 * 1024 - 2000);
  EXPECT_LE(old.size(), 10u * 1024 * 1024);
  // The backup holds the oldest records, starting with the very first.
  EXPECT_EQ(json::parse(old.substr(0, old.find('\n')))["i"], 0);
  // Nothing lost across the rotation.
  const size_t lines_old = static_cast<size_t>(std::count(old.begin(), old.end(), '\n'));
  // Lines in the backup and in the current file have to add up to the number of calls, so the
  // record that set off the rotation is neither lost nor written twice.
  EXPECT_EQ(lines_old + FileLines().size(), 11000u);
}

}  // namespace
}  // namespace hollvane::adapters
