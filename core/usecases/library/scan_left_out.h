// What the walks of one album scan left out, for the log and the scan's
// result: names that a library path cannot carry and file links that lead
// outside the album (the walk skips both, see adapters::SkippedName), and
// folders that could not be read. Both walks of
// a scan meet the same skipped folders; each path is logged and counted
// once.
//
// Lives for one scan, on the scan's thread; not safe for concurrent use.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"

namespace hollvane::usecases {

class ScanLeftOut {
 public:
  // `log` must outlive this object.
  explicit ScanLeftOut(adapters::ILoggerAdapter& log) : log_(log) {}

  // The skip callback to hand to a walk; valid while this object lives.
  // Warns "left out <quoted path>: <reason>" once per path.
  adapters::SkipFunc OnSkip();
  // Warns "cannot read folder <path>: <reason>" once per folder.
  void Unreadable(const std::vector<adapters::UnreadableFolder>& folders);

  // Files and folders left out for their names so far.
  int Names() const { return static_cast<int>(names_.size()); }
  // File links left out because they lead outside the album.
  int Links() const { return static_cast<int>(links_.size()); }

 private:
  adapters::ILoggerAdapter& log_;
  std::unordered_set<std::string> names_;
  std::unordered_set<std::string> links_;
  std::unordered_set<std::string> folders_;
};

}  // namespace hollvane::usecases
