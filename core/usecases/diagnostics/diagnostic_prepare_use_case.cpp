/*
 * Turns a log record into a diagnostic event in two steps. Capture runs where the record is
 * logged, because it reads the current stack; it settles the code, level and request details and
 * keeps raw addresses. Resolve then looks up the frames and checks the finished event, and since
 * it needs only what was captured, it can run later. Execute does both in one go. The metadata is
 * cleaned once, in the constructor.
 */
#include "core/usecases/diagnostics/diagnostic_prepare_use_case.h"

#include "core/data/adapters/log/stack_frames.h"
#include "core/usecases/diagnostics/diagnostic_event_prepare.h"

namespace hollvane::usecases {

std::string DiagnosticCodeOf(std::string_view message) {
  if (consts::IsValidDiagnosticCode(message)) return std::string(message);
  static const std::pair<std::string_view, std::string_view> kMessages[] = {
      {"close batch stmt", "database.close_failed"},
      {"close the database", "database.close_failed"},
      {"failed to open sqlite", "database.unavailable"},
      {"failed to ping sqlite", "database.unavailable"},
      {"failed to open libsql", "database.unavailable"},
      {"failed to reach libsql", "database.unavailable"},
      {"failed to set libsql busy timeout", "database.unavailable"},
      {"idempotency: find", "idempotency.find_failed"},
      {"idempotency: claim", "idempotency.claim_failed"},
      {"idempotency: store", "idempotency.store_failed"},
      {"idempotency: response oversize", "idempotency.response_oversize"},
      {"failed to marshal pretty json", "logger.json_failed"},
  };
  // The whole text must match: "close the database: busy" would be "unclassified". Message text
  // itself does not enter the event.
  for (const auto& [text, code] : kMessages) {
    if (message == text) return std::string(code);
  }
  return "unclassified";
}

DiagnosticPrepareUseCase::DiagnosticPrepareUseCase(const models::DiagnosticMetadata& metadata)
    : metadata_(CleanDiagnosticMetadata(metadata)) {}

std::optional<models::DiagnosticEvent> DiagnosticPrepareUseCase::Execute(const Context& ctx,
                                                                         const models::LogRecord& record) const {
  std::optional<CapturedDiagnostic> captured = Capture(ctx, record);
  if (!captured) return std::nullopt;
  return Resolve(std::move(*captured));
}

std::optional<CapturedDiagnostic> DiagnosticPrepareUseCase::Capture(const Context& ctx,
                                                                   const models::LogRecord& record) const {
  const int level = static_cast<int>(record.level);
  // Lower levels stop here, before the cost of walking the stack.
  if (level < 4) return std::nullopt;
  CapturedDiagnostic c;
  // The record's own call site goes first, ahead of the walked stack, and 0 means that there is
  // none.
  if (record.pc != 0) c.addresses.push_back(record.pc);
  // More return addresses than frames kept: the logger's own calls come
  // first on the stack and are left out, and should not crowd out the
  // program's.
  for (std::uintptr_t pc : adapters::CaptureStack(1, 2 * static_cast<int>(models::kDiagnosticMaxFrames))) {
    c.addresses.push_back(pc);
  }
  // Levels in between round down: 4 to 7 is a warning, 8 to 11 an error, 12 and above fatal.
  const std::string word = level >= 12 ? "fatal" : level >= 8 ? "error" : "warning";
  const std::string code = DiagnosticCodeOf(record.message);
  // No addresses are passed, so the frames stay empty until Resolve fills them.
  c.event = PrepareDiagnosticEvent(code, word, record.time, metadata_, {});
  if (code == "http.panic") c.event.Level = "fatal";
  if (std::optional<models::DiagnosticHTTP> http = models::DiagnosticHTTPFromContext(ctx)) {
    c.event.HTTP = SanitizeDiagnosticHTTP(*http);
  }
  // An "http" attribute replaces the details from the context, and the last one wins. One whose
  // value has another type is ignored.
  for (const models::LogAttr& attr : record.attrs) {
    if (attr.key != "http") continue;
    if (const models::DiagnosticHTTP* http = attr.value.As<models::DiagnosticHTTP>()) {
      c.event.HTTP = SanitizeDiagnosticHTTP(*http);
    }
  }
  return c;
}

models::DiagnosticEvent DiagnosticPrepareUseCase::Resolve(CapturedDiagnostic captured) const {
  models::DiagnosticEvent event = std::move(captured.event);
  event.Frames = DiagnosticFramesOf(captured.addresses);
  if (!event.Valid()) {
    const std::string word = event.Level == "fatal" || event.Level == "warning" ? event.Level : "error";
    // An invalid event is rebuilt without frames or request details and with new UUIDs, keeping
    // its time and level.
    event = PrepareDiagnosticEvent("unclassified", word, event.Timestamp, metadata_, {});
  }
  return event;
}

}  // namespace hollvane::usecases
