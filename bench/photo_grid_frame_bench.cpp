// Frame times of the photo grid over an album of 100 000 photos (run by
// hand; never a CI gate). The target: every frame's CPU time on the UI
// thread under 8 ms once thumbnails are cached.
//
//   build/bench/photo_grid_frame_bench --benchmark_counters_tabular=true
//
// Measured on the shared 8-core machine (load average 6 to 19 while
// measuring), UI-thread CPU time per frame in ms, max / p99 / median over
// the phase, ranges over two runs before and three after:
//
//   phase                   before (reads on the UI thread)  after (background load)
//   open, every frame       1491-2127 / same / 0.18-0.24     1.1-2.0 / 0.9-1.5 / 0.05-0.12
//     the opening frame     1491-2127                        0.3-0.9
//     opening it again      1161-1479                        0.35-1.6
//     select the last photo 3.1-3.3                          1.2-1.4
//     another tile size     2.4-4.1 (wall 5-60: the write)   1.0-1.5 (wall 1.2-1.5)
//   scroll while warming    1.6-2.0 / 0.9-1.3 / 0.23         0.9-4.6 / 0.7-1.5 / 0.24
//   scroll warm             0.3-1.8 / 0.26-0.49 / 0.18-0.25  0.4-0.7 / 0.35-0.43 / 0.22-0.25
//
// Before, opening the album read the header and every section on the UI
// thread (one frame of 1.5 to 2 s); showing another node freed the 100 000
// previews there (1.2 to 1.5 s, most of it the reads of the next node); a
// tile-size change waited for the database write. After, the rows arrive
// 1.2 to 1.8 s after the opening frame (105 to 180 frames) with their
// layout built in the background; the frame that applies them costs about
// 1 ms. The first layout of 100 000 photos, once on the UI thread, took 6
// to 9 ms, most of it fresh memory for the rows: it is now built with the
// load, and a relayout (width or tile size) reuses the previous layout's
// memory. The tile size is stored in the background. Of the load (BM_GridLoad, about 0.9 s of
// sections and 0.03 s of header), 0.57 s is looking up the 100 000
// thumbnail files and 0.15 s the repository's listing.
//
// The library: a real migrated SQLite file with one album of 100 000 photo
// rows (AddBatch inside a library write scope) in 364 folders two levels
// deep (360 of 250 photos, 4 of 2 500), faces on every tenth photo, the
// photo files on disk as hard links of 300 real JPEGs and, where a phase
// wants them, thumbnails in the thumbnail use case's layout as hard links
// of 300 real 256-pixel JPEGs. The real presenter, grid and thumbnail cache
// are drawn in a headless Dear ImGui context at 1400 x 900 paced at 60 Hz;
// background work runs on real threads (the program's default starter) and
// comes back through the UI loop, which each frame runs before drawing.
// Textures go to an uploader that keeps nothing, so GPU upload is not part
// of the figures.
//
// Phases:
// - open: the frame in which the album is opened (ShowNode inside the
//   frame, as a click on the navigator does) and the frames after it, until
//   the rows are shown and 90 frames more; "load_frames" counts the frames
//   until the rows are there (1 when loading blocks the opening frame) and
//   "load_ms" the wall time until then. Then the same node is opened again
//   ("reopen_*": the frames drop the 100 000 previews shown), the last photo
//   is selected ("select_frame_ms", as on coming back from the viewer) and
//   the tile size changed ("tile_size_frame_ms"); "*_wall_ms" are those two
//   frames' wall times, which count what they waited for (the disk).
// - open flat: albums of 1 000, 10 000 and 100 000 photos opened in turn,
//   seven rounds; the time from the click's frame to the rows ("open_ms_N",
//   median with its range) and its ratio to the time at 1 000.
// - warming: half the photos have a thumbnail; the grid scrolls without a
//   stop for 600 frames while the warm-up makes the other half and the
//   cache decodes what comes into view.
// - warm: every photo has a thumbnail; one pass over 600 frames of
//   scrolling decodes them (not measured), then the same pass is measured
//   with every shown thumbnail in the cache.
// - load: the presenter's reads behind the open phase, timed one by one
//   (wall time, no frames).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_size.h"
#include "bench/frame_archive.h"
#include "bench/frame_timing.h"
#include "bench/rounds.h"
#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/repositories/library_move_repository.h"
#include "services/desktop/features/move_library_items/model/move_library_items_presenter.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "services/desktop/widgets/photo_grid/photo_grid.h"
#include "testing/browse_library.h"
#include "testing/image_fixtures.h"
#include "testing/texture_uploaders.h"
#include "testing/ui_kit_harness.h"

