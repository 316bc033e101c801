// The warnings of one album scan, each of a kind ("failed to register: not
// a readable image"): the first kScanWarningsPerKind of a kind are logged as
// they come, with the file each names; the rest are only counted, and Finish
// tells each such kind once, with its count. A folder of 100 000 broken files
// then costs the log a few lines instead of rotating everything else out of
// it (the diagnostics keep their own cap).
//
// Lives for one scan, on the scan's thread; not safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"

namespace hollvane::usecases {

inline constexpr int kScanWarningsPerKind = 20;

class ScanWarnings {
 public:
  // `log` must outlive this object.
  explicit ScanWarnings(adapters::ILoggerAdapter& log) : log_(log) {}

  // Logs `message` as a warning unless kScanWarningsPerKind warnings of
  // `kind` were logged already; true when it was logged.
  bool Warn(std::string_view kind, const std::string& message);
  // For each kind that had more: "<kind>: <n> more not logged one by one".
  // Counts start again afterwards.
  void Finish();

 private:
  struct Kind {
    std::string text;
    int logged = 0;
    int held = 0;
  };
  adapters::ILoggerAdapter& log_;
  std::vector<Kind> kinds_;  // in the order first met; a scan meets few kinds
};

// `message` without the path it names, for the kind of a warning: every
// occurrence of `path` goes, with the blank or ": " before it ("cannot hash
// /a/b.jpg: open /a/b.jpg: permission denied" becomes "cannot hash: open:
// permission denied").
std::string WithoutPath(std::string_view message, std::string_view path);

}  // namespace hollvane::usecases
