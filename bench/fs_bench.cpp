// Speed of the file-system adapter's two hot paths in an album scan:
// hashing whole files and walking an album tree.
//
//   HOLLVANE_BENCH_HASH_FILE  a large file to hash (default: 1 GiB made here)
//   HOLLVANE_BENCH_TREE       a folder to walk (default: 100 000 files made here)
//
// scripts/bench-fs.sh runs this beside `openssl dgst -sha256` and `find`
// on the same data and prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_size.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "testing/temp_dir.h"

namespace {

using hollvane::adapters::IFsAdapter;

const std::vector<std::string> kPhotoExtensions = {".jpg", ".jpeg", ".png", ".bmp", ".tiff", ".tif", ".webp"};

hollvane::testing::TempDir& Scratch() {
  static hollvane::testing::TempDir dir;
  return dir;
}

std::string HashFile() {
  if (const char* path = std::getenv("HOLLVANE_BENCH_HASH_FILE")) return path;
  static const std::string made = [] {
    std::string path = Scratch().str() + "/big.bin";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 13);
    for (int i = 0; i < 1024; ++i) {
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    }
    ::close(fd);
    return path;
  }();
  return made;
}

std::string Tree() {
  if (const char* path = std::getenv("HOLLVANE_BENCH_TREE")) return path;
  static const std::string made = [] {
    std::string root = Scratch().str() + "/tree";
    for (int d = 0; d < 100; ++d) {
      std::string folder = root + "/" + std::to_string(d / 10) + "/album-" + std::to_string(d);
      std::filesystem::create_directories(folder);
      for (int f = 0; f < 1000; ++f) {
        int fd = ::open((folder + "/IMG_" + std::to_string(f) + ".jpg").c_str(), O_WRONLY | O_CREAT, 0600);
        ::close(fd);
      }
    }
    return root;
  }();
  return made;
}

void BM_FileHash(benchmark::State& state) {
  std::shared_ptr<IFsAdapter> fs = hollvane::adapters::NewFsAdapter();
  const std::string path = HashFile();
  const int64_t size = fs->Size(path).value_or(0);
  (void)fs->FileHash(path);  // warm the page cache
  for (auto _ : state) {
    auto hash = fs->FileHash(path);
    if (!hash) state.SkipWithError("cannot hash");
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_FileHash)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_IterFiles(benchmark::State& state) {
  std::shared_ptr<IFsAdapter> fs = hollvane::adapters::NewFsAdapter();
  const std::string root = Tree();
  size_t files = 0;
  for (auto _ : state) {
    auto walk = fs->IterFiles(root, kPhotoExtensions, nullptr);
    files = walk.ok() ? walk->Paths.size() : 0;
    benchmark::DoNotOptimize(walk);
  }
  state.counters["files"] = static_cast<double>(files);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files));
}
BENCHMARK(BM_IterFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_IterDirs(benchmark::State& state) {
  std::shared_ptr<IFsAdapter> fs = hollvane::adapters::NewFsAdapter();
  const std::string root = Tree();
  for (auto _ : state) benchmark::DoNotOptimize(fs->IterDirs(root, -1, {}, nullptr));
}
BENCHMARK(BM_IterDirs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening one photo by its NFC path in a folder of `state.range(0)` photos
// whose names the disk spells in NFD: what a scan, face detection and
// thumbnails pay per photo for name resolution. The second argument waits
// until the folder counts as settled, whose listing is then kept; a folder
// changed in the last seconds is listed afresh at every open.
void BM_ReadByNfcNameAmongDecomposed(benchmark::State& state) {
  std::shared_ptr<IFsAdapter> fs = hollvane::adapters::NewFsAdapter();
  const std::string folder = Scratch().str() + "/decomposed-" + std::to_string(state.range(0));
  const std::string nfd = "\xD0\x98\xCC\x86\xD0\xBE\xD0\xB4 ";  // "Йод " with Й decomposed
  std::filesystem::create_directories(folder);
  for (int64_t i = 0; i < state.range(0); ++i) {
    int fd = ::open((folder + "/" + nfd + std::to_string(i) + ".jpg").c_str(), O_WRONLY | O_CREAT, 0600);
    ::close(fd);
  }
  const std::string nfc_path = folder + "/\xD0\x99\xD0\xBE\xD0\xB4 " + std::to_string(state.range(0) / 2) + ".jpg";
  if (state.range(1) != 0) std::this_thread::sleep_for(std::chrono::seconds(3));
  for (auto _ : state) {
    auto bytes = fs->ReadBytes(nfc_path);
    if (!bytes) state.SkipWithError("cannot read");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReadByNfcNameAmongDecomposed)
    ->Args({100, 0})
    ->Args({hollvane::bench::Sized(5000), 0})
    ->Args({hollvane::bench::Sized(5000), 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