namespace hollvane::widgets::photo_grid {
namespace {

namespace fs = std::filesystem;
using models::RelPath;

const int kPhotos = bench::Sized(100000);
constexpr int kSources = 300;
const ImVec2 kWindow(1400, 900);

// 4 big folders of 2 500, then folders of 250: "20YY/NNN".
std::string RelPathOf(int i) {
  const int folder = i < 10000 ? i / 2500 : 4 + (i - 10000) / 250;
  char buf[64];
  std::snprintf(buf, sizeof buf, "20%02d/%03d/IMG_%06d.jpg", 10 + folder / 40, folder, i);
  return buf;
}

// The library of every phase, built once for each size.
struct Archive : bench::FrameArchive {
  explicit Archive(int photos) : photos(photos) {
    const fs::path album_dir = b.AlbumPath(album);
    WriteSources(
        kSources, [](int s) { return testing::GradientImage(640 + s % 7 * 16, 480); },
        [](int s) { return testing::GradientImage(256, 192 - s % 5 * 8); });
    const bool added = AddPhotos(photos, [&](int i) {
      models::PhotoInfo p;
      p.AlbumID = album;
      p.RelPath = RelPath(RelPathOf(i));
      p.Filename = p.RelPath.Name();
      p.Width = 4000;
      p.Height = 3000;
      p.FileHash = models::FileHash(bench::ArchiveHash(i));
      const fs::path file = album_dir / p.RelPath.str();
      if (i == 0 || RelPathOf(i - 1).substr(0, 8) != p.RelPath.str().substr(0, 8)) {
        fs::create_directories(file.parent_path());
      }
      fs::create_hard_link(SourcePhoto(i), file);
      return p;
    });
    if (!added) return;
    // Faces on every tenth photo, a third of them named; every photo was
    // searched for faces.
    const int64_t person = b.lib.rows->Person("Ivanov", "Ivan");
    b.lib.rows->Exec(
        "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at)"
        " SELECT id, CASE WHEN id % 30 = 0 THEN ? ELSE NULL END, 0, 0, 10, 10, ?, '2024-01-01T00:00:00Z'"
        " FROM photos WHERE id % 10 = 0",
        {person, adapters::EmbeddingSerializerAdapter().ToBlob(models::Embedding{})});
    b.lib.rows->Exec("UPDATE photos SET faces_scanned_at = '2024-01-02T00:00:00Z'");
  }

  // Thumbnails for the photos `keep` says yes to; the others have none.
  template <typename Keep>
  void Thumbnails(Keep keep) {
    std::error_code ec;
    fs::remove_all(b.thumbs_dir(), ec);
    for (int i = 0; i < photos; ++i) {
      if (!keep(i)) continue;
      const fs::path path = b.read_thumb->PathFor(models::FileHash(bench::ArchiveHash(i)));
      fs::create_directories(path.parent_path());
      fs::create_hard_link(SourceThumb(i), path, ec);
    }
  }

  int photos;
};

// Built by the first phase that wants each size, removed with their temp
// folders after the last.
std::map<int, std::unique_ptr<Archive>> archives;

Archive& TheArchive(int photos = kPhotos) {
  std::unique_ptr<Archive>& a = archives[photos];
  if (!a) a = std::make_unique<Archive>(photos);
  return *a;
}

// The grid in a headless window, paced like the window host.
class Screen {
 public:
  explicit Screen(Archive& a) : a_(a), h_(kWindow), pacer_(h_) {
    presenter_ = NewGridPresenter(a.b.albums, a.b.photos, a.b.lib.faces, a.b.state, a.b.read_thumb,
                                  a.b.ensure_thumb);
    auto thumbs = std::make_unique<ThumbCache>(
        ThumbCache::FileDecoder(std::make_shared<adapters::ImageAdapter>()),
        std::make_shared<testing::NullTextureUploader>(),
        ThumbCache::kDefaultBudget, [](std::function<void()> t) { lib::StartInBackground(std::move(t)); },
        [](std::function<void()> t) { return ui::RunOnUiThread(std::move(t)); });
    cache_ = thumbs.get();
    grid_ = std::make_unique<PhotoGrid>(presenter_, a.b.lib.log.logger(), std::move(thumbs));
    h_.Content = [this] {
      if (open_) {
        open_ = false;
        grid_->ShowNode(a_.album, RelPath());
      }
      if (Before) std::exchange(Before, nullptr)();
      grid_->Draw();
    };
    h_.Frames(2);
    pacer_.Start();
  }
  ~Screen() {
    grid_->Stop();
    lib::ProcessTasks().Wait();
    grid_.reset();
  }

