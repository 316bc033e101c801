/*
 * Sorts the messages GLib hands over for the "VIPS" domain into kinds and caps each kind, with all
 * state in one process-wide record under one mutex. Making a route installs the handler, once per
 * process, and points the record at the route's log. From then on the handler either logs a
 * message or adds to its kind's count, and the route's end turns those counts into summary lines.
 */
#include "core/data/adapters/imaging/vips_warnings.h"

#include <glib.h>

#include <cctype>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hollvane::adapters::imaging {
namespace {

// The text with each run of digits as "N".
std::string KindOf(std::string_view text) {
  std::string kind;
  kind.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) {
      kind += text[i];
      continue;
    }
    // One 'N' stands for a whole run, so "tile 8" and "tile 128" both become "tile N".
    kind += 'N';
    while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0) ++i;
  }
  return kind;
}

// Never destroyed: libvips' threads may warn while the process exits.
struct Routing {
  std::mutex mu;
  // Only compared with a route's own address, never followed.
  const VipsWarningRoute* owner = nullptr;  // guarded by mu
  std::shared_ptr<ILoggerAdapter> log;      // guarded by mu
  struct Kind {
    std::string text;
    int logged = 0;
    int held = 0;
  };
  std::vector<Kind> kinds;  // guarded by mu; in the order first met
};

// Kinds told apart; warnings of any further kind share one, "other".
constexpr size_t kKindsKept = 64;

Routing& Shared() {
  static Routing* routing = new Routing;
  return *routing;
}

void OnVipsLog(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  Routing& r = Shared();
  std::lock_guard<std::mutex> lock(r.mu);
  if (!r.log) {
    g_log_default_handler(domain, level, message, nullptr);
    return;
  }
  const std::string text = message != nullptr ? message : "";
  const std::string kind = KindOf(text);
  Routing::Kind* k = nullptr;
  for (Routing::Kind& known : r.kinds) {
    if (known.text == kind) k = &known;
  }
  if (k == nullptr && r.kinds.size() < kKindsKept) k = &r.kinds.emplace_back(Routing::Kind{kind});
  if (k == nullptr) {
    for (Routing::Kind& known : r.kinds) {
      if (known.text == "other") k = &known;
    }
    // Added past the limit, so the list grows to 65 entries at most.
    if (k == nullptr) k = &r.kinds.emplace_back(Routing::Kind{"other"});
  }
  // Of 25 warnings of one kind, 20 are logged and 5 held.
  if (k->logged >= kVipsWarningsPerKind) {
    ++k->held;
    return;
  }
  ++k->logged;
  // The logger runs with mu held, so it must not cause a libvips warning on this thread.
  r.log->Warn("libvips: " + text, models::LogFields{});
}

}  // namespace

VipsWarningRoute::VipsWarningRoute(std::shared_ptr<ILoggerAdapter> log) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      OnVipsLog, nullptr);
  });
  Routing& r = Shared();
  std::lock_guard<std::mutex> lock(r.mu);
  r.owner = this;
  r.log = std::move(log);
  r.kinds.clear();
}

VipsWarningRoute::~VipsWarningRoute() {
  Routing& r = Shared();
  std::lock_guard<std::mutex> lock(r.mu);
  // A later route has taken over; its log and counts must stay.
  if (r.owner != this) return;
  for (const Routing::Kind& k : r.kinds) {
    if (k.held == 0) continue;
    r.log->Warn("libvips: " + k.text + ": " + std::to_string(k.held) + " more not logged one by one",
                models::LogFields{});
  }
  r.kinds.clear();
  r.log.reset();
  r.owner = nullptr;
}

}  // namespace hollvane::adapters::imaging
