/*
 * Turns the entries that a scan's walks skip or cannot read into capped warnings, and the skipped
 * ones also into a per-reason summary. The callback from OnSkip drops a path it has met before, so
 * summary and log get each one once.
 */
#include "core/usecases/library/scan_left_out.h"

#include "core/data/consts/quote.h"
#include "core/data/models/unicode.h"

namespace hollvane::usecases {

void LeftOutSummary::Add(adapters::SkippedName reason, const std::string& shown) {
  LeftOutGroup& group = ByReason[reason];
  ++group.Count;
  // Count keeps rising past the cap: five skips for one reason give Count 5 and three paths.
  if (group.First.size() < kLeftOutShown) group.First.push_back(shown);
}

void LeftOutSummary::Merge(const LeftOutSummary& other) {
  for (const auto& [reason, theirs] : other.ByReason) {
    LeftOutGroup& mine = ByReason[reason];
    mine.Count += theirs.Count;
    for (const std::string& path : theirs.First) {
      // Paths already held come first: with two here and three in `other`, only one is taken over.
      if (mine.First.size() < kLeftOutShown) mine.First.push_back(path);
    }
  }
}

bool IsLinkReason(adapters::SkippedName reason) {
  switch (reason) {
    case adapters::SkippedName::kLinkOutside:
    case adapters::SkippedName::kLinkDangling:
    case adapters::SkippedName::kLinkFolder:
      return true;
    case adapters::SkippedName::kBackslash:
    case adapters::SkippedName::kInvalidUtf8:
    case adapters::SkippedName::kAmbiguous:
      return false;
  }
  return false;
}

adapters::SkipFunc ScanLeftOut::OnSkip() {
  return [this](const std::string& path, adapters::SkippedName reason) {
    std::unordered_set<std::string>& seen = IsLinkReason(reason) ? links_ : names_;
    if (!seen.insert(path).second) return;
    // With album "/a", "/a/b.jpg" becomes "b.jpg" but "/ab/c.jpg" stays whole, as a '/' must
    // follow the prefix. The size test comes first and keeps that index in range.
    const std::string_view below =
        path.size() > album_.size() + 1 && path.compare(0, album_.size(), album_) == 0 && path[album_.size()] == '/'
            ? std::string_view(path).substr(album_.size() + 1)
            : std::string_view(path);
    summary_.Add(reason, models::ValidUtf8(below));
    // Quoted: such a name may be no text, and the user must still find it.
    const std::string why = adapters::SkippedNameText(reason);
    warnings_.Warn("left out: " + why, "left out " + consts::Quote(path) + ": " + why);
  };
}

void ScanLeftOut::Unreadable(const std::vector<adapters::UnreadableFolder>& folders) {
  for (const adapters::UnreadableFolder& f : folders) {
    if (!folders_.insert(f.Path).second) continue;
    const std::string why = f.Err.Message();
    // The kind must not name the folder, or each folder would form its own kind and escape the
    // cap.
    warnings_.Warn("cannot read folder: " + WithoutPath(why, f.Path), "cannot read folder " + f.Path + ": " + why);
  }
}

}  // namespace hollvane::usecases