  void Open() { open_ = true; }
  // Runs once, inside the next frame, before the grid is drawn.
  std::function<void()> Before;
  // One paced frame: what the UI loop holds, then the drawing; returns the
  // UI thread's CPU time in ms.
  double Frame(float wheel = 0) { return pacer_.Frame(ImVec2(kWindow.x / 2, kWindow.y / 2), wheel); }
  // The wall time of the last frame: CPU time plus what it waited for.
  double LastWallMs() const { return pacer_.LastWallMs(); }
  bool Loaded() const { return !grid_->Layout().Rows.empty(); }
  PhotoGrid& Grid() { return *grid_; }
  ThumbCache& Cache() { return *cache_; }

 private:
  Archive& a_;
  testing::KitHarness h_;
  bench::FramePacer pacer_;
  std::shared_ptr<GridPresenter> presenter_;
  ThumbCache* cache_ = nullptr;
  std::unique_ptr<PhotoGrid> grid_;
  bool open_ = false;
};

// Opens the album and draws until the rows are shown (at most ten seconds)
// and 90 frames more.
bool OpenAndLoad(Screen& s, std::vector<double>* ms, int* load_frames, double* load_ms = nullptr) {
  s.Open();
  const bench::LoadFrames load =
      bench::FramesUntilLoaded([&] { return s.Frame(); }, [&] { return s.Loaded(); }, 600, ms);
  if (load_frames) *load_frames = load.frames;
  if (load_ms) *load_ms = load.ms;
  for (int i = 0; i < 90; ++i) {
    const double t = s.Frame();
    if (ms) ms->push_back(t);
  }
  return s.Loaded();
}

void BM_GridOpen(benchmark::State& state) {
  Archive& a = TheArchive();
  if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
  a.Thumbnails([](int) { return true; });
  std::vector<double> ms;
  int load_frames = 0;
  double load_ms = 0;
  double first = 0, reopen = 0, reopen_max = 0, select = 0, tile_size = 0, select_wall = 0, tile_size_wall = 0;
  for (auto _ : state) {
    Screen s(a);
    if (!OpenAndLoad(s, &ms, &load_frames, &load_ms)) return state.SkipWithError("the rows never arrived");
    first = ms.front();
    // Showing the node again drops the 100 000 previews shown.
    std::vector<double> again;
    if (!OpenAndLoad(s, &again, nullptr)) return state.SkipWithError("the rows never arrived");
    reopen = again.front();
    reopen_max = *std::max_element(again.begin(), again.end());
    // Coming back from the viewer to the last photo, and a new tile size.
    s.Before = [&] { s.Grid().MarkSelected(kPhotos); };
    select = s.Frame();
    select_wall = s.LastWallMs();
    s.Before = [&] { s.Grid().SizeSlider().OnChangeEnded(2); };
    tile_size = s.Frame();
    tile_size_wall = s.LastWallMs();
    s.Before = [&] { s.Grid().SizeSlider().OnChangeEnded(1); };
    (void)s.Frame();
  }
  bench::ReportFrames(state, ms);
  state.counters["open_frame_ms"] = first;
  state.counters["reopen_frame_ms"] = reopen;
  state.counters["reopen_max_ms"] = reopen_max;
  state.counters["select_frame_ms"] = select;
  state.counters["tile_size_frame_ms"] = tile_size;
  state.counters["select_wall_ms"] = select_wall;
  state.counters["tile_size_wall_ms"] = tile_size_wall;
  state.counters["load_frames"] = load_frames;
  state.counters["load_ms"] = load_ms;
}

// Opening an album of 1 000, 10 000 and 100 000 photos (every thumbnail
// made): the time from the click's frame to the frame that shows the
// grid's rows, rounds of the three sizes taken in turn, each beside the
// time at 1 000 photos in the same run (target: within 1.3x at 100 000, and
// at most 0.3 s).
//
// Medians of seven rounds (range), pinned to four CPUs of the shared
// machine, 1 000 / 10 000 / 100 000 photos, in ms:
//   counted from the photo rows   30.0 (27.5-33.9) / 33.7 (30.1-46.8) / 65.6 (45.1-70)  2.18x
//   kept per folder               29.8 (28.3-31.9) / 29.7 (27.9-30.3) / 29.7 (28.1-31)  1.00x
// The folder counts ("folder_counts_ms" of BM_GridLoad) took 22 ms at
// 100 000 photos while the first screen waited for them; read from the
// figures kept beside the rows they take 0.1 to 0.3 ms at any size. What is
// left is the two frames from the click to the frame that shows the rows.
// Over eleven runs after, the ratio at 100 000 was 0.92 to 1.16x, except
// where one archive's reads stalled in every round (a loaded machine with
// its page cache short: 1 000 at 64 to 178 ms, 10 000 at 144 to 199 ms,
// 100 000 at 84 ms, whichever size it hit), in 10 to 15 frames instead of 2.
void BM_GridOpenFlat(benchmark::State& state) {
  const int sizes[] = {bench::Sized(1000), bench::Sized(10000), bench::Sized(100000)};
  for (int n : sizes) {
    Archive& a = TheArchive(n);
    if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
    a.Thumbnails([](int) { return true; });
  }
  constexpr int kRounds = 7;
  std::map<int, bench::Rounds> open_ms, first_frame_ms, open_frames;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      for (int n : sizes) {
        Screen s(TheArchive(n));
        std::vector<double> ms;
        int frames = 0;
        double load_ms = 0;
        if (!OpenAndLoad(s, &ms, &frames, &load_ms)) return state.SkipWithError("the rows never arrived");
        open_ms[n].Add(load_ms);
        first_frame_ms[n].Add(ms.front());
        open_frames[n].Add(frames);
      }
    }
  }
  const double base = open_ms[sizes[0]].Median();
  for (int n : sizes) {
    const std::string at = std::to_string(n);
    open_ms[n].Report(state, "open_ms_" + at);
    state.counters["open_to_" + std::to_string(sizes[0]) + "_at_" + at] = open_ms[n].Median() / base;
    std::printf("  open %6d photos: click to rows %s ms (%.2fx the %d) in %s frames, the click's frame %s ms\n",
                n, open_ms[n].Text().c_str(), open_ms[n].Median() / base, sizes[0],
                open_frames[n].Text(1, "%.0f").c_str(), first_frame_ms[n].Text().c_str());
  }
}

