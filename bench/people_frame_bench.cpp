// Frame times of the people list and a person's gallery over 1 000 people
// and 100 000 faces (run by hand; never a CI gate). The target: every
// frame's CPU time on the UI thread under 8 ms once avatars are cached.
//
//   build/bench/people_frame_bench --benchmark_counters_tabular=true
//
// Measured on the shared 8-core machine (load average 4 to 8), UI-thread
// CPU time per frame in ms, max / p99 / median, ranges over two runs:
//
//   phase                          max         p99         median
//   list, first open (85-100 fr)   3.9-6.4     3.9-6.4     0.17-0.21
//     the opening frame            0.28-0.52
//   list, warm scroll (600 fr)     0.5-0.9     0.36-0.49   0.14-0.19
//   gallery, first open (66-76 fr) 0.31-0.66   0.31-0.66   0.05-0.17
//     the opening frame            0.31-0.62
//   gallery, scroll (600 fr)       1.3-3.1     0.38-0.48   0.14-0.17
//
// The list's rows and the avatars in view are there 25 to 40 frames (0.4 to
// 0.65 s) after the opening frame; the gallery's first page of 5 000 photos
// 6 to 16 frames (0.08 to 0.25 s) after. The slowest list frame is the one
// that takes the loaded view (1 000 people sorted, searched and copied).
//
// The library: a real migrated SQLite file with one album of 100 000 photo
// rows (640 x 480, files on disk as hard links of 300 real JPEGs, thumbnails
// as hard links of 300 real 256-pixel JPEGs) and one face on each photo:
// person 1 on the first 5 000 photos, the other 999 people about 95 each.
// The real presenters, avatar loader (face crops read from the photo files),
// list and gallery are drawn in a headless Dear ImGui context at 1400 x 900
// paced at 60 Hz; background work runs on real threads (the program's
// default starter) and comes back through the UI loop. Textures go to an
// uploader that keeps nothing, so GPU upload is not part of the figures.
//
// Phases (UI-thread CPU ms per frame: max, p99, median):
// - list_open: the frame that starts the reload and every frame until the
//   rows and the avatars in view are there, and 60 more ("load_frames",
//   "load_ms": until then). Then "warm": one scroll to the end caches the
//   avatars (not measured), and the same scroll back is measured.
// - gallery_open: person 1's gallery shown in the frame, every frame until
//   its first pages are read, and 60 more; then 600 frames of scrolling
//   down, with pages read as they come into view.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_size.h"
#include "bench/frame_archive.h"
#include "bench/frame_timing.h"
#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "services/desktop/entities/person/model/avatar_loader.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/widgets/people_list/people_list.h"
#include "services/desktop/widgets/person_photos/gallery.h"
#include "testing/browse_library.h"
#include "testing/image_fixtures.h"
#include "testing/texture_uploaders.h"
#include "testing/ui_kit_harness.h"

namespace hollvane::widgets {
namespace {

namespace fs = std::filesystem;

const int kPeople = bench::Sized(1000);
const int kPhotos = bench::Sized(100000);
const int kBigPerson = bench::Sized(5000);  // photos of person 1
constexpr int kSources = 300;
const ImVec2 kWindow(1400, 900);

struct PeopleArchive : bench::FrameArchive {
  PeopleArchive() {
    const fs::path album_dir = b.AlbumPath(album);
    WriteSources(
        kSources, [](int s) { return testing::GradientImage(640, 480 - s % 3); },
        [](int) { return testing::GradientImage(256, 192); });
    const bool added = AddPhotos(kPhotos, [&](int i) {
      char rel[64];
      std::snprintf(rel, sizeof rel, "%03d/IMG_%06d.jpg", i / 1000, i);
      models::PhotoInfo p;
      p.AlbumID = album;
      p.RelPath = models::RelPath(rel);
      p.Filename = p.RelPath.Name();
      p.Width = 640;
      p.Height = 480;
      p.FileHash = models::FileHash(bench::ArchiveHash(i));
      const fs::path file = album_dir / rel;
      if (i % 1000 == 0) fs::create_directories(file.parent_path());
      fs::create_hard_link(SourcePhoto(i), file);
      const fs::path thumb = b.read_thumb->PathFor(p.FileHash);
      std::error_code ec;
      fs::create_directories(thumb.parent_path(), ec);
      fs::create_hard_link(SourceThumb(i), thumb, ec);
      return p;
    });
    if (!added) return;
    // Names in both scripts, as a family archive has them.
    b.lib.rows->Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO people (last_name, first_name, born, created_at) "
        "SELECT CASE WHEN i % 2 = 0 THEN 'Иванов' || i ELSE 'Smith' || i END, 'Member', "
        "CASE WHEN i % 3 = 0 THEN '19' || (10 + i % 80) ELSE '' END, '2024-01-01T00:00:00Z' FROM n",
        {kPeople});
    b.lib.rows->Exec(
        "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at) "
        "SELECT id, CASE WHEN id <= ? THEN 1 ELSE 2 + id % ? END, 260, 180, 120, 120, ?, '2024-01-01T00:00:00Z' "
        "FROM photos",
        {kBigPerson, kPeople - 1, adapters::EmbeddingSerializerAdapter().ToBlob(models::Embedding{})});
    b.lib.rows->Exec("UPDATE photos SET faces_scanned_at = '2024-01-02T00:00:00Z'");
  }
};

std::unique_ptr<PeopleArchive> people_archive;

PeopleArchive& ThePeopleArchive() {
  if (!people_archive) people_archive = std::make_unique<PeopleArchive>();
  return *people_archive;
}

// The people list and the gallery side by side, paced like the window host.
class PeopleScreen {
 public:
  explicit PeopleScreen(PeopleArchive& a) : h_(kWindow), pacer_(h_) {
    auto uploader = std::make_shared<testing::NullTextureUploader>();
    avatars_ = entities::person::NewAvatarLoader(
        a.b.lib.faces, a.b.photos, a.b.read_thumb,
        entities::person::FaceCropPortrait(std::make_shared<adapters::ImageAdapter>(),
                                           std::make_shared<std::atomic<int>>(84)));
    list_ = people_list::NewPeopleList(people_list::NewPeopleListPresenter(a.b.lib.people, a.b.lib.faces), avatars_,
                                       a.b.lib.log.logger(), uploader);
    gallery_ = person_photos::NewGallery(
        person_photos::NewGalleryPresenter(a.b.photos, a.b.albums, a.b.read_thumb, a.b.ensure_thumb, a.b.fs,
                                           std::make_shared<adapters::ImageAdapter>()),
        uploader);
    h_.Content = [this] {
      if (Before) std::exchange(Before, nullptr)();
      list_->Draw(ImVec2(320, kWindow.y - 20));
      ImGui::SameLine();
      ImGui::BeginChild("##detail", ImVec2(0, kWindow.y - 20));
      ui::Gap(0, 200);  // the person's details
      gallery_->Draw();
      ImGui::EndChild();
    };
    h_.Frames(2);
    pacer_.Start();
  }
  ~PeopleScreen() {
    gallery_->Stop();
    lib::ProcessTasks().Wait();
    h_.Loop().Advance(std::chrono::milliseconds(1));
  }

