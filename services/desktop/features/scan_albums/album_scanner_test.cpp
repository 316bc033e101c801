/*
 * Tests the scanner from the page's side: the fixture turns each callback into a line of text in
 * events_, and the tests compare those lines and their order. Most tests drive a steered scan that
 * replays given reports and can be held until released; one scans real JPEG files through a
 * library on disk. Scans run on their own tasks, but what they post waits until the test thread
 * advances the harness loop, so a test starts a scan, lets it finish and then delivers its results
 * before checking them. The throttle is also tested alone, on a clock set by hand.
 */
#include "services/desktop/features/scan_albums/album_scanner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>

#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/theme.h"
#include "testing/image_fixtures.h"
#include "testing/scan_library.h"
#include "testing/temp_dir.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::scan_albums {
namespace {

using namespace std::chrono_literals;

// A scan use case the test steers: each album's scan sends the progress it
// is given, then waits until the test releases that album or the context
// ends.
class SteeredScan final : public usecases::IAlbumScanUseCase {
 public:
  // Replays the reports on the scan's task without holding the mutex, then waits. The wait ends at
  // once when hold is false; otherwise it takes a release of this album or the end of the context,
  // and the latter is noticed only when something notifies the condition.
  usecases::ScanOutcome Execute(const Context& ctx, const models::AlbumInfo& album,
                                const usecases::ScanProgressFunc& progress) override {
    for (const usecases::ScanProgress& p : reports) {
      if (progress) progress(p);
      if (between_reports) between_reports();
    }
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !hold || released_.count(album.ID) > 0 || ctx.Done(); });
    // Checked first after the wait, so a scan that was both released and cancelled counts as
    // cancelled.
    if (ctx.Done()) {
      ++cancelled;
      return usecases::ScanOutcome{{}, ctx.Err()};
    }
    usecases::ScanOutcome out;
    // The album's id doubles as the number of added photos, so the status text tells which scan
    // ended: album 7 gives "+7 photos".
    out.Stats.PhotosAdded = static_cast<int>(album.ID);
    return out;
  }
  // The id stays in the set, so a release that comes before the scan starts waiting still counts.
  void Release(int64_t album_id) {
    std::lock_guard<std::mutex> lock(mu_);
    released_.insert(album_id);
    cv_.notify_all();
  }
  // Lets a blocked scan see its context's end.
  void Poke() { cv_.notify_all(); }

  // Like reports and between_reports, this is read on the scan's task without a common lock, so
  // set it before calling Scan.
  bool hold = false;
  std::vector<usecases::ScanProgress> reports;
  // Runs on the scan's task after each report, which lets a test move its clock between two
  // reports.
  std::function<void()> between_reports;
  std::atomic<int> cancelled{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<int64_t> released_;
};

class AlbumScannerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }

  // The presenter gets no rescan-all use case, because the scanner calls only its single-album
  // Scan. The callbacks capture the fixture, which outlives the scanners since the tests hold them
  // as locals.
  std::shared_ptr<AlbumScanner> Make(std::shared_ptr<usecases::IAlbumScanUseCase> scan, ScanNow now = {}) {
    auto scanner = NewAlbumScanner(NewScanAlbumsPresenter(std::move(scan), nullptr, log_.logger()), std::move(now));
    scanner->SetStatus = [this](const std::string& text, bool busy) {
      events_.push_back("status " + text + (busy ? " busy" : ""));
    };
    scanner->SetScan = [this](int64_t id, double f) {
      char buf[64];
      snprintf(buf, sizeof buf, "scan %lld %.2f", static_cast<long long>(id), f);
      events_.push_back(buf);
    };
    scanner->OnChanged = [this] { events_.push_back("changed"); };
    scanner->OnScan = [this](const models::AlbumInfo& a) { events_.push_back("asked " + std::to_string(a.ID)); };
    return scanner;
  }
  static models::AlbumInfo Album(int64_t id) {
    models::AlbumInfo a;
    a.ID = id;
    a.Path = "/albums/" + std::to_string(id);
    return a;
  }
  // Runs what the scans posted until `done` holds (or a generous limit).
  void DeliverUntil(const std::function<bool()>& done) {
    // Each round runs what is already queued and sleeps 1 ms only if the condition still fails, so
    // the limit is at least about five seconds. A failed ASSERT returns from this helper alone;
    // the calling test carries on.
    for (int i = 0; i < 5000 && !done(); ++i) {
      harness_.Loop().Advance(0ms);
      if (!done()) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(done());
  }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start, so this counts the events
    // that begin with the prefix.
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0;
    return n;
  }

  testing::KitHarness harness_;
  testing::DbTestLog log_;
  std::vector<std::string> events_;
};

