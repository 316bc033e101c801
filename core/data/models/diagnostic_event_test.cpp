/*
 * Pins down what a diagnostic event accepts, how its JSON text looks and what a request's context
 * carries for it. The event tests start from one well-formed event and change only the part under
 * test, so a failure points at that change. Encoding is checked as text where member order matters
 * and as parsed JSON where only content does; parsing is checked by a round trip, a sparse
 * document and a table of refused ones. The scope test follows a flag and a callback through
 * contexts.
 */
#include "core/data/models/diagnostic_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace hollvane::models {
namespace {

using nlohmann::json;

// The baseline must itself pass Valid(), since the tables rely on a single change being the sole
// reason for a refusal. The extra 250 milliseconds give the timestamp a fractional part, which the
// JSON test expects as "20.25Z".
DiagnosticEvent ValidEvent() {
  DiagnosticEvent e;
  e.UUID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  e.DistinctID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  e.Timestamp = FromUnixSeconds(1700000000) + std::chrono::milliseconds(250);
  e.Metadata = {"desktop", "production", "desktop", "1.4.2", "236", "abcdef12", "linux", "amd64"};
  e.Code = {"http.panic"};
  e.Level = "error";
  e.Frames = {{"core/usecases/x.cpp", "hollvane::usecases::X::Execute", 42}};
  return e;
}

// Each row edits a fresh baseline and states the verdict. Limits come in pairs, 32 frames accepted
// and 33 refused, and words are matched exactly, so "Error" and "http.Panic" fail on letter case
// alone.
TEST(DiagnosticEventTest, Validity) {
  struct Case {
    const char* name;
    std::function<void(DiagnosticEvent&)> change;
    bool valid;
  };
  // The refused UUIDs keep a plausible length, so counting characters is not enough: the misplaced
  // hyphen still leaves 36 characters and the half-braced text has the 38 of the braced form. The
  // "urn:uuid:" prefix and the hex digits are accepted in either case. In the last row the lone
  // byte 0xff cannot be encoded as JSON text, which makes the event invalid.
  const std::vector<Case> cases = {
      {"as built", [](DiagnosticEvent&) {}, true},
      {"warning", [](DiagnosticEvent& e) { e.Level = "warning"; }, true},
      {"fatal", [](DiagnosticEvent& e) { e.Level = "fatal"; }, true},
      {"level Error", [](DiagnosticEvent& e) { e.Level = "Error"; }, false},
      {"level warn", [](DiagnosticEvent& e) { e.Level = "warn"; }, false},
      {"32 frames", [](DiagnosticEvent& e) { e.Frames.resize(32); }, true},
      {"33 frames", [](DiagnosticEvent& e) { e.Frames.resize(33); }, false},
      {"no frames", [](DiagnosticEvent& e) { e.Frames.clear(); }, true},
      {"zero timestamp", [](DiagnosticEvent& e) { e.Timestamp = Time{}; }, false},
      {"unknown code", [](DiagnosticEvent& e) { e.Code = {"http.Panic"}; }, false},
      {"empty code", [](DiagnosticEvent& e) { e.Code = {""}; }, false},
      {"uuid in braces", [](DiagnosticEvent& e) { e.UUID = "{0f8fad5b-d9cb-469f-a165-70867728950e}"; }, true},
      {"uuid urn", [](DiagnosticEvent& e) { e.UUID = "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"; }, true},
      {"uuid URN", [](DiagnosticEvent& e) { e.UUID = "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e"; }, true},
      {"uuid 32 hex", [](DiagnosticEvent& e) { e.DistinctID = "0F8FAD5BD9CB469FA16570867728950E"; }, true},
      {"uuid hyphen misplaced", [](DiagnosticEvent& e) { e.UUID = "0f8fad5bd-9cb-469f-a165-70867728950e"; }, false},
      {"uuid not hex", [](DiagnosticEvent& e) { e.UUID = "0f8fad5b-d9cb-469f-a165-70867728950g"; }, false},
      {"uuid half braced", [](DiagnosticEvent& e) { e.UUID = "{0f8fad5b-d9cb-469f-a165-70867728950e)"; }, false},
      {"empty distinct id", [](DiagnosticEvent& e) { e.DistinctID = ""; }, false},
      {"text not utf-8", [](DiagnosticEvent& e) { e.Frames[0].Function = "f\xff"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so that one row's change cannot reach the next.
    DiagnosticEvent e = ValidEvent();
    c.change(e);
    EXPECT_EQ(e.Valid(), c.valid);
  }
}

// Pads the event to exactly the limit, then goes one byte past it. The letter "f" needs no escape,
// so each one added to the function name lengthens the JSON by one byte.
TEST(DiagnosticEventTest, JsonSizeLimitIsInclusive) {
  DiagnosticEvent e = ValidEvent();
  // Measured before padding: adding 32768 minus this size brings the text to 32768 bytes. The size
  // asserts below confirm that before Valid() is asked.
  const size_t base = EncodeDiagnosticEvent(e).value().size();
  e.Frames[0].Function += std::string(kDiagnosticMaxJsonBytes - base, 'f');
  ASSERT_EQ(EncodeDiagnosticEvent(e).value().size(), 32768u);
  EXPECT_TRUE(e.Valid());
  e.Frames[0].Function += "f";
  ASSERT_EQ(EncodeDiagnosticEvent(e).value().size(), 32769u);
  EXPECT_FALSE(e.Valid());
}

// Without frames the last part falls back to "unknown". With two frames only the first one counts,
// so events that differ further out in the call stack share a fingerprint.
TEST(DiagnosticEventTest, Fingerprint) {
  DiagnosticEvent e = ValidEvent();
  e.Code = {"database.unavailable"};
  e.Frames.clear();
  EXPECT_EQ(e.Fingerprint(), "v1:desktop:database.unavailable:unknown");
  e.Frames = {{"a.cpp", "First", 1}, {"b.cpp", "Second", 2}};
  EXPECT_EQ(e.Fingerprint(), "v1:desktop:database.unavailable:First");
}

TEST(DiagnosticEventTest, JsonFormLeavesOutEmptyOptionalMembers) {
  DiagnosticEvent e = ValidEvent();
  e.Metadata.Release = e.Metadata.Build = e.Metadata.Commit = "";
  const std::string text = EncodeDiagnosticEvent(e).value();
  EXPECT_EQ(text.find("\"http\""), std::string::npos);
  // A json object keeps its keys sorted, so the parsed form can prove content but not order. The
  // order checks further down therefore search the text itself.
  const json j = json::parse(text);
  EXPECT_EQ(j["metadata"], json::parse(R"({"service":"desktop","environment":"production","command":"desktop",
                                            "os":"linux","arch":"amd64"})"));
  // Trailing zeros of the fraction are dropped: 1700000000 seconds plus 250 milliseconds ends in
  // ".25", not ".250".
  EXPECT_EQ(j["timestamp"], "2023-11-14T22:13:20.25Z");
  EXPECT_EQ(j["frames"], json::parse(R"([{"filename":"core/usecases/x.cpp",
                                          "function":"hollvane::usecases::X::Execute","lineno":42}])"));
  // Members in their documented order.
  EXPECT_EQ(text.rfind("{\"uuid\":", 0), 0u);
  EXPECT_LT(text.find("\"distinct_id\""), text.find("\"timestamp\""));
  EXPECT_LT(text.find("\"code\""), text.find("\"level\""));
  EXPECT_LT(text.find("\"level\""), text.find("\"frames\""));

  // The same event gains the member as soon as HTTP is set; above, its absence left no "http" key
  // at all, not even a null.
  e.HTTP = DiagnosticHTTP{"POST", "/auth/v2/login", 503};
  EXPECT_EQ(json::parse(EncodeDiagnosticEvent(e).value())["http"],
            json::parse(R"({"method":"POST","route":"/auth/v2/login","status":503})"));
}

// The round trip compares with the defaulted equality, so a field that encoding or parsing forgets
// shows up when its baseline value is not empty.
TEST(DiagnosticEventTest, ParseReadsWhatEncodeWrites) {
  DiagnosticEvent e = ValidEvent();
  e.HTTP = DiagnosticHTTP{"GET", "/client-policy", 500};
  Result<DiagnosticEvent> back = ParseDiagnosticEvent(EncodeDiagnosticEvent(e).value());
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, e);

  // Reading and judging are separate steps: a document with just a code parses, leaves the
  // timestamp zero, and is refused only when Valid() is called.
  Result<DiagnosticEvent> sparse = ParseDiagnosticEvent(R"({"code":"unclassified"})");
  ASSERT_TRUE(sparse.ok());
  EXPECT_EQ(sparse->Code.value, "unclassified");
  EXPECT_TRUE(IsZero(sparse->Timestamp));
  EXPECT_FALSE(sparse->Valid());
}

// Each document breaks one rule. The message must name the offending member or value and also
// carry the common prefix, even when the fault lies inside a nested frame or metadata object.
TEST(DiagnosticEventTest, ParseRefusesMalformedDocuments) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"{", "malformed JSON"},
      {"[]", "not a JSON object"},
      {R"({"uuid":5})", "uuid is not a string"},
      {R"({"frames":{}})", "frames is not an array"},
      {R"({"frames":[1]})", "a frame is not an object"},
      {R"({"frames":[{"lineno":"7"}]})", "lineno is not an integer"},
      {R"({"timestamp":"yesterday"})", "timestamp yesterday is not RFC 3339"},
      {R"({"metadata":"x"})", "metadata is not an object"},
      {R"({"http":{"status":1.5}})", "status is not an integer"},
  };
  for (const auto& [doc, want] : cases) {
    SCOPED_TRACE(doc);
    Result<DiagnosticEvent> r = ParseDiagnosticEvent(doc);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), ::testing::HasSubstr(want));
    EXPECT_THAT(r.error().Message(), ::testing::StartsWith("diagnostic event: "));
  }
}

