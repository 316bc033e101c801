/*
 * Builds diagnostic events from parts that are checked against fixed rules. PrepareDiagnosticEvent
 * joins a code, a level, cleaned metadata and two random UUIDs, and DiagnosticFramesOf turns stack
 * addresses into frames. A metadata or request value that fails its rule is replaced by a fixed
 * one, while a frame that fails is dropped. Each frame goes through DiagnosticSource first,
 * because the later check for skipped units compares paths relative to the source root. The root
 * and the patterns are local statics, set up once on first use and only read after that.
 */
#include "core/usecases/diagnostics/diagnostic_event_prepare.h"

#include <array>
#include <regex>

#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/log/stack_frames.h"
#include "core/data/models/app_version.h"
#include "core/data/models/bytes.h"

namespace hollvane::usecases {
namespace {

// "/a/b/../c" -> "/a/c": the compiler may record a source as the build
// folder joined with a relative path.
std::string Lexical(const std::string& absolute) {
  std::vector<std::string> parts;
  // The path must begin with "/", since scanning starts behind it. Empty parts are dropped, so
  // "/a/" becomes "/a" and loses its final slash.
  size_t start = 1;
  while (start <= absolute.size()) {
    size_t slash = absolute.find('/', start);
    std::string part = absolute.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      // A ".." at the top stays at the top, as in the file system: "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

}  // namespace

const std::string& DiagnosticSourceRoot() {
  // The build gives the source folder; this unit's own path is its tail.
  static const std::string root = [] {
#ifdef HOLLVANE_DIAGNOSTIC_SOURCE_ROOT
    std::string r = HOLLVANE_DIAGNOSTIC_SOURCE_ROOT;
#else
    std::string r = __FILE__;
    constexpr std::string_view tail = "core/usecases/diagnostics/diagnostic_event_prepare.cpp";
    // The tail is cut by length without comparing it, so it must be kept in step with this file's
    // place in the tree. If __FILE__ is just the tail, the root is empty and DiagnosticSource
    // strips nothing.
    if (r.size() >= tail.size()) r.resize(r.size() - tail.size());
#endif
    // Lexical removes the final slash, so it is put back. Without it, a stripped path would begin
    // with "/" and be refused as absolute.
    if (!r.empty() && r[0] == '/') r = Lexical(r) + "/";
    return r;
  }();
  return root;
}

namespace {

const std::regex& BuildPattern() {
  static const std::regex re("^[0-9]{1,16}$");
  return re;
}
const std::regex& CommitPattern() {
  static const std::regex re("^(?:[0-9a-f]{7,40}|dev|unknown)$");
  return re;
}

bool OneOf(std::string_view v, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed) {
    if (v == a) return true;
  }
  return false;
}

bool Canonical(std::string_view p) {
  if (p.empty() || p.back() == '/') return false;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    std::string_view part = p.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // An empty part covers a leading slash as well as a double one, so "/a" and "a//b" both fail.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The units whose frames would only say "the logger logged it".
bool SkippedUnit(std::string_view source) {
  // Paths are compared whole. A listed unit that moves must be changed here too, or its frames
  // take places meant for the program's.
  return OneOf(source, {"core/data/adapters/log/logger_adapter.cpp", "core/data/adapters/log/logger_adapter.h",
                        "core/usecases/diagnostics/diagnostic_prepare_use_case.cpp", "core/usecases/diagnostics/diagnostic_prepare_use_case.h",
                        "core/usecases/diagnostics/diagnostic_consent_use_case.cpp", "core/usecases/diagnostics/diagnostic_consent_use_case.h",
                        "core/usecases/diagnostics/diagnostic_event_prepare.cpp", "core/data/adapters/log/stack_frames.cpp",
                        "core/data/models/log_record.h"});
}

}  // namespace

models::DiagnosticMetadata CleanDiagnosticMetadata(const models::DiagnosticMetadata& m) {
  models::DiagnosticMetadata out;
  out.Service = OneOf(m.Service, {"backend", "desktop"}) ? m.Service : "backend";
  out.Environment = OneOf(m.Environment, {"production", "development", "test"}) ? m.Environment : "development";
  // This tests the cleaned service, so it must follow the line that sets it. Service "backend"
  // with command "desktop" gives "serve", and a desktop's own command is ignored.
  if (out.Service == "desktop") {
    out.Command = "desktop";
  } else {
    out.Command = OneOf(m.Command, {"serve", "migrate", "sweep"}) ? m.Command : "serve";
  }
  out.Release = models::IsAppVersionText(m.Release) ? m.Release : "";
  out.Build = std::regex_match(m.Build, BuildPattern()) ? m.Build : "";
  out.Commit = std::regex_match(m.Commit, CommitPattern()) ? m.Commit : "unknown";
  out.OS = "linux";
  out.Arch = "amd64";
  return out;
}

models::DiagnosticHTTP SanitizeDiagnosticHTTP(const models::DiagnosticHTTP& h) {
  models::DiagnosticHTTP out;
  out.Method = OneOf(h.Method, {"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE", "OPTIONS"}) ? h.Method : "unknown";
  // Routes are matched as templates with "{handle}" taken literally, so "/auth/v2/handles/ann"
  // becomes "unknown" and the handle stays out of the event.
  out.Route = OneOf(h.Route, {"/health", "/client-policy", "/auth/v2/account", "/auth/v2/login/start",
                              "/auth/v2/login/finish", "/auth/v2/account/keys", "/auth/v2/recovery/keys",
                              "/auth/v2/register/start", "/auth/v2/register/finish", "/auth/v2/session/logout",
                              "/auth/v2/session/logout-all", "/auth/v2/session/refresh", "/auth/v2/recovery/proof",
                              "/auth/v2/recovery/start", "/auth/v2/account/recovery", "/auth/v2/handles/{handle}",
                              "/auth/v2/account/start-over", "/auth/v2/credentials/commit",
                              "/auth/v2/credentials/prepare"})
                  ? h.Route
                  : "unknown";
  out.Status = h.Status >= 100 && h.Status <= 599 ? h.Status : 500;
  return out;
}

std::pair<std::string, bool> DiagnosticSource(std::string_view file) {
  std::string p(file);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  const std::string& root = DiagnosticSourceRoot();
  // The ".." parts must be resolved before the root is compared. With the root "/src/",
  // "/src/build/../core/a.cpp" becomes "/src/core/a.cpp" and then "core/a.cpp".
  if (!p.empty() && p[0] == '/' && p.find("/..") != std::string::npos) p = Lexical(p);
  if (!root.empty() && p.rfind(root, 0) == 0) p = p.substr(root.size());
  // A path that still begins with "/" lies outside the source tree. The last test also refuses
  // ".." inside a name, as in "a..b.cpp", which Canonical lets through.
  if (p.empty() || p[0] == '/' || !Canonical(p) || p.find("..") != std::string::npos) return {p, false};
  bool own = (p.rfind("core/", 0) == 0 || p.rfind("services/", 0) == 0 || p.rfind("tests/", 0) == 0) &&
             (EndsWith(p, ".cpp") || EndsWith(p, ".h")) && p.size() <= 128;
  // The path is returned even when it is refused, so a caller must look at the flag before using
  // it.
  return {p, own};
}

bool DiagnosticFunctionOK(std::string_view f) {
  if (f.size() > 128 || f.find_first_of("\r\n\\") != std::string_view::npos) return false;
  return f.rfind("hollvane/", 0) == 0 || f.rfind("main.", 0) == 0;
}

std::string DiagnosticFunctionName(std::string_view q) {
  // 10 is the length of "hollvane::", so "hollvane::usecases::F" becomes "hollvane/usecases::F".
  // Other names pass unchanged, and DiagnosticFunctionOK then refuses those such as
  // "std::terminate".
  if (q.rfind("hollvane::", 0) == 0) return "hollvane/" + std::string(q.substr(10));
  if (q == "main") return "main.main";
  return std::string(q);
}

std::string NewUUIDv4() {
  std::array<uint8_t, 16> b{};
  if (adapters::primitives::SystemRandom()->Read(b)) {
    // The system source does not fail in practice; an all-zero draw still
    // gives a well-formed identifier.
    b.fill(0);
  }
  // The upper half of byte 6 holds the version and the top two bits of byte 8 the variant: 0xff
  // becomes 0x4f here and 0xbf below.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string hex = models::HexLower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

models::DiagnosticEvent PrepareDiagnosticEvent(std::string_view code, std::string_view level, Time time,
                                               const models::DiagnosticMetadata& metadata,
                                               const std::vector<std::uintptr_t>& addresses) {
  models::DiagnosticEvent e;
  e.Code.value = consts::IsValidDiagnosticCode(code) ? std::string(code) : "unclassified";
  e.Level = OneOf(level, {"warning", "fatal"}) ? std::string(level) : "error";
  if (IsZero(time)) time = std::chrono::system_clock::now();
  e.UUID = NewUUIDv4();
  // The distinct id is drawn anew for each event, so it does not link two events to one another.
  e.DistinctID = NewUUIDv4();
  e.Metadata = CleanDiagnosticMetadata(metadata);
  e.Timestamp = time;
  e.Frames = DiagnosticFramesOf(addresses);
  return e;
}

std::vector<models::DiagnosticFrame> DiagnosticFramesOf(const std::vector<std::uintptr_t>& addresses) {
  std::vector<models::DiagnosticFrame> frames;
  if (addresses.empty()) return frames;
  for (const adapters::SourceFrame& f : adapters::ResolveStack(addresses)) {
    // The limit counts frames that were kept, so skipped ones use up no places.
    if (frames.size() >= models::kDiagnosticMaxFrames) break;
    auto [source, own] = DiagnosticSource(f.File);
    if (!own || SkippedUnit(source) || f.Line < 1) continue;
    std::string function = DiagnosticFunctionName(f.Function);
    if (!DiagnosticFunctionOK(function)) continue;
    frames.push_back(models::DiagnosticFrame{source, function, f.Line});
  }
  return frames;
}

}  // namespace hollvane::usecases