void BM_GridScrollWhileWarming(benchmark::State& state) {
  Archive& a = TheArchive();
  if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
  a.Thumbnails([](int i) { return i % 2 == 0; });
  std::vector<double> ms;
  for (auto _ : state) {
    Screen s(a);
    if (!OpenAndLoad(s, nullptr, nullptr)) return state.SkipWithError("the rows never arrived");
    for (int i = 0; i < 600; ++i) ms.push_back(s.Frame(-0.5f));
    state.counters["decoded"] = static_cast<double>(s.Cache().Count());
  }
  bench::ReportFrames(state, ms);
}

void BM_GridScrollWarm(benchmark::State& state) {
  Archive& a = TheArchive();
  if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
  a.Thumbnails([](int) { return true; });
  std::vector<double> ms;
  for (auto _ : state) {
    Screen s(a);
    if (!OpenAndLoad(s, nullptr, nullptr)) return state.SkipWithError("the rows never arrived");
    const float end = [&] {
      for (int i = 0; i < 600; ++i) (void)s.Frame(-0.5f);
      return s.Grid().ScrollOffset();
    }();
    // Back to the top, and wait for the last decodes.
    while (s.Grid().ScrollOffset() > 0) (void)s.Frame(30.0f);
    for (int i = 0; i < 30 || s.Cache().Waiting() > 0; ++i) (void)s.Frame();
    for (int i = 0; i < 600; ++i) ms.push_back(s.Frame(-0.5f));
    state.counters["scrolled_px"] = end;
    state.counters["decoded"] = static_cast<double>(s.Cache().Count());
  }
  bench::ReportFrames(state, ms);
}

