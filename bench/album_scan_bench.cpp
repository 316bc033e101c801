// Speed of the album scan over a real database file and real folders, each
// beside the plain tool doing the least the scan must do on the same data.
// Both sides run several times, interleaved, and the counters are medians:
//
// - FirstScan: 10 000 generated JPEGs (faces off), every one hashed,
//   measured and added, into a new database each time. Counters: photos
//   per second, and the ratio of the whole scan to `openssl dgst -sha256`
//   over the same files.
// - UnchangedRescan/N/models: an album of N recorded files, with the face
//   models absent (its photos never searched for faces, as in a build
//   without them) or present (every photo searched). Counters: files hashed
//   and read (both must stay 0), microseconds per photo (target: at most 8,
//   the same at 20 000 and 100 000), and the ratio of the rescan to
//   `find DIR -type f | wc -l` over the same tree.
//
// Set HOLLVANE_BENCH_RUNS for more runs of each side (default 5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_size.h"
#include "bench/bench_photos.h"
#include "testing/scan_library.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Runs() {
  const char* runs = std::getenv("HOLLVANE_BENCH_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 5;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Wall time of a shell pipeline; aborts the benchmark run when it fails.
double TimeShell(const std::string& command) {
  const auto start = Clock::now();
  hollvane::testing::ProcessResult r = hollvane::testing::RunProcess({"sh", "-c", command});
  const double took = Seconds(Clock::now() - start);
  if (r.exit_code != 0) std::abort();
  return took;
}

// The first scan's photos, in folders of 100 by year.
void MakePhotos(const std::string& root, int count) {
  hollvane::bench::WriteBenchPhotos(root, count, [](int i) {
    return std::to_string(2000 + i / 500) + "/roll-" + std::to_string(i / 100);
  });
}

std::unique_ptr<hollvane::testing::ScanLibrary> NewLibrary(const std::string& db,
                                                           std::shared_ptr<hollvane::testing::ScanWatchFs> fs,
                                                           std::string models_dir) {
  return std::make_unique<hollvane::testing::ScanLibrary>(
      db, hollvane::testing::ScanLibraryOptions{.fs = std::move(fs), .models_dir = std::move(models_dir)});
}

void BM_FirstScan(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  hollvane::testing::TempDir dir;
  const std::string album = dir.str() + "/album";
  MakePhotos(album, count);
  std::vector<double> scans, tools;
  for (auto _ : state) {
    for (int run = 0; run < Runs(); ++run) {
      const std::string db = dir.str() + "/library-" + std::to_string(run) + ".db";
      auto lib = NewLibrary(db, nullptr, dir.str() + "/no-models");
      if (!lib->ok()) std::abort();
      const int64_t id = lib->AddAlbum(album, "Bench").value();
      const auto start = Clock::now();
      hollvane::usecases::ScanOutcome out = lib->Scan(id);
      scans.push_back(Seconds(Clock::now() - start));
      if (out.Err || out.Stats.PhotosAdded != count) state.SkipWithError("scan did not add every photo");
      tools.push_back(TimeShell("find '" + album + "' -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null"));
    }
    state.SetIterationTime(Median(scans));
  }
  const double scan = Median(scans), openssl = Median(tools);
  state.counters["photos_per_s"] = count / scan;
  state.counters["scan_s"] = scan;
  state.counters["openssl_s"] = openssl;
  state.counters["scan_over_openssl"] = scan / openssl;
}
BENCHMARK(BM_FirstScan)->Arg(hollvane::bench::Sized(10000))->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The recorded rows are written straight into the table, as a first scan
// would have left them (the files' size and time kept; searched for faces
// when `faces_scanned`), so that only the rescan is timed.
void RecordFiles(hollvane::testing::ScanLibrary& lib, int64_t album_id, const std::string& album,
                 const std::vector<std::string>& rels, bool faces_scanned) {
  std::vector<std::vector<hollvane::adapters::DbValue>> rows;
  rows.reserve(rels.size());
  const std::string hash(64, 'a');
  const hollvane::adapters::DbValue faces = faces_scanned ? hollvane::adapters::DbValue(std::string("2024-01-01T00:00:00Z"))
                                                          : hollvane::adapters::DbValue(nullptr);
  for (const std::string& rel : rels) {
    const size_t slash = rel.rfind('/');
    struct stat st;
    if (::stat((album + "/" + rel).c_str(), &st) != 0) std::abort();
    rows.push_back({album_id, rel, rel.substr(0, slash), rel.substr(slash + 1), hash, faces, int64_t{st.st_size},
                    int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec});
  }
  hollvane::Error err = lib.db->ExecuteBatch(
      hollvane::Context(),
      "INSERT INTO photos (album_id, rel_path, folder, filename, width, height, file_hash, scanned_at, "
      "faces_scanned_at, file_size, file_mtime_ns) VALUES (?, ?, ?, ?, 1, 1, ?, '2024-01-01T00:00:00Z', ?, ?, ?)",
      rows);
  if (err) std::abort();
}

// range(1): 1 with the face models in place (every photo searched), 0
// without them (no photo ever searched).
void BM_UnchangedRescan(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool models = state.range(1) != 0;
  hollvane::testing::TempDir dir;
  const std::string album = dir.str() + "/album";
  std::vector<std::string> rels;
  for (int i = 0; i < count; ++i) {
    const std::string folder = std::to_string(i / 10000) + "/event-" + std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directories(album + "/" + folder);
    rels.push_back(folder + "/IMG_" + std::to_string(i) + ".jpg");
    ::close(::open((album + "/" + rels.back()).c_str(), O_WRONLY | O_CREAT, 0600));
  }
  auto watch = std::make_shared<hollvane::testing::ScanWatchFs>();
  // Present models are the generated test ones, pinned by the test table.
  auto lib = NewLibrary(dir.str() + "/library.db", watch, models ? "" : dir.str() + "/no-models");
  if (!lib->ok()) std::abort();
  const int64_t id = lib->AddAlbum(album, "Bench").value();
  RecordFiles(*lib, id, album, rels, models);
  // One scan records the folder list, as the first scan would have, and
  // settles whether the models are there.
  if (lib->Scan(id).Err) std::abort();
  watch->hashes = 0;
  watch->reads = 0;

  std::vector<double> scans, finds;
  for (auto _ : state) {
    for (int run = 0; run < Runs(); ++run) {
      const auto start = Clock::now();
      hollvane::usecases::ScanOutcome out = lib->Scan(id);
      scans.push_back(Seconds(Clock::now() - start));
      if (out.Err || out.Stats.PhotosSkipped != count) state.SkipWithError("rescan did not skip every file");
      finds.push_back(TimeShell("find '" + album + "' -type f | wc -l >/dev/null"));
    }
    state.SetIterationTime(Median(scans));
  }
  const double scan = Median(scans), find = Median(finds);
  state.counters["files_hashed"] = watch->hashes.load();
  state.counters["files_read"] = watch->reads.load();
  state.counters["rescan_s"] = scan;
  state.counters["us_per_photo"] = scan / count * 1e6;
  state.counters["find_s"] = find;
  state.counters["rescan_over_find"] = scan / find;
}
BENCHMARK(BM_UnchangedRescan)
    ->ArgNames({"photos", "models"})
    ->Args({hollvane::bench::Sized(20000), 0})
    ->Args({hollvane::bench::Sized(20000), 1})
    ->Args({hollvane::bench::Sized(100000), 0})
    ->Args({hollvane::bench::Sized(100000), 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