TEST_F(AlbumScannerTest, ScansARealAlbumAndReportsTheResultLast) {
  testing::TempDir dir;
  const std::filesystem::path album_dir = dir.path() / "Summer";
  std::filesystem::create_directories(album_dir);
  for (int i = 0; i < 3; ++i) {
    // Widths of 64, 65 and 66 make three different pictures.
    testing::Bytes jpeg = testing::Encode(testing::GradientImage(64 + i, 48), "jpeg");
    std::ofstream(album_dir / ("p" + std::to_string(i) + ".jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  testing::ScanLibrary lib((dir.path() / "lib.db").string());
  ASSERT_TRUE(lib.ok());
  Result<int64_t> id = lib.AddAlbum(album_dir.string(), "Summer");
  ASSERT_TRUE(id.ok()) << id.error().Message();

  auto scanner = Make(lib.scan);
  models::AlbumInfo album = Album(id.value());
  album.Path = album_dir.string();
  scanner->Scan(album);
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front(), "scan " + std::to_string(id.value()) + " 0.00") << "the page learns at once";
  // Still 1 even if the task has already finished, because the token goes away in End, which needs
  // the loop to run.
  EXPECT_EQ(scanner->Running(), 1);
  // Joining the task only guarantees that its results are posted; the next line delivers them.
  scanner->WaitTasks();
  DeliverUntil([&] { return Count("status ") == 1; });

  ASSERT_GE(events_.size(), 4u);
  const size_t n = events_.size();
  // End writes status, scan and changed in that order, so they are the last three events. Only the
  // start of the status is compared, which leaves the face count open.
  EXPECT_EQ(events_[n - 3].rfind("status Done: +3 photos, faces found on", 0), 0u) << events_[n - 3];
  EXPECT_EQ(events_[n - 2], "scan 0 0.00") << "nothing scans any more";
  EXPECT_EQ(events_[n - 1], "changed");
  EXPECT_GE(Count("changed"), 2u) << "a phase start reloads the page before the end does";
  EXPECT_EQ(scanner->Running(), 0);
  Result<std::vector<models::PhotoInfo>> photos = lib.photos->Sample(Context(), id.value(), 100);
  ASSERT_TRUE(photos.ok()) << photos.error().Message();
  EXPECT_EQ(photos.value().size(), 3u);
}

TEST_F(AlbumScannerTest, TwoScansAtOnceLeaveTheNewerOneShownUntilTheLastEnds) {
  auto scan = std::make_shared<SteeredScan>();
  scan->hold = true;
  auto scanner = Make(scan);
  scanner->Scan(Album(1));
  scanner->Scan(Album(2));
  EXPECT_EQ(scanner->Running(), 2);

  scan->Release(1);
  DeliverUntil([&] { return Count("status ") == 1; });
  // The first End has just added its three events, so the status sits third from the end.
  EXPECT_EQ(events_[events_.size() - 3], "status Done: +1 photo");
  EXPECT_EQ(events_[events_.size() - 2], "scan 2 0.00") << "the newer album stays the one shown";

  scan->Release(2);
  DeliverUntil([&] { return Count("status ") == 2; });
  EXPECT_EQ(events_[events_.size() - 2], "scan 0 0.00");
  EXPECT_EQ(events_.back(), "changed");
  EXPECT_EQ(scanner->Running(), 0);
}

TEST(ProgressThrottleTest, FileReportsAtMostEvery100msPhaseReportsAlways) {
  ScanClock::time_point now{};
  ProgressThrottle throttle([&] { return now; });
  usecases::ScanProgress file;
  file.Current = "/a/p.jpg";
  usecases::ScanProgress phase;  // empty Current
  struct Step {
    int at_ms;
    bool with_file;
    bool want;
  };
  // Each wanted value follows from the last report that passed. The phase report at 110 moves the
  // start of the interval, so 209 is 99 ms later and dropped, while 210 is exactly 100 ms later
  // and passes. The last two phase reports pass although only 0 and 5 ms have gone by.
  const Step steps[] = {
      {0, true, true},    {10, true, false},  {90, true, false},  {99, true, false},  {100, true, true},
      {110, false, true},  // a phase report passes and restarts the interval
      {150, true, false}, {209, true, false}, {210, true, true},  {210, false, true}, {215, false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_ms);
    now = ScanClock::time_point{} + std::chrono::milliseconds(s.at_ms);
    EXPECT_EQ(throttle.Admit(s.with_file ? file : phase), s.want);
  }
}

TEST_F(AlbumScannerTest, ProgressEvery10msReachesThePageAtMostEvery100ms) {
  // Declared before the scanner because the clock function refers to it. Once the scan has
  // started, only its task reads and moves it, so it needs no lock.
  ScanClock::time_point now{};
  auto scan = std::make_shared<SteeredScan>();
  usecases::ScanProgress start;  // the files phase begins
  start.Total = 20;
  scan->reports.push_back(start);
  for (int i = 1; i <= 20; ++i) {
    usecases::ScanProgress p;
    p.Total = 20;
    p.Processed = i;
    p.Current = "/albums/7/p" + std::to_string(i) + ".jpg";
    scan->reports.push_back(p);
  }
  // No file but 20 processed: it passes the throttle, yet is not taken for a phase start, so no
  // "changed" follows it.
  usecases::ScanProgress closing;
  closing.Total = 20;
  closing.Processed = 20;
  scan->reports.push_back(closing);
  // The start report is sent at 0 ms, file i at i times 10 ms and the closing one at 210 ms.
  scan->between_reports = [&now] { now += 10ms; };
  auto scanner = Make(scan, [&now] { return now; });
  scanner->Scan(Album(7));
  scanner->WaitTasks();
  DeliverUntil([&] { return Count("status ") == 1; });

  const std::vector<std::string> want = {
      "scan 7 0.00",                        // started
      "scan 7 0.00", "changed",             // phase start
      "scan 7 0.50",                        // p10, 100 ms after the phase start
      "scan 7 1.00",                        // p20 at 200 ms
      "scan 7 1.00",                        // the closing report is never dropped
      "status Done: +7 photos", "scan 0 0.00", "changed",
  };
  EXPECT_EQ(events_, want);
}

TEST_F(AlbumScannerTest, MenuItemAndButtonAskForAScanWithTheRefreshIcon) {
  auto scan = std::make_shared<SteeredScan>();
  auto scanner = Make(scan);
  const ui::ThemedResource refresh = ui::CurrentTheme().Icon("viewRefresh");
  // Without this check, the icon comparison below could pass with both sources empty.
  ASSERT_FALSE(refresh.empty());

  ScanMenuItem item = scanner->MenuItem(Album(3));
  EXPECT_EQ(item.Label, "Scan again");
  EXPECT_EQ(item.Icon.source, refresh.source);
  EXPECT_EQ(item.AsMenuItem().label, "Scan again");
  item.AsMenuItem().action();
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_[0], "asked 3") << "the page shows the album before its scan starts";
  EXPECT_EQ(events_[1], "scan 3 0.00");
  scanner->WaitTasks();
  DeliverUntil([&] { return Count("status ") == 1; });

  // Cleared so that the button's events are again found at positions 0 and 1.
  events_.clear();
  std::unique_ptr<ui::Clickable> button = scanner->Button(Album(4));
  harness_.Content = [&] { button->Draw(); };
  // The button has to be drawn once before its rectangle can be used to aim the click.
  harness_.Frame();
  const ui::TargetRect r = button->Rect();
  ASSERT_GT(r.Width(), 0);
  harness_.Click(ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2));
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_[0], "asked 4");
  EXPECT_EQ(events_[1], "scan 4 0.00");
  scanner->WaitTasks();
  DeliverUntil([&] { return Count("status ") == 1; });
}

