/*
 * Limits how often similar warnings reach the log: Warn counts per kind, and Finish reports what
 * was held back and resets the counts.
 */
#include "core/usecases/library/scan_warnings.h"

namespace hollvane::usecases {

bool ScanWarnings::Warn(std::string_view kind, const std::string& message) {
  Kind* k = nullptr;
  for (Kind& known : kinds_) {
    if (known.text == kind) {
      k = &known;
      break;
    }
  }
  if (k == nullptr) k = &kinds_.emplace_back(Kind{std::string(kind)});
  // Of 25 warnings of one kind, 20 are logged and held ends at 5.
  if (k->logged >= kScanWarningsPerKind) {
    ++k->held;
    return false;
  }
  ++k->logged;
  log_.Warn(message, models::LogFields{});
  return true;
}

void ScanWarnings::Finish() {
  for (const Kind& k : kinds_) {
    if (k.held == 0) continue;
    log_.Warn(k.text + ": " + std::to_string(k.held) + " more not logged one by one", models::LogFields{});
  }
  kinds_.clear();
}

std::string WithoutPath(std::string_view message, std::string_view path) {
  // An empty path would match at every position without moving `from`, so the loop would never
  // end.
  if (path.empty()) return std::string(message);
  std::string out;
  out.reserve(message.size());
  size_t from = 0;
  for (size_t at; (at = message.find(path, from)) != std::string_view::npos; from = at + path.size()) {
    std::string_view before = message.substr(from, at - from);
    // The separator goes with the path, so "open /a: denied" becomes "open: denied".
    if (before.size() >= 2 && before.substr(before.size() - 2) == ": ") {
      before.remove_suffix(2);
    } else if (!before.empty() && before.back() == ' ') {
      before.remove_suffix(1);
    }
    out += before;
  }
  out += message.substr(from);
  return out;
}

}  // namespace hollvane::usecases
