// Diagnostic events: one captured warning, error or fatal record, as stored
// in the diagnostics outbox and sent with the user's consent, plus the
// diagnostic scope that a request's context may carry.
//
// JSON form of DiagnosticEvent (the stored payload), members in this order:
//
//   | member        | type                 | field                              |
//   |---------------|----------------------|------------------------------------|
//   | "uuid"        | string (UUID)        | UUID                               |
//   | "distinct_id" | string (UUID)        | DistinctID                         |
//   | "timestamp"   | string (RFC 3339)    | Timestamp, fractional seconds, UTC |
//   | "metadata"    | object               | Metadata (below)                   |
//   | "code"        | string               | Code, one of the diagnostic codes  |
//   | "level"       | string               | "warning", "error" or "fatal"      |
//   | "frames"      | array of objects     | Frames, innermost first, <= 32     |
//   | "http"        | object, or left out  | HTTP                               |
//
//   "metadata": "service", "environment", "command", "release"*, "build"*,
//               "commit"*, "os", "arch" (all strings; * left out when empty)
//   frame:      "filename" (string), "function" (string), "lineno" (integer)
//   "http":     "method" (string), "route" (string), "status" (integer)
//
// Events are plain values, safe to copy between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data/consts/diagnostic_code.h"
#include "core/lib/context.h"
#include "core/lib/result.h"
#include "core/lib/time.h"

namespace hollvane::models {

inline constexpr size_t kDiagnosticMaxFrames = 32;
inline constexpr size_t kDiagnosticMaxJsonBytes = 32768;

struct DiagnosticMetadata {
  std::string Service;
  std::string Environment;
  std::string Command;
  std::string Release;
  std::string Build;
  std::string Commit;
  std::string OS;
  std::string Arch;
  friend bool operator==(const DiagnosticMetadata&, const DiagnosticMetadata&) = default;
};

struct DiagnosticFrame {
  std::string File;
  std::string Function;
  int64_t Line = 0;
  friend bool operator==(const DiagnosticFrame&, const DiagnosticFrame&) = default;
};

struct DiagnosticHTTP {
  std::string Method;
  std::string Route;
  int64_t Status = 0;
  friend bool operator==(const DiagnosticHTTP&, const DiagnosticHTTP&) = default;
};

struct DiagnosticEvent {
  std::string UUID;
  std::string DistinctID;
  Time Timestamp;
  DiagnosticMetadata Metadata;
  consts::DiagnosticCode Code;
  std::string Level;
  std::vector<DiagnosticFrame> Frames;
  std::optional<DiagnosticHTTP> HTTP;

  // A known code, a timestamp, at most 32 frames, a level word, two UUIDs
  // and a JSON form of at most 32768 bytes.
  bool Valid() const;
  // "v1:<service>:<code>:<function of the first frame, or unknown>".
  std::string Fingerprint() const;

  friend bool operator==(const DiagnosticEvent&, const DiagnosticEvent&) = default;
};

// Whether `text` reads as a UUID: 36 characters with hyphens, 32 hexadecimal
// digits, the hyphenated form in braces, or with the prefix "urn:uuid:".
bool IsDiagnosticUUID(std::string_view text);

// The JSON text of an event (compact). Fails only on text members that are
// not valid UTF-8.
Result<std::string> EncodeDiagnosticEvent(const DiagnosticEvent& event);
// Reads the JSON form back. Missing members read as empty; malformed JSON,
// members of the wrong type and unreadable timestamps are errors
// ("diagnostic event: ..."). The event is not checked with Valid().
Result<DiagnosticEvent> ParseDiagnosticEvent(std::string_view json);

void to_json(nlohmann::json& j, const DiagnosticHTTP& http);

// What a request's context may carry for the diagnostics. `Reported` only
// goes from unset to set, atomically; `HTTP` is read-only after the scope is
// made and may be called from any thread.
struct DiagnosticScope {
  mutable std::atomic<bool> Reported{false};
  std::function<DiagnosticHTTP()> HTTP;
};

// A child of `ctx` carrying `scope`.
Context WithDiagnosticScope(const Context& ctx, std::shared_ptr<const DiagnosticScope> scope);
// Sets the scope's Reported flag when `ctx` carries a scope; otherwise nothing.
void MarkDiagnosticReported(const Context& ctx);
// The scope's request details, when `ctx` carries a scope with an HTTP function.
std::optional<DiagnosticHTTP> DiagnosticHTTPFromContext(const Context& ctx);

}  // namespace hollvane::models
