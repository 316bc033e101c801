// Speed of the album scan over a real database file and real folders, each
// beside the plain tool doing the least the scan must do on the same data:
//
// - FirstScan: 10 000 generated JPEGs (faces off), every one hashed,
//   measured and added. Counters: photos per second, and the ratio of the
//   whole scan to `openssl dgst -sha256` over the same files.
// - UnchangedRescan: an album of 100 000 recorded files. Counters: files
//   hashed and read (both must stay 0), and the ratio of the rescan to
//   `find DIR -type f | wc -l` over the same tree.
//
// Each benchmark runs once (its setup is the expensive part); the tools run
// after the scan, so the page cache is equally warm for both.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "testing/image_fixtures.h"
#include "testing/scan_library.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Wall time of a shell pipeline; aborts the benchmark run when it fails.
double TimeShell(const std::string& command) {
  const auto start = Clock::now();
  hollvane::testing::ProcessResult r = hollvane::testing::RunProcess({"sh", "-c", command});
  const double took = Seconds(Clock::now() - start);
  if (r.exit_code != 0) std::abort();
  return took;
}

void WriteFile(const std::string& path, const hollvane::testing::Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

// 512 x 384 noisy photos (about 150 KB each), all different: one encoding
// with a numbered comment segment per file.
void MakePhotos(const std::string& root, int count) {
  hollvane::adapters::Image img = hollvane::testing::GradientImage(512, 384);
  std::mt19937 rng(7);
  for (size_t i = 0; i < img.Pix.size(); ++i) {
    if (i % 4 != 3) img.Pix[i] = static_cast<uint8_t>(img.Pix[i] / 2 + rng() % 128);
  }
  const hollvane::testing::Bytes jpeg = hollvane::testing::Encode(img, "jpeg");
  for (int i = 0; i < count; ++i) {
    const std::string folder = root + "/" + std::to_string(2000 + i / 500) + "/roll-" + std::to_string(i / 100);
    fs::create_directories(folder);
    const std::string tag = "photo " + std::to_string(i);
    const hollvane::testing::Bytes body =
        hollvane::testing::InsertAfterSoi(jpeg, {hollvane::testing::Segment(0xFE, {tag.begin(), tag.end()})});
    WriteFile(folder + "/IMG_" + std::to_string(i) + ".jpg", body);
  }
}

std::unique_ptr<hollvane::testing::ScanLibrary> NewLibrary(const hollvane::testing::TempDir& dir,
                                                           std::shared_ptr<hollvane::testing::ScanWatchFs> fs) {
  return std::make_unique<hollvane::testing::ScanLibrary>(
      dir.str() + "/library.db",
      hollvane::testing::ScanLibraryOptions{.fs = std::move(fs), .models_dir = dir.str() + "/no-models"});
}

void BM_FirstScan(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  hollvane::testing::TempDir dir;
  const std::string album = dir.str() + "/album";
  MakePhotos(album, count);
  auto lib = NewLibrary(dir, nullptr);
  if (!lib->ok()) std::abort();
  const int64_t id = lib->AddAlbum(album, "Bench").value();

  double scan = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    hollvane::usecases::ScanOutcome out = lib->Scan(id);
    scan = Seconds(Clock::now() - start);
    if (out.Err || out.Stats.PhotosAdded != count) state.SkipWithError("scan did not add every photo");
    state.SetIterationTime(scan);
  }
  const double openssl = TimeShell("find '" + album + "' -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null");
  state.counters["photos_per_s"] = count / scan;
  state.counters["scan_s"] = scan;
  state.counters["openssl_s"] = openssl;
  state.counters["scan_over_openssl"] = scan / openssl;
}
BENCHMARK(BM_FirstScan)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The recorded rows are written straight into the table, as a first scan
// would have left them (faces scanned, the files' size and time kept), so
// that only the rescan is timed.
void RecordFiles(hollvane::testing::ScanLibrary& lib, int64_t album_id, const std::string& album,
                 const std::vector<std::string>& rels) {
  std::vector<std::vector<hollvane::adapters::DbValue>> rows;
  rows.reserve(rels.size());
  const std::string hash(64, 'a');
  for (const std::string& rel : rels) {
    const size_t slash = rel.rfind('/');
    struct stat st;
    if (::stat((album + "/" + rel).c_str(), &st) != 0) std::abort();
    rows.push_back({album_id, rel, rel.substr(0, slash), rel.substr(slash + 1), hash, int64_t{st.st_size},
                    int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec});
  }
  hollvane::Error err = lib.db->ExecuteBatch(
      hollvane::Context(),
      "INSERT INTO photos (album_id, rel_path, folder, filename, width, height, file_hash, scanned_at, "
      "faces_scanned_at, file_size, file_mtime_ns) VALUES (?, ?, ?, ?, 1, 1, ?, '2024-01-01T00:00:00Z', "
      "'2024-01-01T00:00:00Z', ?, ?)",
      rows);
  if (err) std::abort();
}

void BM_UnchangedRescan(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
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
  auto lib = NewLibrary(dir, watch);
  if (!lib->ok()) std::abort();
  const int64_t id = lib->AddAlbum(album, "Bench").value();
  RecordFiles(*lib, id, album, rels);
  // One scan records the folder list, as the first scan would have.
  if (lib->Scan(id).Err) std::abort();
  watch->hashes = 0;
  watch->reads = 0;

  double scan = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    hollvane::usecases::ScanOutcome out = lib->Scan(id);
    scan = Seconds(Clock::now() - start);
    if (out.Err || out.Stats.PhotosSkipped != count) state.SkipWithError("rescan did not skip every file");
    state.SetIterationTime(scan);
  }
  const double find = TimeShell("find '" + album + "' -type f | wc -l >/dev/null");
  state.counters["files_hashed"] = watch->hashes.load();
  state.counters["files_read"] = watch->reads.load();
  state.counters["rescan_s"] = scan;
  state.counters["find_s"] = find;
  state.counters["rescan_over_find"] = scan / find;
}
BENCHMARK(BM_UnchangedRescan)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