  std::function<void()> Before;
  // One paced frame with the pointer at `at`; the UI thread's CPU ms.
  double Frame(ImVec2 at, float wheel = 0) { return pacer_.Frame(at, wheel); }
  bool AvatarsInView() const {
    if (!list_->View().Loaded) return false;
    for (int64_t id : list_->DrawnRows()) {
      if (!avatars_->Get(id).second) return false;
    }
    return !list_->DrawnRows().empty();
  }

  people_list::PeopleList& List() { return *list_; }
  person_photos::Gallery& Gallery() { return *gallery_; }

 private:
  testing::KitHarness h_;
  bench::FramePacer pacer_;
  std::shared_ptr<entities::person::AvatarLoader> avatars_;
  std::unique_ptr<people_list::PeopleList> list_;
  std::unique_ptr<person_photos::Gallery> gallery_;
};

const ImVec2 kOverList(160, 450);
const ImVec2 kOverGallery(900, 450);

void BM_PeopleListOpen(benchmark::State& state) {
  PeopleArchive& a = ThePeopleArchive();
  if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
  std::vector<double> open, warm;
  int load_frames = 0;
  double load_ms = 0, first = 0;
  for (auto _ : state) {
    PeopleScreen s(a);
    s.Before = [&] { s.List().Reload(); };
    const bench::LoadFrames load = bench::FramesUntilLoaded(
        [&] { return s.Frame(kOverList); }, [&] { return s.AvatarsInView(); }, 1200, &open);
    load_frames = load.frames;
    load_ms = load.ms;
    if (!load.loaded) return state.SkipWithError("the avatars never arrived");
    for (int i = 0; i < 60; ++i) open.push_back(s.Frame(kOverList));
    first = open.front();
    // Down to the end, caching every avatar on the way; then back, measured.
    for (int i = 0; i < 2400 && s.List().DrawnRows().back() != s.List().View().Rows.back().Person.ID; ++i) {
      (void)s.Frame(kOverList, -2.0f);
    }
    for (int i = 0; i < 120; ++i) (void)s.Frame(kOverList);
    for (int i = 0; i < 600; ++i) warm.push_back(s.Frame(kOverList, 2.0f));
  }
  bench::ReportFrames(state, open, "open_");
  bench::ReportFrames(state, warm, "warm_");
  state.counters["open_frame_ms"] = first;
  state.counters["load_frames"] = load_frames;
  state.counters["load_ms"] = load_ms;
}

void BM_GalleryOpen(benchmark::State& state) {
  PeopleArchive& a = ThePeopleArchive();
  if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
  std::vector<double> open, scroll;
  int load_frames = 0;
  double load_ms = 0, first = 0;
  for (auto _ : state) {
    PeopleScreen s(a);
    s.Before = [&] { s.Gallery().ShowPerson(1); };
    const auto shown = [&] {
      const std::map<int, bool> pages = s.Gallery().Pages();
      return s.Gallery().Loaded() && pages.count(0) > 0 && pages.at(0) && !s.Gallery().Running();
    };
    const bench::LoadFrames load =
        bench::FramesUntilLoaded([&] { return s.Frame(kOverGallery); }, shown, 1200, &open);
    load_frames = load.frames;
    load_ms = load.ms;
    if (!load.loaded) return state.SkipWithError("the first pages never arrived");
    for (int i = 0; i < 60; ++i) open.push_back(s.Frame(kOverGallery));
    first = open.front();
    for (int i = 0; i < 600; ++i) scroll.push_back(s.Frame(kOverGallery, -1.0f));
    state.counters["photos"] = static_cast<double>(s.Gallery().PhotoIDs().size());
  }
  bench::ReportFrames(state, open, "open_");
  bench::ReportFrames(state, scroll, "scroll_");
  state.counters["open_frame_ms"] = first;
  state.counters["load_frames"] = load_frames;
  state.counters["load_ms"] = load_ms;
}

BENCHMARK(BM_PeopleListOpen)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GalleryOpen)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace hollvane::widgets

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  hollvane::widgets::people_archive.reset();
  return 0;
}
