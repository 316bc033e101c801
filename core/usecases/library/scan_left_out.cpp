#include "core/usecases/library/scan_left_out.h"

#include "core/data/consts/quote.h"

namespace hollvane::usecases {

adapters::SkipFunc ScanLeftOut::OnSkip() {
  return [this](const std::string& path, adapters::SkippedName reason) {
    std::unordered_set<std::string>& seen = reason == adapters::SkippedName::kLinkOutside ? links_ : names_;
    if (!seen.insert(path).second) return;
    // Quoted: such a name may be no text, and the user must still find it.
    log_.Warn("left out " + consts::Quote(path) + ": " + adapters::SkippedNameText(reason), models::LogValue());
  };
}

void ScanLeftOut::Unreadable(const std::vector<adapters::UnreadableFolder>& folders) {
  for (const adapters::UnreadableFolder& f : folders) {
    if (!folders_.insert(f.Path).second) continue;
    log_.Warn("cannot read folder " + f.Path + ": " + f.Err.Message(), models::LogValue());
  }
}

}  // namespace hollvane::usecases
