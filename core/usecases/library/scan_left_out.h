// What the walks of one album scan left out, for the log and the scan's
// result: names that a library path cannot carry and file or folder links
// the scan does not follow (the walk skips both, see adapters::SkippedName),
// and folders that could not be read. Both walks of a scan meet the same
// skipped entries; each path is logged and counted once, and each reason
// keeps its first few paths for the scan's summary.
//
// Lives for one scan, on the scan's thread; not safe for concurrent use.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/usecases/library/scan_warnings.h"

namespace hollvane::usecases {

// How many left-out paths of one reason a summary names.
inline constexpr size_t kLeftOutShown = 3;

// The entries left out for one reason: how many, and the first
// kLeftOutShown of them as paths below their album folder, in text that
// can be shown (bytes that are no UTF-8 become U+FFFD).
struct LeftOutGroup {
  int Count = 0;
  std::vector<std::string> First{};
  friend bool operator==(const LeftOutGroup&, const LeftOutGroup&) = default;
};

// The left-out entries of a scan (or of a rescan, merged) by reason.
struct LeftOutSummary {
  std::map<adapters::SkippedName, LeftOutGroup> ByReason{};
  void Add(adapters::SkippedName reason, const std::string& shown);
  void Merge(const LeftOutSummary& other);
  friend bool operator==(const LeftOutSummary&, const LeftOutSummary&) = default;
};

// Whether the reason is one of a link rather than of a name.
bool IsLinkReason(adapters::SkippedName reason);

class ScanLeftOut {
 public:
  // `warnings` must outlive this object.
  explicit ScanLeftOut(ScanWarnings& warnings) : warnings_(warnings) {}

  // The album folder the walks start at, for the summary's paths; set
  // before the first walk.
  void SetAlbum(std::string album) { album_ = std::move(album); }

  // The skip callback to hand to a walk; valid while this object lives.
  // Warns "left out <quoted path>: <reason>" once per path.
  adapters::SkipFunc OnSkip();
  // Warns "cannot read folder <path>: <reason>" once per folder.
  void Unreadable(const std::vector<adapters::UnreadableFolder>& folders);

  // Files and folders left out for their names so far.
  int Names() const { return static_cast<int>(names_.size()); }
  // Links left out: leading outside the album, nowhere, or to a folder.
  int Links() const { return static_cast<int>(links_.size()); }
  const LeftOutSummary& Summary() const { return summary_; }

 private:
  ScanWarnings& warnings_;
  std::string album_;
  std::unordered_set<std::string> names_;
  std::unordered_set<std::string> links_;
  std::unordered_set<std::string> folders_;
  LeftOutSummary summary_;
};

}  // namespace hollvane::usecases