// What the background load of the open phase reads, piece by piece.
void BM_GridLoad(benchmark::State& state) {
  Archive& a = TheArchive();
  if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
  a.Thumbnails([](int) { return true; });
  auto presenter =
      NewGridPresenter(a.b.albums, a.b.photos, a.b.lib.faces, a.b.state, a.b.read_thumb, a.b.ensure_thumb);
  double header = 0, sections = 0, first = 0, counts = 0, subtree = 0, faces = 0, thumbs = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    if (!presenter->Header(Context(), a.album, RelPath(), consts::kFacesFilterAll).ok()) {
      return state.SkipWithError("header");
    }
    header = bench::MsSince(t);
    t = std::chrono::steady_clock::now();
    if (!presenter->Sections(Context(), a.album, RelPath(), consts::kFacesFilterAll).ok()) {
      return state.SkipWithError("sections");
    }
    sections = bench::MsSince(t);
    t = std::chrono::steady_clock::now();
    if (!presenter->FirstSections(Context(), a.album, RelPath(), consts::kFacesFilterAll, 500).ok()) {
      return state.SkipWithError("first sections");
    }
    first = bench::MsSince(t);
    t = std::chrono::steady_clock::now();
    if (!a.b.photos->CountByFolder(Context(), a.album).ok()) return state.SkipWithError("counts");
    counts = bench::MsSince(t);
    t = std::chrono::steady_clock::now();
    auto photos = a.b.photos->ForSubtree(Context(), a.album, RelPath(), consts::kFacesFilterAll);
    if (!photos.ok()) return state.SkipWithError("subtree");
    subtree = bench::MsSince(t);
    std::vector<int64_t> ids;
    for (const models::PhotoInfo& p : *photos) ids.push_back(p.ID);
    t = std::chrono::steady_clock::now();
    if (!a.b.lib.faces->FaceCounts(Context(), ids).ok()) return state.SkipWithError("faces");
    faces = bench::MsSince(t);
    t = std::chrono::steady_clock::now();
    for (const models::PhotoInfo& p : *photos) benchmark::DoNotOptimize(a.b.read_thumb->Execute(p.FileHash));
    thumbs = bench::MsSince(t);
  }
  state.counters["header_ms"] = header;
  state.counters["sections_ms"] = sections;
  state.counters["first_sections_ms"] = first;
  state.counters["folder_counts_ms"] = counts;
  state.counters["of_which_subtree_ms"] = subtree;
  state.counters["of_which_face_counts_ms"] = faces;
  state.counters["of_which_thumb_lookups_ms"] = thumbs;
}

// The move request a drag of one photo reads when it starts (on the UI
// thread): the album's whole state, for the drop-target checks. 11.4 s
// while the strict JSON reader used the library's callback parser (its
// check at every object's end rescans the open array: quadratic); 0.48 s
// with the event-driven reader ("state_ms" is the first, cold read).
void BM_DragStartRequest(benchmark::State& state) {
  Archive& a = TheArchive();
  if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
  auto presenter = features::move_library_items::NewMoveLibraryItemsPresenter(
      nullptr, nullptr, nullptr, a.b.albums, std::make_shared<repositories::LibraryMoveRepository>(a.b.lib.checked));
  models::LibraryItem photo{std::string(models::LibraryItemPhoto), a.album, RelPath(RelPathOf(0)), 1, 0};
  auto moves = std::make_shared<repositories::LibraryMoveRepository>(a.b.lib.checked);
  {
    auto t = std::chrono::steady_clock::now();
    auto st = moves->State(Context(), a.album);
    state.counters["state_ms"] = bench::MsSince(t);
  }
  for (auto _ : state) {
    auto request = presenter->Request(Context(), photo);
    if (!request.ok()) return state.SkipWithError(request.error().Message().c_str());
    benchmark::DoNotOptimize(request.value().Occupied.size());
  }
}

BENCHMARK(BM_GridOpen)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GridOpenFlat)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GridScrollWhileWarming)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GridScrollWarm)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GridLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DragStartRequest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace hollvane::widgets::photo_grid

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  hollvane::widgets::photo_grid::archives.clear();
  return 0;
}