TEST_F(AlbumScannerTest, ClosingEndsRunningScansJoinsThemAndDropsTheirResults) {
  auto scan = std::make_shared<SteeredScan>();
  scan->hold = true;
  auto scanner = Make(scan);
  scanner->Scan(Album(5));
  // Drops the "scan 5 0.00" that Scan sent at once, so anything found later would have come after
  // the closing.
  events_.clear();
  // Runs on a second thread because the test thread is blocked in the join below. It keeps poking,
  // since a single notification could come before the scan waits or before the context ends.
  std::thread poker([&] {
    // The held scan waits on a condition; wake it until it sees the end.
    while (scan->cancelled.load() == 0) {
      scan->Poke();
      std::this_thread::sleep_for(1ms);
    }
  });
  scanner.reset();  // joins the task: returns only once the scan has ended
  poker.join();
  EXPECT_EQ(scan->cancelled.load(), 1);
  // Runs whatever the cancelled scan had posted, to show that it no longer reaches the page.
  harness_.Loop().Advance(0ms);
  EXPECT_TRUE(events_.empty()) << "a closed scanner tells the page nothing";

  auto again = Make(scan);
  again->Close();
  // The closed check comes before the token and the first progress call, hence no event and a
  // count of 0.
  again->Scan(Album(6));
  EXPECT_TRUE(events_.empty()) << "no scan starts after Close";
  EXPECT_EQ(again->Running(), 0);
}

}  // namespace
}  // namespace hollvane::features::scan_albums
