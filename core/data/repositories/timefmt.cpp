/*
 * Maps absent times to NULL and back, leaving the text format itself to the RFC 3339 functions.
 */
#include "core/data/repositories/timefmt.h"

namespace hollvane::repositories {

adapters::DbValue FormatTime(const std::optional<Time>& t) {
  if (!t) return adapters::DbValue();
  return adapters::DbValue(FormatRfc3339(*t));
}

std::optional<Time> ScanTime(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return ParseRfc3339(*text);
}

}  // namespace hollvane::repositories