TEST(DiagnosticScopeTest, ContextOperations) {
  // Without a scope both operations find nothing and do nothing.
  MarkDiagnosticReported(Context::Background());
  EXPECT_FALSE(DiagnosticHTTPFromContext(Context::Background()).has_value());

  auto scope = std::make_shared<DiagnosticScope>();
  const Context ctx = WithDiagnosticScope(Context::Background(), scope);
  EXPECT_FALSE(DiagnosticHTTPFromContext(ctx).has_value()) << "a scope without an HTTP function";
  // The scope is set on the parent, yet marking through the derived child reaches it. Both
  // contexts refer to the one shared scope, so the flag is visible through the test's own pointer.
  auto [child, cancel] = ctx.WithCancel();
  MarkDiagnosticReported(child);
  EXPECT_TRUE(scope->Reported.load());
  cancel();

  auto with_http = std::make_shared<DiagnosticScope>();
  int status = 500;
  // Captures status by reference, so the variable must outlive every call through the context.
  // That holds here because both live until the end of the test.
  with_http->HTTP = [&] { return DiagnosticHTTP{"GET", "/x", status}; };
  const Context http_ctx = WithDiagnosticScope(Context::Background(), with_http);
  status = 502;  // read when asked, not when the scope was made
  ASSERT_TRUE(DiagnosticHTTPFromContext(http_ctx).has_value());
  EXPECT_EQ(DiagnosticHTTPFromContext(http_ctx)->Status, 502);
}

}  // namespace
}  // namespace hollvane::models
