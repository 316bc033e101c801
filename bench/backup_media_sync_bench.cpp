// Backup media sync with nothing changed, beside a bare SELECT of the same
// rows: a library of 100 000 (and 10 000) photos, each a small real file,
// every one already stored at a connected provider and named in the
// previous manifest. The run reads the photo rows, checks each file's size
// and time, names it and finds it stored: it uploads nothing.
//
// The provider is the in-memory one behind the real multi-provider adapter,
// so the time is the use case's own and the provider's listing is one call.
// Beside it, the parts it cannot go below: the status read of every photo
// file alone, and the repository's tree-ordered listing alone.
//
// Run: build/bench/backup_media_sync_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/backup_bench_rig.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/consts/faces_filter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/data/models/bytes.h"
#include "core/usecases/backup_media_sync_use_case.h"
#include "testing/memory_cloud_provider.h"

namespace hollvane {
namespace {

std::string SyncBenchRel(int i) { return std::to_string(2000 + i / 1000) + "/IMG_" + std::to_string(i) + ".jpg"; }

// One album of `n` photo files, recorded with their hashes, and the records
// a previous backup stored for them.
struct SyncLibrary {
  explicit SyncLibrary(int n) {
    album = lib.dir.path() / "album";
    if (!lib.ok) return;

    bench::BenchPhotoRows rows(Path(), album.string());
    adapters::e2e::ObjectIDAdapter ids;
    for (int i = 0; i < n; ++i) {
      const std::string rel = SyncBenchRel(i), content = "photo " + std::to_string(i);
      std::filesystem::create_directories((album / rel).parent_path());
      lib.dir.Write("album/" + rel, content);
      std::string hash = models::HexLower(adapters::primitives::Sha256(models::TextBytes(content)));
      rows.Add(rel, hash);
      models::BackupObjectRecord r;
      r.ID = usecases::BackupObjectID(ids, name_key, hash);
      r.Path = (album / rel).string();
      r.SetKey(bench::BackupBenchKey(static_cast<uint8_t>(i)));
      r.Size = static_cast<int64_t>(content.size());
      r.Sha256 = hash;
      r.MimeType = "image";
      provider->objects[r.ID] = "";
      existing[r.ID] = std::move(r);
    }
    ready = true;
  }
  std::string Path() const { return lib.Path(); }

  bench::BackupBenchLibrary lib;
  std::filesystem::path album;
  bool ready = false;
  std::shared_ptr<hollvane::testing::MemoryCloudProvider> provider =
      std::make_shared<hollvane::testing::MemoryCloudProvider>("gdrive");
  models::Key name_key = bench::BackupBenchKey(0x4e);
  std::map<std::string, models::BackupObjectRecord> existing;
};

SyncLibrary& Library(int n) {
  static std::map<int, std::unique_ptr<SyncLibrary>> made;
  auto& slot = made[n];
  if (!slot) slot = std::make_unique<SyncLibrary>(n);
  return *slot;
}

void BM_MediaSyncNothingChanged(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SyncLibrary& lib = Library(n);
  if (!lib.ready) return state.SkipWithError("no database");
  auto random = adapters::primitives::SystemRandom();
  usecases::BackupMediaJournal journal;  // nothing is uploaded, so nothing journalled
  usecases::BackupMediaSyncUseCase sync(
      {journal, lib.lib.albums, lib.lib.photos,
       *adapters::e2e::NewDekAdapter("hollvane", "HLVN", random, adapters::e2e::NewOsAtomicFS()),
       std::make_shared<adapters::e2e::ObjectIDAdapter>(),
       adapters::NewMultiBackupStorageAdapter({lib.provider}), lib.lib.fs});
  usecases::BackupMediaSyncRequest req;
  req.Keys.AccountID = 1;
  req.Keys.Master = {bench::BackupBenchKey(1), 1};
  req.Keys.Epochs[1] = bench::BackupBenchKey(1);
  req.NK = lib.name_key;
  req.ExistingObjects = lib.existing;
  for (auto _ : state) {
    Result<usecases::BackupMediaSyncResult> r = sync.Execute(Context(), req);
    if (!r.ok()) return state.SkipWithError(r.error().Message().c_str());
    if (r->SkippedFiles != n || r->UploadedFiles != 0) return state.SkipWithError("something was uploaded");
    benchmark::DoNotOptimize(r->Objects.data());
  }
  state.counters["photos/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// The photo rows the sync reads, through the C API: no records, no files.
void BM_BareSelectOfThePhotos(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SyncLibrary& lib = Library(n);
  if (!lib.ready) return state.SkipWithError("no database");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(lib.Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return state.SkipWithError("open");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT photos.id, photos.rel_path, photos.filename, photos.file_hash, photos.missing_since,"
                     " albums.path FROM photos JOIN albums ON albums.id = photos.album_id WHERE photos.album_id = 1",
                     -1, &stmt, nullptr);
  for (auto _ : state) {
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 6; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
      ++rows;
    }
    sqlite3_reset(stmt);
    if (rows != n) return state.SkipWithError("rows");
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.counters["photos/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// The floor of the per-file check: one status read of every photo file,
// folder by folder as the sync reads them, and nothing else.
void BM_StatusOfEveryPhotoFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SyncLibrary& lib = Library(n);
  if (!lib.ready) return state.SkipWithError("no database");
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) paths.push_back((lib.album / SyncBenchRel(i)).string());
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  for (auto _ : state) {
    std::vector<models::FileFacts> facts = lib.lib.fs->FactsOf(views);
    if (facts.size() != views.size() || !facts.back().Known()) return state.SkipWithError("status");
    benchmark::DoNotOptimize(facts.data());
  }
  state.counters["photos/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// The photo listing the sync starts from, through the repository.
void BM_PhotoListingInTreeOrder(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SyncLibrary& lib = Library(n);
  if (!lib.ready) return state.SkipWithError("no database");
  for (auto _ : state) {
    auto listed = lib.lib.photos->ForSubtree(Context(), 1, models::RelPath(), consts::kFacesFilterAll);
    if (!listed.ok() || static_cast<int>(listed->size()) != n) return state.SkipWithError("listing");
    benchmark::DoNotOptimize(listed->data());
  }
  state.counters["photos/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_MediaSyncNothingChanged)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSelectOfThePhotos)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusOfEveryPhotoFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotoListingInTreeOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
