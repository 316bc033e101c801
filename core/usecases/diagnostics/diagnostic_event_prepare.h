// The shared rules of diagnostic events: how an event is built from a code,
// a level and a stack, which stack frames count as the program's own
// source, and how metadata and request details are cleaned. The capture
// (diagnostic_prepare_use_case) and the outbox's check of stored events
// (diagnostic_consent_use_case) use the same rules, so an event that the
// outbox keeps could also have been prepared here.
//
// Nothing free-form enters an event: no message text, no attribute other
// than allow-listed request details, no path outside the source tree.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/data/models/diagnostic_event.h"
#include "core/lib/time.h"

namespace hollvane::usecases {

// The source folder as built, with a final "/"; frames' files below it are
// given relative to it.
const std::string& DiagnosticSourceRoot();

// Allowed values in, everything else replaced (service "backend", environment
// "development", command "serve" or "desktop", release/build empty, commit
// "unknown"); OS and Arch are always "linux" and "amd64".
models::DiagnosticMetadata CleanDiagnosticMetadata(const models::DiagnosticMetadata& m);

// Method, route and status outside their allow-lists become "unknown",
// "unknown" and 500.
models::DiagnosticHTTP SanitizeDiagnosticHTTP(const models::DiagnosticHTTP& h);

// The module-relative path of a source file and whether it is the program's
// own source ("core/", "services/" or "tests/", a ".cpp" or ".h" file, at
// most 128 characters, in canonical form).
std::pair<std::string, bool> DiagnosticSource(std::string_view file);

// Whether a stored frame's function name is one of the program's own: at
// most 128 characters, no line break or backslash, beginning "hollvane/" or
// "main.".
bool DiagnosticFunctionOK(std::string_view function);

// The frame's function name as events carry it: "hollvane/<rest>" for a
// routine of the hollvane namespace, "main.main" for the entry point,
// otherwise the qualified name unchanged.
std::string DiagnosticFunctionName(std::string_view qualified);

// A fresh event: unknown code "unclassified", unknown level "error", zero
// time now; two fresh random UUIDs; cleaned metadata; own-source frames of
// `addresses` (inlined calls included), skipping the logger and the
// diagnostics units, at most 32.
models::DiagnosticEvent PrepareDiagnosticEvent(std::string_view code, std::string_view level, Time time,
                                               const models::DiagnosticMetadata& metadata,
                                               const std::vector<std::uintptr_t>& addresses);

// The own-source frames of `addresses`, as PrepareDiagnosticEvent keeps them.
std::vector<models::DiagnosticFrame> DiagnosticFramesOf(const std::vector<std::uintptr_t>& addresses);

// A random version-4 UUID in canonical lower-case form.
std::string NewUUIDv4();

}  // namespace hollvane::usecases
