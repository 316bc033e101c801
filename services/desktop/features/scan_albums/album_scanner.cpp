/*
 * Runs album rescans as background tasks and carries their progress and result back to the page.
 * Scan registers a token, announces progress 0 and starts a task; the presenter's reports pass
 * through that scan's own throttle and are posted to the UI thread, as is the final text. Posts
 * return through a weak pointer to Reported or End, which stop at the closed flag, so a page hears
 * nothing after Close. When a scan ends, the tokens still registered decide which album the page
 * shows next.
 */
#include "services/desktop/features/scan_albums/album_scanner.h"

#include <imgui.h>

#include <tuple>

#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::scan_albums {

// An empty function would throw when called, so the steady clock takes its place here.
ProgressThrottle::ProgressThrottle(ScanNow now) : now_(now ? std::move(now) : ScanNow([] { return ScanClock::now(); })) {}

bool ProgressThrottle::Admit(const usecases::ScanProgress& p) {
  const ScanClock::time_point t = now_();
  // The comparison is strict: after a report at 0 ms, one at 99 ms is dropped and one at 100 ms
  // passes. A dropped report leaves last_ alone, so a steady stream cannot keep pushing the next
  // update back.
  if (!p.Current.empty() && last_ && t - *last_ < kInterval) return false;
  last_ = t;
  return true;
}

std::shared_ptr<AlbumScanner> NewAlbumScanner(std::shared_ptr<ScanAlbumsPresenter> presenter, ScanNow now) {
  return std::make_shared<AlbumScanner>(std::move(presenter), std::move(now));
}

AlbumScanner::AlbumScanner(std::shared_ptr<ScanAlbumsPresenter> presenter, ScanNow now)
    : presenter_(std::move(presenter)), now_(std::move(now)) {
  std::tie(ctx_, cancel_) = Context::Background().WithCancel();
  // The callbacks are called without a check, so they start as no-ops; assigning an empty function
  // would make the call throw.
  SetStatus = [](const std::string&, bool) {};
  SetScan = [](int64_t, double) {};
  OnChanged = [] {};
  OnScan = [](const models::AlbumInfo&) {};
}

AlbumScanner::~AlbumScanner() { Close(); }

void AlbumScanner::Close() {
  closed_ = true;
  // Cancelling comes before the join, which would otherwise wait for each scan to run its full
  // course.
  cancel_();
  tasks_.Close();
}

int AlbumScanner::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(running_.size());
}

ScanMenuItem AlbumScanner::MenuItem(const models::AlbumInfo& album) {
  std::weak_ptr<AlbumScanner> self = weak_from_this();
  return ScanMenuItem{ui::Tr("rescan"), ui::CurrentTheme().Icon(kIconRole), [self, album] {
                        if (auto s = self.lock()) s->Asked(album);
                      }};
}

std::unique_ptr<ui::Clickable> AlbumScanner::Button(const models::AlbumInfo& album) {
  constexpr float kIcon = 16;
  constexpr float kText = 13;
  const ui::ThemedResource icon = ui::CurrentTheme().Icon(kIconRole);
  const std::string label = ui::Tr("rescan");
  ui::Body content = [icon, label] {
    ui::Pad(6, 6, 12, 12, [&] {
      ImGui::BeginGroup();
      // Without an icon the spacing is skipped too, and source is not dereferenced.
      if (!icon.empty()) {
        ui::Icon(*icon.source, "foreground", ImVec2(kIcon, kIcon));
        ImGui::SameLine(0, 6);
      }
      ui::Text(label, ui::ColorText, false, kText);
      ImGui::EndGroup();
    });
  };
  std::weak_ptr<AlbumScanner> self = weak_from_this();
  auto button = std::make_unique<ui::Clickable>(std::move(content), [self, album] {
    if (auto s = self.lock()) s->Asked(album);
  });
  button->Normal = ui::ColorRaised;
  button->Hover = ui::ColorBorder;
  button->Radius = 6;
  return button;
}

void AlbumScanner::Asked(const models::AlbumInfo& album) {
  OnScan(album);
  Scan(album);
}

usecases::ScanProgressFunc AlbumScanner::Reporter(int64_t album_id) {
  auto throttle = std::make_shared<ProgressThrottle>(now_);
  std::weak_ptr<AlbumScanner> self = weak_from_this();
  return [throttle, self, album_id](const usecases::ScanProgress& p) {
    if (!throttle->Admit(p)) return;
    const double fraction = ScanAlbumsPresenter::Progress(p);
    // A closing report also has no file, but 20 of 20 processed keeps it from counting as a start.
    const bool phase_start = p.Current.empty() && p.Processed == 0;
    ui::RunOnUiThread([self, album_id, fraction, phase_start] {
      if (auto s = self.lock()) s->Reported(album_id, fraction, phase_start);
    });
  };
}

void AlbumScanner::Scan(const models::AlbumInfo& album, int64_t restored) {
  if (closed_) return;
  int64_t token = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    token = ++next_;
    running_[token] = album.ID;
  }
  // Called after the lock is released, because a callback that asks for Running would deadlock on
  // mu_.
  SetScan(album.ID, 0);
  // The task holds no strong reference to the scanner: the last one going
  // away on a task would join that very task.
  std::weak_ptr<AlbumScanner> self = weak_from_this();
  std::shared_ptr<ScanAlbumsPresenter> presenter = presenter_;
  usecases::ScanProgressFunc reporter = Reporter(album.ID);
  const Context ctx = ctx_;
  const bool started = tasks_.Start([self, presenter, reporter, ctx, album, token, restored] {
    std::string text = presenter->Scan(ctx, album, reporter, restored);
    ui::RunOnUiThread([self, token, text = std::move(text)] {
      if (auto s = self.lock()) s->End(token, text);
    });
  });
  // No End will come for a task that did not start, so its token is taken back here.
  if (!started) {
    std::lock_guard<std::mutex> lock(mu_);
    running_.erase(token);
  }
}

void AlbumScanner::Reported(int64_t album_id, double fraction, bool phase_start) {
  if (closed_) return;
  SetScan(album_id, fraction);
  // Photos registered while listing files show up as the face phase begins.
  if (phase_start) OnChanged();
}

void AlbumScanner::End(int64_t token, const std::string& text) {
  if (closed_) return;
  size_t remaining = 0;
  int64_t latest_album = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_.erase(token);
    remaining = running_.size();
    // Tokens only grow and the map is sorted by them, so the last entry is the newest scan: with 1
    // and 2 running, the end of 1 leaves the album of 2.
    if (remaining > 0) latest_album = running_.rbegin()->second;
  }
  SetStatus(text, false);
  SetScan(remaining > 0 ? latest_album : 0, 0);
  OnChanged();
}

}  // namespace hollvane::features::scan_albums
