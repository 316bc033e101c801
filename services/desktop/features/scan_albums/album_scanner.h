// AlbumScanner: the screen side of rescanning one album on request. It
// offers the "Scan again" menu item and button, runs each scan on a
// background task of its own, forwards throttled progress to the page and
// reports the result text when the scan ends.
//
// Threading: every operation and every page callback runs on the UI thread;
// the presenter's scan and the progress reporter run on the scan's task and
// hand their work to the UI thread with the run-on-UI-thread call. Several
// albums may be scanned at once, each under its own token.
//
// Ownership: the scanner owns its tasks. Close (also run by the destructor)
// cancels the running scans and joins their tasks, so no scan outlives the
// scanner; the page closes it before the database closes. A scan is never
// cancelled otherwise. Make scanners with NewAlbumScanner: results reach a
// scanner through a weak reference and are dropped once it is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/data/models/library.h"
#include "core/lib/context.h"
#include "core/usecases/library/album_scan_use_case.h"
#include "services/desktop/features/scan_albums/model/scan_albums_presenter.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/resources.h"

namespace hollvane::features::scan_albums {

using ScanClock = std::chrono::steady_clock;
using ScanNow = std::function<ScanClock::time_point()>;

// One scan's filter of progress reports: a report naming a file is dropped
// when the last forwarded one is less than kInterval old; reports without a
// file (phase starts and the closing report) always pass. Used by one scan's
// task only.
class ProgressThrottle {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};
  explicit ProgressThrottle(ScanNow now = {});
  // Whether `p` is forwarded; a forwarded report restarts the interval.
  bool Admit(const usecases::ScanProgress& p);

 private:
  const ScanNow now_;
  std::optional<ScanClock::time_point> last_;
};

// A menu entry with its icon.
struct ScanMenuItem {
  std::string Label;
  ui::ThemedResource Icon;
  std::function<void()> Action;
  ui::MenuItem AsMenuItem() const { return ui::MenuItem{Label, Action, Icon.source}; }
};

class AlbumScanner : public std::enable_shared_from_this<AlbumScanner> {
 public:
  // The icon role of the menu item and the button.
  static constexpr const char* kIconRole = "viewRefresh";

  // `now` is the throttle's clock (the steady clock when empty).
  explicit AlbumScanner(std::shared_ptr<ScanAlbumsPresenter> presenter, ScanNow now = {});
  ~AlbumScanner();
  AlbumScanner(const AlbumScanner&) = delete;
  AlbumScanner& operator=(const AlbumScanner&) = delete;

  // The result text of a finished scan, always with busy false.
  std::function<void(const std::string& text, bool busy)> SetStatus;
  // The album being scanned and its progress 0..1; album 0: none.
  std::function<void(int64_t album_id, double fraction)> SetScan;
  // The library may have changed: reload what shows it.
  std::function<void()> OnChanged;
  // A user asked to scan this album.
  std::function<void(const models::AlbumInfo&)> OnScan;

  // "Scan again" for the album menu; choosing it asks for a scan.
  ScanMenuItem MenuItem(const models::AlbumInfo& album);
  // "Scan again" for the grid's empty state; a tap asks for a scan.
  std::unique_ptr<ui::Clickable> Button(const models::AlbumInfo& album);
  // Starts a scan of the album; ignored once closed. `restored`: files a
  // restore has just put into it, which its summary then speaks of.
  void Scan(const models::AlbumInfo& album, int64_t restored = 0);
  // Cancels the running scans and joins their tasks; later results are
  // dropped. Idempotent.
  void Close();

  // Scans started and not yet ended.
  int Running() const;
  // Joins the tasks started so far without closing (tests).
  void WaitTasks() { tasks_.Wait(); }

 private:
  void Asked(const models::AlbumInfo& album);
  void Reported(int64_t album_id, double fraction, bool phase_start);
  void End(int64_t token, const std::string& text);
  usecases::ScanProgressFunc Reporter(int64_t album_id);

  const std::shared_ptr<ScanAlbumsPresenter> presenter_;
  const ScanNow now_;
  Context ctx_;
  Context::CancelFunc cancel_;
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  std::map<int64_t, int64_t> running_;  // token -> album id; guarded by mu_
  int64_t next_ = 0;                    // last token handed out; guarded by mu_
  // Last member: destroyed (and joined) before what its tasks use.
  lib::BackgroundTasks tasks_;
};

std::shared_ptr<AlbumScanner> NewAlbumScanner(std::shared_ptr<ScanAlbumsPresenter> presenter, ScanNow now = {});

}  // namespace hollvane::features::scan_albums
