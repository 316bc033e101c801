// DiagnosticPrepareUseCase: turns one log record of warning level or worse
// into a diagnostic event that carries no free text: a code chosen by the
// whole message from a fixed vocabulary, a level word, cleaned build
// metadata, the stack frames of the program's own source, and allow-listed
// request details. The message itself and every other attribute are never
// copied, which is what makes an event safe to keep and send.
//
// Thread safety: immutable after construction; any logging thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/data/models/diagnostic_event.h"
#include "core/data/models/log_record.h"
#include "core/lib/context.h"

namespace hollvane::usecases {

// A record taken in the logging call: the event without its frames, and the
// return addresses they are read from later. Taking one costs a stack walk
// and no symbol look-up, so the logging thread never waits on debug data.
struct CapturedDiagnostic {
  models::DiagnosticEvent event;
  std::vector<std::uintptr_t> addresses;
};

class DiagnosticPrepareUseCase {
 public:
  // `metadata` is cleaned here once.
  explicit DiagnosticPrepareUseCase(const models::DiagnosticMetadata& metadata);

  // Nothing for records below warning. Capture, then Resolve.
  std::optional<models::DiagnosticEvent> Execute(const Context& ctx, const models::LogRecord& record) const;
  // The cheap half, for the logging thread.
  std::optional<CapturedDiagnostic> Capture(const Context& ctx, const models::LogRecord& record) const;
  // The frames read from the debug data; an event that is not valid then is
  // replaced by a bare "unclassified" one.
  models::DiagnosticEvent Resolve(CapturedDiagnostic captured) const;

  const models::DiagnosticMetadata& Metadata() const { return metadata_; }

 private:
  const models::DiagnosticMetadata metadata_;
};

// The code of a message: the message itself when it is a code, the code of
// a known message, else "unclassified".
std::string DiagnosticCodeOf(std::string_view message);

}  // namespace hollvane::usecases
