/*
 * Decides whether a string belongs to a fixed set of diagnostic codes by scanning a compile-time
 * table, with the member check handing its value to the free function.
 */
#include "core/data/consts/diagnostic_code.h"

#include <array>

namespace hollvane::consts {
namespace {

// The size must equal the number of entries: too many don't compile, while too few leave empty
// views at the end, and "" would then count as valid.
constexpr std::array<std::string_view, 22> kCodes = {
    "auth.unavailable",           "auth.key_check_failed",
    "database.unavailable",       "database.close_failed",
    "diagnostics.smoke_error",    "diagnostics.smoke_warning",
    "diagnostics.configuration_invalid",
    "http.panic",                 "http.serve_failed",
    "http.server_error",          "http.shutdown_failed",
    "http.transport_error",
    "idempotency.find_failed",    "idempotency.claim_failed",
    "idempotency.store_failed",   "idempotency.response_oversize",
    "logger.json_failed",
    "process.startup_failed",     "process.sweep_failed",
    "process.migration_failed",   "process.schema_unavailable",
    "unclassified",
};

}  // namespace

bool IsValidDiagnosticCode(std::string_view code) {
  for (std::string_view known : kCodes) {
    if (known == code) return true;
  }
  return false;
}

bool DiagnosticCode::Valid() const { return IsValidDiagnosticCode(value); }

}  // namespace hollvane::consts
