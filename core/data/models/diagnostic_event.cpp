/*
 * Turns diagnostic events into JSON and back, decides whether an event is fit to send, and carries
 * a per-request diagnostic scope inside a Context. Encoding uses ordered JSON, so members appear
 * in the order in which they are added. Decoding fills an event member by member and stops at the
 * first one of the wrong type. Validity includes the encoded size, so Valid runs the encoder
 * itself, while parsing does not call Valid. The scope functions share one private key, through
 * which a later caller can mark the scope as reported or ask it for HTTP details.
 */
#include "core/data/models/diagnostic_event.h"

#include <cctype>

namespace hollvane::models {
namespace {

using nlohmann::ordered_json;

// True for an empty string, so the caller has to fix the length first. The cast matters because
// isxdigit is undefined for a negative char, which a non-ASCII byte may be.
bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The hyphenated 8-4-4-4-12 form.
bool IsHyphenatedUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Compares two truths at once: a hyphen is required at 8, 13, 18 and 23 and refused elsewhere.
    if (hyphen_place != (s[i] == '-')) return false;
    if (!hyphen_place && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Compares byte by byte without regard to case, so "URN:UUID:" equals "urn:uuid:". Different
// lengths are refused first, which keeps b[i] in range.
bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

ordered_json MetadataJson(const DiagnosticMetadata& m) {
  ordered_json j = ordered_json::object();
  j["service"] = m.Service;
  j["environment"] = m.Environment;
  j["command"] = m.Command;
  // Release, build and commit are left out when empty, while the other members are written even
  // when empty. ReadMetadata accepts both forms, since a missing member keeps the default.
  if (!m.Release.empty()) j["release"] = m.Release;
  if (!m.Build.empty()) j["build"] = m.Build;
  if (!m.Commit.empty()) j["commit"] = m.Commit;
  j["os"] = m.OS;
  j["arch"] = m.Arch;
  return j;
}

ordered_json HTTPJson(const DiagnosticHTTP& h) {
  return ordered_json{{"method", h.Method}, {"route", h.Route}, {"status", h.Status}};
}

ordered_json EventJson(const DiagnosticEvent& e) {
  ordered_json j = ordered_json::object();
  j["uuid"] = e.UUID;
  j["distinct_id"] = e.DistinctID;
  j["timestamp"] = FormatRfc3339Nano(e.Timestamp);
  j["metadata"] = MetadataJson(e.Metadata);
  j["code"] = e.Code.value;
  j["level"] = e.Level;
  // Starts as an explicit array so that an event without frames is written as [] and not as null.
  ordered_json frames = ordered_json::array();
  for (const DiagnosticFrame& f : e.Frames) {
    frames.push_back(ordered_json{{"filename", f.File}, {"function", f.Function}, {"lineno", f.Line}});
  }
  j["frames"] = std::move(frames);
  if (e.HTTP) j["http"] = HTTPJson(*e.HTTP);
  return j;
}

// Decoding helpers: a missing member leaves the field alone; a member of the
// wrong type is an error naming it.
Error ReadString(const ordered_json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // JSON null counts as missing, here and in the other readers, so out keeps its earlier value.
  if (it == obj.end() || it->is_null()) return Error();
  if (!it->is_string()) return errors::New(std::string("diagnostic event: ") + key + " is not a string");
  out = it->get<std::string>();
  return Error();
}

Error ReadInt(const ordered_json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Error();
  // A number written with a fraction, such as 200.0, is a float to the JSON library and is
  // refused.
  if (!it->is_number_integer()) return errors::New(std::string("diagnostic event: ") + key + " is not an integer");
  out = it->get<int64_t>();
  return Error();
}

// Success with out still null means the member is absent, so callers test the pointer as well as
// the error. The pointer refers into obj and lasts no longer than it does.
Error ReadObject(const ordered_json& obj, const char* key, const ordered_json*& out) {
  out = nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Error();
  if (!it->is_object()) return errors::New(std::string("diagnostic event: ") + key + " is not an object");
  out = &*it;
  return Error();
}

Error ReadMetadata(const ordered_json& j, DiagnosticMetadata& m) {
  HV_RETURN_IF_ERROR(ReadString(j, "service", m.Service));
  HV_RETURN_IF_ERROR(ReadString(j, "environment", m.Environment));
  HV_RETURN_IF_ERROR(ReadString(j, "command", m.Command));
  HV_RETURN_IF_ERROR(ReadString(j, "release", m.Release));
  HV_RETURN_IF_ERROR(ReadString(j, "build", m.Build));
  HV_RETURN_IF_ERROR(ReadString(j, "commit", m.Commit));
  HV_RETURN_IF_ERROR(ReadString(j, "os", m.OS));
  return ReadString(j, "arch", m.Arch);
}

// Frames are appended one at a time, so an error in the third leaves two behind.
// ParseDiagnosticEvent returns the error and drops the half-filled event.
Error ReadFrames(const ordered_json& j, std::vector<DiagnosticFrame>& frames) {
  auto it = j.find("frames");
  if (it == j.end() || it->is_null()) return Error();
  if (!it->is_array()) return errors::New("diagnostic event: frames is not an array");
  for (const ordered_json& item : *it) {
    if (!item.is_object()) return errors::New("diagnostic event: a frame is not an object");
    DiagnosticFrame f;
    HV_RETURN_IF_ERROR(ReadString(item, "filename", f.File));
    HV_RETURN_IF_ERROR(ReadString(item, "function", f.Function));
    HV_RETURN_IF_ERROR(ReadInt(item, "lineno", f.Line));
    frames.push_back(std::move(f));
  }
  return Error();
}

Error ReadEvent(const ordered_json& j, DiagnosticEvent& e) {
  if (!j.is_object()) return errors::New("diagnostic event: not a JSON object");
  HV_RETURN_IF_ERROR(ReadString(j, "uuid", e.UUID));
  HV_RETURN_IF_ERROR(ReadString(j, "distinct_id", e.DistinctID));
  std::string timestamp;
  HV_RETURN_IF_ERROR(ReadString(j, "timestamp", timestamp));
  // A missing or empty timestamp is not an error here. The event keeps its default time, and Valid
  // later refuses a zero one.
  if (!timestamp.empty()) {
    std::optional<Time> t = ParseRfc3339(timestamp);
    if (!t) return errors::New("diagnostic event: timestamp " + timestamp + " is not RFC 3339");
    e.Timestamp = *t;
  }
  const ordered_json* metadata = nullptr;
  HV_RETURN_IF_ERROR(ReadObject(j, "metadata", metadata));
  if (metadata) HV_RETURN_IF_ERROR(ReadMetadata(*metadata, e.Metadata));
  HV_RETURN_IF_ERROR(ReadString(j, "code", e.Code.value));
  HV_RETURN_IF_ERROR(ReadString(j, "level", e.Level));
  HV_RETURN_IF_ERROR(ReadFrames(j, e.Frames));
  const ordered_json* http = nullptr;
  HV_RETURN_IF_ERROR(ReadObject(j, "http", http));
  if (http) {
    DiagnosticHTTP h;
    HV_RETURN_IF_ERROR(ReadString(*http, "method", h.Method));
    HV_RETURN_IF_ERROR(ReadString(*http, "route", h.Route));
    HV_RETURN_IF_ERROR(ReadInt(*http, "status", h.Status));
    // Set once all three members have been read. An empty http object still yields a value with
    // default fields, which differs from having no http at all.
    e.HTTP = std::move(h);
  }
  return Error();
}

// The key under which a scope travels; only its address matters.
const char kScopeKey = 0;

// The cast is unchecked and relies on WithDiagnosticScope being the one place that stores a value
// under this key. The pointer does not own the scope, and it is null when the context carries
// none.
const DiagnosticScope* ScopeOf(const Context& ctx) {
  return static_cast<const DiagnosticScope*>(ctx.Value(&kScopeKey).get());
}

}  // namespace

bool IsDiagnosticUUID(std::string_view s) {
  // The length picks the form: 32 bare digits, 36 with hyphens, 38 with braces (36 + 2) and 45
  // with the "urn:uuid:" prefix (9 + 36). The fixed lengths also keep the substr calls in range.
  switch (s.size()) {
    case 32:
      return IsHex(s);
    case 36:
      return IsHyphenatedUUID(s);
    case 38:
      return s.front() == '{' && s.back() == '}' && IsHyphenatedUUID(s.substr(1, 36));
    case 45:
      return EqualsFold(s.substr(0, 9), "urn:uuid:") && IsHyphenatedUUID(s.substr(9));
    default:
      return false;
  }
}

bool DiagnosticEvent::Valid() const {
  if (!Code.Valid() || IsZero(Timestamp) || Frames.size() > kDiagnosticMaxFrames) return false;
  if (Level != "error" && Level != "warning" && Level != "fatal") return false;
  if (!IsDiagnosticUUID(UUID) || !IsDiagnosticUUID(DistinctID)) return false;
  // Encoding comes last because it costs the most; the frame limit above already bounds part of
  // the work. An event that cannot be encoded is invalid too.
  Result<std::string> json = EncodeDiagnosticEvent(*this);
  return json.ok() && json->size() <= kDiagnosticMaxJsonBytes;
}

// Uses the first frame's function and leaves out file and line, so code that moves within its file
// keeps the same fingerprint. An event without frames uses "unknown".
std::string DiagnosticEvent::Fingerprint() const {
  const std::string function = Frames.empty() ? std::string("unknown") : Frames.front().Function;
  return "v1:" + Metadata.Service + ":" + Code.value + ":" + function;
}

Result<std::string> EncodeDiagnosticEvent(const DiagnosticEvent& event) {
  try {
    // dump throws when a string is not valid UTF-8. The catch turns that into an Error, so callers
    // need no exception handling.
    return EventJson(event).dump();
  } catch (const nlohmann::json::exception& e) {
    return errors::New(std::string("diagnostic event: ") + e.what());
  }
}

Result<DiagnosticEvent> ParseDiagnosticEvent(std::string_view json) {
  // With exceptions off, malformed input comes back as a discarded value, which has to be tested
  // before anything is read from it.
  ordered_json j = ordered_json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return errors::New("diagnostic event: malformed JSON");
  DiagnosticEvent event;
  HV_RETURN_IF_ERROR(ReadEvent(j, event));
  return event;
}

// Plain nlohmann::json sorts its keys, so the order method, route, status from HTTPJson is not
// kept here.
void to_json(nlohmann::json& j, const DiagnosticHTTP& http) { j = nlohmann::json(HTTPJson(http)); }

Context WithDiagnosticScope(const Context& ctx, std::shared_ptr<const DiagnosticScope> scope) {
  return ctx.WithValue(&kScopeKey, std::move(scope));
}

void MarkDiagnosticReported(const Context& ctx) {
  // Does nothing without a scope. The flag is mutable state behind a const pointer, and marking
  // twice leaves it true.
  if (const DiagnosticScope* scope = ScopeOf(ctx)) scope->Reported.exchange(true);
}

std::optional<DiagnosticHTTP> DiagnosticHTTPFromContext(const Context& ctx) {
  const DiagnosticScope* scope = ScopeOf(ctx);
  // HTTP is a callable that may be unset, and calling an empty one would throw. It runs at the
  // time of the call, so the answer reflects that moment and not the one when the scope was
  // attached.
  if (scope == nullptr || !scope->HTTP) return std::nullopt;
  return scope->HTTP();
}

}  // namespace hollvane::models
